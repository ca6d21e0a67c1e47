// A list of at most N elements held in place, in the order they were added:
// the stand-in's tables of requests, waits and command-line words. The
// stand-in serves one small program, so a few dozen of each are plenty, and
// the tables never touch the heap. push_back says when the list is full.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

namespace aros {

template <typename T, std::size_t N>
class fixed_list {
 public:
  bool push_back(const T& value) {
    if (size_ == N) return false;
    items_[size_++] = value;
    return true;
  }
  // Removes [first, last), keeping the order of the rest.
  void erase(T* first, T* last) {
    std::move(last, end(), first);
    size_ -= static_cast<std::size_t>(last - first);
  }
  void erase(T* at) { erase(at, at + 1); }
  void clear() { size_ = 0; }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T* data() { return items_.data(); }
  T* begin() { return items_.data(); }
  T* end() { return items_.data() + size_; }
  const T* begin() const { return items_.data(); }
  const T* end() const { return items_.data() + size_; }
  T& operator[](std::size_t i) { return items_[i]; }
  const T& operator[](std::size_t i) const { return items_[i]; }
  T& back() { return items_[size_ - 1]; }

 private:
  std::array<T, N> items_{};
  std::size_t size_ = 0;
};

// A table of the stand-in that the program filled up: a fault of the program
// (requests sent and never collected), so it ends with a message rather than
// dropping the request.
[[noreturn]] inline void table_full(const char* what, std::size_t capacity) {
  std::fprintf(stderr, "AROS stand-in: more than %zu %s\n", capacity, what);
  std::abort();
}

}  // namespace aros
