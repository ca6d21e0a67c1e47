// An intrusive doubly linked list with a pointer to the last link, for records
// in tracked memory: insertion at either end and removal of any element take
// constant time, and nothing is allocated by the list itself.
//
// A record joins a list through a tailq_link<T> member; the list's functions
// name that member, so one record can sit on several lists.
#pragma once

namespace veltor {

template <typename T>
struct tailq_link {
  T* next;
  T** prev;  // the previous element's next field, or the head's first
};

template <typename T>
struct tailq_head {
  T* first;
  T** last;  // the last element's next field, or &first when empty
};

template <typename T>
void tailq_init(tailq_head<T>* h) {
  h->first = nullptr;
  h->last = &h->first;
}

template <typename T>
bool tailq_empty(const tailq_head<T>* h) {
  return h->first == nullptr;
}

template <typename T, tailq_link<T> T::*L>
void tailq_insert_head(tailq_head<T>* h, T* e) {
  (e->*L).next = h->first;
  if (h->first != nullptr)
    (h->first->*L).prev = &(e->*L).next;
  else
    h->last = &(e->*L).next;
  h->first = e;
  (e->*L).prev = &h->first;
}

template <typename T, tailq_link<T> T::*L>
void tailq_insert_tail(tailq_head<T>* h, T* e) {
  (e->*L).next = nullptr;
  (e->*L).prev = h->last;
  *h->last = e;
  h->last = &(e->*L).next;
}

// Inserts e just before the element at, which is on the list.
template <typename T, tailq_link<T> T::*L>
void tailq_insert_before(T* at, T* e) {
  (e->*L).prev = (at->*L).prev;
  (e->*L).next = at;
  *(at->*L).prev = e;
  (at->*L).prev = &(e->*L).next;
}

template <typename T, tailq_link<T> T::*L>
void tailq_remove(tailq_head<T>* h, T* e) {
  if ((e->*L).next != nullptr)
    ((e->*L).next->*L).prev = (e->*L).prev;
  else
    h->last = (e->*L).prev;
  *(e->*L).prev = (e->*L).next;
  (e->*L).next = nullptr;
  (e->*L).prev = nullptr;
}

template <typename T, tailq_link<T> T::*L>
T* tailq_next(const T* e) {
  return (e->*L).next;
}

}  // namespace veltor
