// The picture request queue: one picture read at a time for the whole process, so decoding memory
// stays bounded however many detail readers and windows ask at once. A request for the selected
// row's full-size picture overtakes the thumbnails waiting; the others are served in arrival
// order.
//
//   ZUVI_RETURN_IF_ERROR(queue.Acquire(ctx, selected));
//   ... read one picture ...
//   queue.Release();
//
// Thread safety: every method may be called from any thread at once.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>

#include "base/context.h"
#include "base/error.h"

namespace zuvi::desktopui::images {

class ImageRequestQueue {
 public:
  ImageRequestQueue() = default;
  ImageRequestQueue(const ImageRequestQueue&) = delete;
  ImageRequestQueue& operator=(const ImageRequestQueue&) = delete;

  // Waits for the single slot. Success: the caller holds it and must call Release exactly once.
  // An ended context (before or while waiting) returns its error without holding the slot; a
  // waiter whose context ends leaves the queue.
  base::Status Acquire(const base::Context& ctx, bool selected);
  // Hands the slot to the first selected waiter, else the first waiter, else frees it.
  void Release();

  // For tests and diagnostics: requests waiting, and whether the slot is held.
  size_t waiting() const;
  bool busy() const;

 private:
  struct Waiter {
    bool selected = false;
    bool ready = false;  // the slot was handed to this waiter
  };

  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool busy_ = false;                           // guarded by mu_
  std::list<std::shared_ptr<Waiter>> waiters_;  // guarded by mu_, in arrival order
};

// The queue every picture read of the process goes through.
ImageRequestQueue& ProcessImageRequests();

}  // namespace zuvi::desktopui::images
