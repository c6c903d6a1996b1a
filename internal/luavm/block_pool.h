// BlockPool: free lists of fixed-size blocks for the small runtime objects made and collected in
// great numbers (functions, upvalues), so that a collection's frees and the allocations after it
// stay off the general allocator's slow paths. Private to the runtime.
//
// Thread safety: each thread keeps its own lists; a block freed on another thread than the one
// that took it simply joins that thread's list. At most kKeptBlocks blocks are kept per size and
// thread, and a thread's blocks are released when it ends. Under AddressSanitizer the pool is
// bypassed, so that use after free is still caught.
#pragma once

#include <cstddef>
#include <new>

namespace zuvi::luavm {

#if defined(__SANITIZE_ADDRESS__)
#define ZUVI_LUAVM_POOL 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZUVI_LUAVM_POOL 0
#endif
#endif
#ifndef ZUVI_LUAVM_POOL
#define ZUVI_LUAVM_POOL 1
#endif

template <size_t Size>
class BlockPool {
 public:
  static constexpr size_t kKeptBlocks = 4096;

  static void* Take() {
#if ZUVI_LUAVM_POOL
    List& l = list();
    if (l.head != nullptr) {
      Block* b = l.head;
      l.head = b->next;
      --l.count;
      return b;
    }
#endif
    return ::operator new(Size);
  }

  static void Give(void* p) {
#if ZUVI_LUAVM_POOL
    List& l = list();
    if (l.count < kKeptBlocks) {
      auto* b = static_cast<Block*>(p);
      b->next = l.head;
      l.head = b;
      ++l.count;
      return;
    }
#endif
    ::operator delete(p);
  }

 private:
  static_assert(Size >= sizeof(void*));
  struct Block {
    Block* next;
  };
  struct List {
    Block* head = nullptr;
    size_t count = 0;
    ~List() {
      while (head != nullptr) {
        Block* b = head;
        head = b->next;
        ::operator delete(b);
      }
    }
  };
  static List& list() {
    thread_local List l;
    return l;
  }
};

// Class-scope allocation through the pool for a final class T.
#define ZUVI_LUAVM_POOLED(T)                                                  \
  static void* operator new(size_t n) {                                       \
    return n == sizeof(T) ? BlockPool<sizeof(T)>::Take() : ::operator new(n); \
  }                                                                           \
  static void operator delete(void* p, size_t n) {                            \
    if (n == sizeof(T)) {                                                     \
      BlockPool<sizeof(T)>::Give(p);                                          \
    } else {                                                                  \
      ::operator delete(p);                                                   \
    }                                                                         \
  }

}  // namespace zuvi::luavm
