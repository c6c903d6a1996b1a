#include "app/desktop/cmd/duvi-rererid/ui_thread.h"

#include <condition_variable>
#include <memory>
#include <mutex>

namespace zuvi::desktopcli {

void UiThread::RunAndWait(const std::function<void()>& fn) {
  if (OnUiThread()) {
    fn();
    return;
  }
  // fn runs under the lock, so a caller that gives up either sees it done or stops it from
  // ever starting.
  struct Slot {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    bool abandoned = false;
    const std::function<void()>* fn = nullptr;
  };
  auto slot = std::make_shared<Slot>();
  slot->fn = &fn;
  post_([slot] {
    std::lock_guard lock(slot->mu);
    if (!slot->abandoned) (*slot->fn)();
    slot->done = true;
    slot->cv.notify_all();
  });
  std::unique_lock lock(slot->mu);
  if (!alive_.Wait(lock, slot->cv, [&] { return slot->done; })) slot->abandoned = true;
}

}  // namespace zuvi::desktopcli
