#pragma once
// Objects made once and kept for the process's life.
#include <mutex>
#include <type_traits>

namespace mav {

namespace kept_detail {
struct Node {
  void* object;
  void (*free)(void*);
  Node* next;
};
// Constant-initialised and never destroyed: usable before and after every static object.
static_assert(std::is_trivially_destructible_v<std::mutex>);
inline constinit std::mutex gMutex;
inline constinit Node* gNewest = nullptr;
}  // namespace kept_detail

//! Takes an object made once for the process's life: it is never destroyed at exit, where threads
//! and static objects may still use it; FreeKept frees it.
template <typename T>
T* Keep(T* object) {
  auto* node = new kept_detail::Node{object, [](void* p) { delete static_cast<T*>(p); }, nullptr};
  std::lock_guard lock(kept_detail::gMutex);
  node->next = kept_detail::gNewest;
  kept_detail::gNewest = node;
  return object;
}

//! Frees every kept object, the newest first: for a library that carries the core and is unloaded
//! while its process goes on, after its static objects are gone. Nothing may use them afterwards.
inline void FreeKept() noexcept {
  kept_detail::Node* node = nullptr;
  {
    std::lock_guard lock(kept_detail::gMutex);
    node = kept_detail::gNewest;
    kept_detail::gNewest = nullptr;
  }
  while (node) {
    kept_detail::Node* next = node->next;
    node->free(node->object);
    delete node;
    node = next;
  }
}

}  // namespace mav
