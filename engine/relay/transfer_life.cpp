#include "engine/relay/transfer_life.h"

#include <algorithm>

namespace zuvi::engine::relay {

TransferLife::TransferLife(base::Clock& clock, int64_t until_ms, base::CancelFunc end)
    : s_(std::make_shared<State>()) {
  s_->clock = &clock;
  s_->end = std::move(end);
  std::lock_guard lock(s_->mu);
  s_->until_ms = until_ms;
  ArmLocked(s_);
}

TransferLife::~TransferLife() { Stop(); }

void TransferLife::ArmLocked(const std::shared_ptr<State>& s) {
  std::weak_ptr<State> weak = s;
  const int64_t delay = std::max<int64_t>(0, s->until_ms - s->clock->Now());
  s->timer = s->clock->AfterFunc(delay, [weak] {
    if (std::shared_ptr<State> state = weak.lock()) Fire(state);
  });
}

void TransferLife::Fire(const std::shared_ptr<State>& s) {
  base::CancelFunc end;
  {
    std::lock_guard lock(s->mu);
    if (s->stopped || s->passed) return;
    if (s->clock->Now() < s->until_ms) {
      ArmLocked(s);  // moved on since the timer was set
      return;
    }
    s->passed = true;
    end = s->end;
  }
  end();
}

void TransferLife::Extend(int64_t until_ms) {
  std::lock_guard lock(s_->mu);
  // The armed timer finds the later time when it fires and waits on.
  if (!s_->passed) s_->until_ms = std::max(s_->until_ms, until_ms);
}

bool TransferLife::Passed() const {
  std::lock_guard lock(s_->mu);
  return s_->passed;
}

int64_t TransferLife::until_ms() const {
  std::lock_guard lock(s_->mu);
  return s_->until_ms;
}

void TransferLife::Stop() {
  std::shared_ptr<base::Timer> timer;
  {
    std::lock_guard lock(s_->mu);
    s_->stopped = true;
    timer = std::move(s_->timer);
  }
  if (timer) timer->Stop();
}

}  // namespace zuvi::engine::relay
