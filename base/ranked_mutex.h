// A mutex with a rank and a name, so that the documented lock order of a component set is checked
// rather than only written down.
//
// Locks are taken in increasing rank: a thread that holds a lock of rank r may only take locks of
// a rank above r. In checked builds (NDEBUG undefined, or ZUVI_LOCK_ORDER_CHECKS defined) taking a
// lock of lower or equal rank than one already held aborts the process with the names and ranks of
// both locks, before it can deadlock; a recursive lock of the same mutex aborts the same way.
// try_lock never blocks, so it is not checked, but a lock it takes is recorded. In other builds a
// RankedMutex is exactly a std::mutex: the rank and name are dropped at compile time.
//
// A RankedMutex satisfies Lockable, so std::lock_guard, std::unique_lock and std::scoped_lock work
// with it. Waiting on a condition goes through condition variables of the lock's own kind; the
// engine's ranked locks are never waited on.
//
// Thread safety: as std::mutex. The record of held locks is per thread.
#pragma once

#include <mutex>

#if !defined(NDEBUG) || defined(ZUVI_LOCK_ORDER_CHECKS)
#define ZUVI_LOCK_ORDER_CHECKED 1
#else
#define ZUVI_LOCK_ORDER_CHECKED 0
#endif

namespace zuvi::base {

namespace lock_order {
// Aborts when the calling thread holds a lock whose rank is not below rank. name is the lock about
// to be taken; mu identifies it.
void CheckAcquire(int rank, const char* name, const void* mu);
// Records that the calling thread now holds mu.
void NoteAcquired(int rank, const char* name, const void* mu);
// Records that the calling thread released mu (locks may be released in any order).
void NoteReleased(const void* mu);
}  // namespace lock_order

class RankedMutex {
 public:
  // name must outlive the mutex (a string literal).
#if ZUVI_LOCK_ORDER_CHECKED
  constexpr RankedMutex(int rank, const char* name) noexcept : rank_(rank), name_(name) {}
#else
  constexpr RankedMutex(int /*rank*/, const char* /*name*/) noexcept {}
#endif
  RankedMutex(const RankedMutex&) = delete;
  RankedMutex& operator=(const RankedMutex&) = delete;

  void lock() {
#if ZUVI_LOCK_ORDER_CHECKED
    lock_order::CheckAcquire(rank_, name_, this);
    mu_.lock();
    lock_order::NoteAcquired(rank_, name_, this);
#else
    mu_.lock();
#endif
  }

  bool try_lock() {
    if (!mu_.try_lock()) return false;
#if ZUVI_LOCK_ORDER_CHECKED
    lock_order::NoteAcquired(rank_, name_, this);
#endif
    return true;
  }

  void unlock() {
#if ZUVI_LOCK_ORDER_CHECKED
    lock_order::NoteReleased(this);
#endif
    mu_.unlock();
  }

 private:
  std::mutex mu_;
#if ZUVI_LOCK_ORDER_CHECKED
  int rank_;
  const char* name_;
#endif
};

}  // namespace zuvi::base
