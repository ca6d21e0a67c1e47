// Tracked memory: a singly linked list of every block handed out, in
// allocation order, so that freeall can give everything back at exit.
#include "driver/mem.h"

#include <cstdint>
#include <cstdint>
#include <cstring>
#include <limits>

#include "aros/exec.h"
#include "diag/ocx_stdio.h"

namespace veltor {
namespace {

struct mem_node {
  mem_node* next;
  void* block;
};

struct mem_list {
  mem_node* head;
  mem_node* tail;
};

mem_list* list;

// The largest size that, rounded up, AllocVec can still be asked for.
constexpr std::size_t MAX_BLOCK = std::numeric_limits<aros::ULONG>::max() - 3;

void* os_alloc(std::size_t size) {
  return aros::AllocVec(static_cast<aros::ULONG>(size), aros::MEMF_ANY | aros::MEMF_CLEAR);
}

void allocerror(const char* what, std::size_t size) {
  Put(nullptr, OCX_DEBUG, "Mememory allocation error (%s) with size (%zu)\n", what, size);
}

// The whole address, on 64-bit hosts too.
void deallocerror(const char* what, const void* address) {
  Put(nullptr, OCX_DEBUG, "Mememory deallocation error (%s) address (%llx)\n", what,
      static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(address)));
}

}  // namespace

void* allocmem(std::size_t size) {
  if (list == nullptr) {
    list = static_cast<mem_list*>(os_alloc(sizeof *list));
    if (list == nullptr) {
      allocerror("list", sizeof *list);
      return nullptr;
    }
  }
  auto* node = static_cast<mem_node*>(os_alloc(sizeof(mem_node)));
  if (node == nullptr) {
    allocerror("block", sizeof(mem_node));
    return nullptr;
  }
  // A size beyond what AllocVec takes would come back as a smaller block.
  if (size <= MAX_BLOCK) {
    size = (size + 3) & ~static_cast<std::size_t>(3);
    node->block = os_alloc(size);
  }
  if (node->block == nullptr) {
    aros::FreeVec(node);
    allocerror("memory", size);
    return nullptr;
  }
  node->next = nullptr;
  if (list->tail == nullptr)
    list->head = node;
  else
    list->tail->next = node;
  list->tail = node;
  return node->block;
}

void freemem(void* address) {
  if (list == nullptr || address == nullptr) {
    deallocerror("list", nullptr);
    return;
  }
  mem_node* prev = nullptr;
  mem_node* node = list->head;
  while (node != nullptr && node->block != address) {
    prev = node;
    node = node->next;
  }
  if (node == nullptr) {
    deallocerror("address not found", address);
    return;
  }
  if (prev == nullptr)
    list->head = node->next;
  else
    prev->next = node->next;
  if (list->tail == node) list->tail = prev;
  aros::FreeVec(node->block);
  aros::FreeVec(node);
}

void freeall() {
  if (list == nullptr) return;
  mem_node* node = list->head;
  while (node != nullptr) {
    mem_node* next = node->next;
    aros::FreeVec(node->block);
    aros::FreeVec(node);
    node = next;
  }
  aros::FreeVec(list);
  list = nullptr;
}

char* allocstr(const char* text) {
  std::size_t size = std::strlen(text) + 1;
  auto* copy = static_cast<char*>(allocmem(size));
  if (copy != nullptr) std::memcpy(copy, text, size);
  return copy;
}

}  // namespace veltor
