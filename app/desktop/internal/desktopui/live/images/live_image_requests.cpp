#include "app/desktop/internal/desktopui/live/images/live_image_requests.h"

#include <algorithm>

namespace zuvi::desktopui::images {

base::Status ImageRequestQueue::Acquire(const base::Context& ctx, bool selected) {
  ZUVI_RETURN_IF_ERROR(ctx.Err());
  std::unique_lock<std::mutex> lock(mu_);
  if (!busy_) {
    busy_ = true;
    return {};
  }
  auto me = std::make_shared<Waiter>();
  me->selected = selected;
  waiters_.push_back(me);
  const base::Status waited = ctx.Wait(lock, cv_, [&] { return me->ready; });
  if (me->ready) {
    if (!ctx.Done()) return {};
    // Handed over just as the context ended: pass the slot on rather than hold it.
    lock.unlock();
    Release();
    return ctx.Err();
  }
  waiters_.remove(me);
  return waited;
}

void ImageRequestQueue::Release() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (waiters_.empty()) {
      busy_ = false;
      return;
    }
    auto next = std::find_if(waiters_.begin(), waiters_.end(),
                             [](const std::shared_ptr<Waiter>& w) { return w->selected; });
    if (next == waiters_.end()) next = waiters_.begin();
    (*next)->ready = true;
    waiters_.erase(next);
  }
  cv_.notify_all();
}

size_t ImageRequestQueue::waiting() const {
  std::lock_guard<std::mutex> lock(mu_);
  return waiters_.size();
}

bool ImageRequestQueue::busy() const {
  std::lock_guard<std::mutex> lock(mu_);
  return busy_;
}

ImageRequestQueue& ProcessImageRequests() {
  static ImageRequestQueue* queue = new ImageRequestQueue();
  return *queue;
}

}  // namespace zuvi::desktopui::images
