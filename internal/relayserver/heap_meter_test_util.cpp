#include "internal/relayserver/heap_meter_test_util.h"

#include <malloc.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <mutex>
#include <new>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZUVI_HEAP_METER_HOOKS 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(ZUVI_HEAP_METER_HOOKS)
#define ZUVI_HEAP_METER_HOOKS 1
#endif

#ifdef ZUVI_HEAP_METER_HOOKS
#include <sanitizer/allocator_interface.h>
#endif

namespace zuvi::relay::testing {
namespace {

thread_local HeapMeter* running = nullptr;

#ifdef ZUVI_HEAP_METER_HOOKS
void OnMalloc(const volatile void*, size_t size) {
  if (running != nullptr) running->Took(static_cast<int64_t>(size));
}
void OnFree(const volatile void* p) {
  if (running == nullptr || p == nullptr) return;
  const void* q = const_cast<const void*>(p);
  if (__sanitizer_get_ownership(q) != 0) {
    running->Gave(static_cast<int64_t>(__sanitizer_get_allocated_size(q)));
  }
}
void InstallHooks() {
  static std::once_flag once;
  std::call_once(once, [] { __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree); });
}
#else
void InstallHooks() {}
#endif

}  // namespace

HeapMeter::HeapMeter() : outer_(running) {
  InstallHooks();
  running = this;
}

HeapMeter::~HeapMeter() { running = outer_; }

#ifdef ZUVI_HEAP_METER_HOOKS
int64_t HeapBytesInUse() { return static_cast<int64_t>(__sanitizer_get_current_allocated_bytes()); }
#else
namespace {
std::atomic<int64_t> in_use{0};
}  // namespace
int64_t HeapBytesInUse() { return in_use.load(); }
#endif

#ifndef ZUVI_HEAP_METER_HOOKS
namespace {
// The program's operator new and delete, counting for the meter that runs on the thread.
void* CountedNew(size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  const auto size = static_cast<int64_t>(malloc_usable_size(p));
  in_use += size;
  if (running != nullptr) running->Took(size);
  return p;
}
void CountedDelete(void* p) noexcept {
  if (p == nullptr) return;
  const auto size = static_cast<int64_t>(malloc_usable_size(p));
  in_use -= size;
  if (running != nullptr) running->Gave(size);
  std::free(p);
}
}  // namespace
#endif

}  // namespace zuvi::relay::testing

#ifndef ZUVI_HEAP_METER_HOOKS
void* operator new(std::size_t n) { return zuvi::relay::testing::CountedNew(n); }
void* operator new[](std::size_t n) { return zuvi::relay::testing::CountedNew(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return zuvi::relay::testing::CountedNew(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  return operator new(n, std::nothrow);
}
void operator delete(void* p) noexcept { zuvi::relay::testing::CountedDelete(p); }
void operator delete[](void* p) noexcept { zuvi::relay::testing::CountedDelete(p); }
void operator delete(void* p, std::size_t) noexcept { zuvi::relay::testing::CountedDelete(p); }
void operator delete[](void* p, std::size_t) noexcept { zuvi::relay::testing::CountedDelete(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept {
  zuvi::relay::testing::CountedDelete(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  zuvi::relay::testing::CountedDelete(p);
}
#endif
