#include "app/desktop/internal/cue/controller.h"

#include <algorithm>
#include <utility>

#include "app/desktop/internal/i18n/i18n.h"

namespace zuvi::cue {

Controller::Controller(base::Clock& clock, int64_t total_ms, std::string shortcut,
                       std::function<void(const std::string&)> on_keep_alive)
    : clock_(clock),
      on_keep_alive_(std::move(on_keep_alive)),
      total_(total_ms),
      shortcut_(std::move(shortcut)) {}

void Controller::SetLanguage(std::string language) {
  std::lock_guard lock(mu_);
  language_ = std::move(language);
}

void Controller::EnsureAnimOriginLocked(int64_t now) {
  if (anim_origin_ == 0) anim_origin_ = now;
}

void Controller::ActivateSlotLocked(api::CueSlot slot, int64_t now) {
  remaining_ = std::max<int64_t>(slot.expires_at_ms - now, 0);
  // The ring's denominator never shrinks below the configured length, and grows when the service
  // grants a longer life.
  total_ = std::max(total_, remaining_);
  slot_ = std::move(slot);
  last_tick_ = now;
  deadline_ = now + kSlotLifetimeMs;
  keep_alive_for_.clear();
  ++pulse_seq_;
}

void Controller::BeginMorphLocked(api::CueSlot slot, int64_t now) {
  if (receive_) prev_recv_ = receive_;
  receive_.reset();
  morph_start_ = now;
  morph_t_ = 0;
  ActivateSlotLocked(std::move(slot), now);
}

void Controller::Update(const std::string& cue_id, const std::string& history_id,
                        const std::vector<api::CueActionItem>& actions, int64_t expires_at_ms,
                        int64_t now_ms) {
  const int64_t now = NowOr(now_ms);
  std::lock_guard lock(mu_);
  if (closed_) return;
  EnsureAnimOriginLocked(now);
  api::CueSlot copy{cue_id, history_id, actions, expires_at_ms};
  if (!slot_ && receive_) {
    switch (receive_->phase) {
      case ReceivePhase::kReceiving:
        pending_slot_ = std::move(copy);  // the action waits for the receive to finish
        return;
      case ReceivePhase::kCommitted:
        if (phase_entered_ != 0 && now - phase_entered_ < kCommittedHoldMs) {
          pending_slot_ = std::move(copy);
        } else {
          BeginMorphLocked(std::move(copy), now);
        }
        return;
      default:
        break;
    }
  }
  receive_.reset();
  prev_recv_.reset();
  pending_slot_.reset();
  morph_start_ = 0;
  morph_t_ = 1;
  ActivateSlotLocked(std::move(copy), now);
}

void Controller::UpdateReceive(int64_t now_ms, const ReceiveSnapshot& snapshot) {
  const int64_t now = NowOr(now_ms);
  std::lock_guard lock(mu_);
  if (closed_) return;
  EnsureAnimOriginLocked(now);
  // A late progress report never reopens a finished receive.
  if (receive_ && receive_->operation_id == snapshot.operation_id &&
      (receive_->phase == ReceivePhase::kCommitted || receive_->phase == ReceivePhase::kFailed) &&
      snapshot.phase == ReceivePhase::kReceiving) {
    return;
  }
  ReceiveSnapshot copy = snapshot;
  if (copy.phase == ReceivePhase::kCommitted) copy.fraction = 1;
  if (slot_ && copy.phase == ReceivePhase::kReceiving) {
    // A new incoming transfer takes the pill away from an action.
    slot_.reset();
    prev_recv_.reset();
    pending_slot_.reset();
    morph_start_ = 0;
    morph_t_ = 1;
    hovered_ = false;
  }
  const bool moved =
      !receive_ || receive_->operation_id != copy.operation_id || receive_->phase != copy.phase;
  receive_ = std::move(copy);
  if (moved) {
    phase_entered_ = now;
    ++pulse_seq_;
  }
  // A slot kept beside a finished receive keeps counting down: charge it up to now first.
  if (slot_ && !hovered_) ChargeLocked(now);
  last_tick_ = now;
  if (receive_->phase == ReceivePhase::kReceiving) deadline_ = 0;
}

void Controller::ClearReceive(const std::string& operation_id) {
  std::lock_guard lock(mu_);
  if (!receive_) return;
  if (!operation_id.empty() && receive_->operation_id != operation_id) return;
  receive_.reset();
  pending_slot_.reset();
}

void Controller::ChargeLocked(int64_t now) {
  if (last_tick_ != 0 && now != 0 && now - last_tick_ > 0) {
    remaining_ = std::max<int64_t>(remaining_ - (now - last_tick_), 0);
  }
}

void Controller::SetHovered(bool hovered, int64_t now_ms) {
  const int64_t now = NowOr(now_ms);
  std::string keep_alive;
  {
    std::lock_guard lock(mu_);
    if (closed_ || hovered_ == hovered) return;
    if (hovered && slot_) ChargeLocked(now);
    hovered_ = hovered;
    last_tick_ = now;  // time spent hovering is never charged
    if (hovered && slot_ && slot_->cue_id != keep_alive_for_ && on_keep_alive_) {
      keep_alive_for_ = slot_->cue_id;
      last_keep_alive_ = now;
      keep_alive = slot_->cue_id;
    }
  }
  if (!keep_alive.empty()) on_keep_alive_(keep_alive);
}

bool Controller::NeedsFastTick() const {
  std::lock_guard lock(mu_);
  if (closed_) return false;
  if (slot_) return prev_recv_.has_value() && morph_t_ < 1;
  return receive_ && receive_->phase == ReceivePhase::kReceiving;
}

AdvanceResult Controller::AdvanceReceiveLocked(int64_t now) {
  if (!receive_) return {true, false};
  const int64_t elapsed = now - phase_entered_;
  switch (receive_->phase) {
    case ReceivePhase::kReceiving:
      last_tick_ = now;
      return {false, true};  // the progress animates continuously
    case ReceivePhase::kCommitted:
      if (pending_slot_ && elapsed >= kCommittedHoldMs) {
        api::CueSlot pending = std::move(*pending_slot_);
        pending_slot_.reset();
        if (clock_.Now() < pending.expires_at_ms) {
          BeginMorphLocked(std::move(pending), now);
          return {false, true};
        }
      }
      if (elapsed >= kCommittedEndMs) {
        receive_.reset();
        return {true, true};
      }
      break;
    case ReceivePhase::kFailed:
      if (elapsed >= kFailedEndMs) {
        receive_.reset();
        return {true, true};
      }
      break;
    default:
      return {true, false};
  }
  last_tick_ = now;
  return {false, false};
}

bool Controller::AdvanceMorphLocked(int64_t now) {
  if (!prev_recv_ || morph_start_ == 0) return false;
  const float t = static_cast<float>(now - morph_start_) / static_cast<float>(kMorphMs);
  if (t >= 1) {
    morph_t_ = 1;
    prev_recv_.reset();
    morph_start_ = 0;
    return true;
  }
  const float next = std::max(t, 0.0f);
  const bool changed = next != morph_t_;
  morph_t_ = next;
  return changed;
}

AdvanceResult Controller::Advance(int64_t now_ms) {
  const int64_t now = NowOr(now_ms);
  std::string keep_alive;
  AdvanceResult result;
  {
    std::lock_guard lock(mu_);
    if (closed_) return {true, false};
    EnsureAnimOriginLocked(now);
    anim_time_ = static_cast<double>(now - anim_origin_) / 1000.0;
    if (!slot_) return AdvanceReceiveLocked(now);
    // A slot never stays longer than its lifetime, hover or not.
    if (deadline_ != 0 && now >= deadline_) return {true, false};
    const bool morph_changed = AdvanceMorphLocked(now);
    const int64_t before = remaining_;
    if (!hovered_) {
      ChargeLocked(now);
    } else if (on_keep_alive_) {
      const int64_t interval = std::max(total_ / 2, kMinKeepAliveMs);
      if (last_keep_alive_ == 0 || now - last_keep_alive_ >= interval) {
        keep_alive_for_ = slot_->cue_id;
        last_keep_alive_ = now;
        keep_alive = slot_->cue_id;
      }
    }
    if (now > last_tick_) last_tick_ = now;
    result = {remaining_ <= 0, morph_changed || remaining_ != before};
  }
  if (!keep_alive.empty()) on_keep_alive_(keep_alive);
  return result;
}

PillState Controller::Snapshot() const {
  std::lock_guard lock(mu_);
  PillState s;
  s.slot = slot_;
  // The titles of the system's own actions are catalogue texts; any other shows as its plugin
  // gave it.
  if (s.slot) {
    for (api::CueActionItem& a : s.slot->actions) {
      a.title = std::string(i18n::Translate(language_, a.title));
    }
  }
  s.receive = receive_;
  s.prev_recv = prev_recv_;
  s.morph_t = morph_t_;
  s.anim_time = anim_time_;
  s.language = language_;
  s.shortcut = shortcut_;
  if (total_ > 0 && remaining_ > 0) {
    s.progress = std::min(static_cast<float>(remaining_) / static_cast<float>(total_), 1.0f);
  }
  s.hovered = hovered_;
  s.pulse_seq = pulse_seq_;
  s.closed = closed_;
  return s;
}

void Controller::Close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  slot_.reset();
  pending_slot_.reset();
  receive_.reset();
  prev_recv_.reset();
}

}  // namespace zuvi::cue
