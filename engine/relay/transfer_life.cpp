#include "engine/relay/transfer_life.h"

#include <algorithm>

namespace zuvi::engine::relay {

TransferLife::TransferLife(base::Clock& clock, int64_t until_ms, base::CancelFunc end, Ask ask,
                           int64_t ask_before_ms)
    : s_(std::make_shared<State>()) {
  s_->clock = &clock;
  s_->end = std::move(end);
  s_->ask = std::move(ask);
  s_->ask_before_ms = ask_before_ms;
  std::lock_guard lock(s_->mu);
  s_->until_ms = until_ms;
  ArmLocked(s_);
}

TransferLife::~TransferLife() { Stop(); }

void TransferLife::ArmLocked(const std::shared_ptr<State>& s) {
  const bool ask = s->ask && s->asked_until != s->until_ms;
  const int64_t at = ask ? s->until_ms - std::min(s->ask_before_ms, s->until_ms) : s->until_ms;
  std::weak_ptr<State> weak = s;
  s->timer = s->clock->AfterFunc(std::max<int64_t>(0, at - s->clock->Now()), [weak] {
    if (std::shared_ptr<State> state = weak.lock()) Fire(state);
  });
}

void TransferLife::Fire(const std::shared_ptr<State>& s) {
  base::CancelFunc end;
  {
    std::lock_guard lock(s->mu);
    if (s->stopped || s->passed) return;
    const int64_t now = s->clock->Now();
    if (s->ask && s->asked_until != s->until_ms) {
      if (now < s->until_ms - std::min(s->ask_before_ms, s->until_ms)) {
        ArmLocked(s);  // moved on since the timer was set
        return;
      }
      // The timer thread never waits for the relay: a thread of the life's own asks. The one
      // before it has ended (its answer armed this timer).
      s->asked_until = s->until_ms;
      if (s->asking.joinable()) s->asking.join();
      std::weak_ptr<State> weak = s;
      s->asking = std::thread([weak, ask = s->ask] {
        const int64_t until = ask();
        if (std::shared_ptr<State> state = weak.lock()) Answered(state, until);
      });
      return;
    }
    if (now < s->until_ms) {
      ArmLocked(s);
      return;
    }
    s->passed = true;
    end = s->end;
  }
  end();
}

void TransferLife::Answered(const std::shared_ptr<State>& s, int64_t until_ms) {
  base::CancelFunc end;
  {
    std::lock_guard lock(s->mu);
    if (s->stopped || s->passed) return;
    // A later time is asked about again before it comes; the same one is waited out, or ends the
    // life at once when it has passed while the relay was asked.
    s->until_ms = std::max(s->until_ms, until_ms);
    if (s->asked_until != s->until_ms || s->clock->Now() < s->until_ms) {
      ArmLocked(s);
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
  std::thread asking;
  {
    std::lock_guard lock(s_->mu);
    s_->stopped = true;
    timer = std::move(s_->timer);
    asking = std::move(s_->asking);
  }
  if (timer) timer->Stop();
  if (asking.joinable()) asking.join();
}

}  // namespace zuvi::engine::relay
