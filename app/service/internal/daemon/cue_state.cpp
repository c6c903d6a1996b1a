#include "app/service/internal/daemon/cue_state.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "base/random.h"
#include "engine/core/error.h"

namespace zuvi::daemon {
namespace {

// Items that came from another device or an external channel; everything else was copied here.
bool Synced(std::string_view origin_kind) {
  return origin_kind == "remote_device" || origin_kind == "external";
}

}  // namespace

std::shared_ptr<CueState> CueState::New(base::Clock& clock, std::function<config::Config()> config,
                                        std::function<void(const api::Event&)> publish) {
  return std::shared_ptr<CueState>(new CueState(clock, std::move(config), std::move(publish)));
}

CueState::CueState(base::Clock& clock, std::function<config::Config()> config,
                   std::function<void(const api::Event&)> publish)
    : clock_(clock), config_(std::move(config)), publish_(std::move(publish)) {}

CueState::~CueState() {
  std::lock_guard lock(mu_);
  if (expiry_) expiry_->Stop();
}

bool CueState::Enabled() const { return config_().desktop.cue.EnabledOrDefault(); }

void CueState::Offer(const engine::pipeline::CueMatch& match) {
  const config::Config cfg = config_();
  if (!cfg.desktop.cue.EnabledOrDefault()) return;
  std::vector<api::CueActionItem> actions;
  const bool synced = Synced(match.origin_kind);
  for (const engine::pipeline::CueAction& a : match.actions) {
    if (!synced && !cfg.CueLocalCopyAllowed(a.plugin_id)) continue;
    actions.push_back(api::CueActionItem{a.key, "", a.plugin_id, a.title, a.icon});
  }
  std::lock_guard lock(mu_);
  if (actions.empty()) {
    EndLocked();
    return;
  }
  if (expiry_) expiry_->Stop();
  slot_ = api::CueSlot{base::RandomHex(16), match.history_id, std::move(actions),
                       clock_.Now() + cfg.desktop.cue.DurationOrDefault()};
  cleared_ = false;
  ArmLocked();
  PublishLocked(kCueUpdated, slot_->cue_id);
}

std::optional<api::CueSlot> CueState::Current() const {
  std::lock_guard lock(mu_);
  if (!LiveLocked()) return std::nullopt;
  return slot_;
}

std::optional<api::CueSlot> CueState::KeepAlive(std::string_view cue_id) {
  const int64_t duration = config_().desktop.cue.DurationOrDefault();
  std::lock_guard lock(mu_);
  if (!LiveLocked() || slot_->cue_id != cue_id) return std::nullopt;
  slot_->expires_at_ms = std::max(slot_->expires_at_ms, clock_.Now() + duration);
  ArmLocked();
  return slot_;
}

base::Status CueState::Dismiss(std::string_view cue_id) {
  std::lock_guard lock(mu_);
  ZUVI_RETURN_IF_ERROR(FindLocked(cue_id));
  EndLocked();
  return {};
}

base::Result<std::optional<CueState::Chosen>> CueState::Take(std::string_view cue_id,
                                                             std::string_view action_key) {
  std::lock_guard lock(mu_);
  if (cue_id.empty()) {
    if (!LiveLocked()) return std::optional<Chosen>();
    cue_id = slot_->cue_id;
  }
  ZUVI_RETURN_IF_ERROR(FindLocked(cue_id));
  const std::vector<api::CueActionItem>& actions = slot_->actions;
  auto it = action_key.empty() ? actions.begin()
                               : std::find_if(actions.begin(), actions.end(),
                                              [&](const auto& a) { return a.key == action_key; });
  if (it == actions.end()) {
    return base::Err(engine::NewErr(engine::codes::kNotFound, "the cue offers no such action"));
  }
  Chosen chosen{*slot_, *it};
  EndLocked();
  return std::optional<Chosen>(std::move(chosen));
}

bool CueState::LiveLocked() const {
  return slot_ && !cleared_ && clock_.Now() < slot_->expires_at_ms;
}

void CueState::ArmLocked() {
  if (expiry_) expiry_->Stop();
  std::weak_ptr<CueState> weak = weak_from_this();
  expiry_ = clock_.AfterFunc(slot_->expires_at_ms - clock_.Now(), [weak, id = slot_->cue_id] {
    if (std::shared_ptr<CueState> self = weak.lock()) self->Expire(id);
  });
}

void CueState::EndLocked() {
  if (expiry_) expiry_->Stop();
  expiry_.reset();
  if (slot_ && !cleared_) PublishLocked(kCueCleared, slot_->cue_id);
  slot_.reset();
  cleared_ = false;
}

void CueState::PublishLocked(std::string_view kind, const std::string& cue_id) {
  if (publish_) publish_(api::Event{std::string(kind), "", cue_id, clock_.Now()});
}

base::Status CueState::FindLocked(std::string_view cue_id) const {
  if (!slot_ || slot_->cue_id != cue_id) {
    return base::Err(engine::NewErr(engine::codes::kNotFound, "no such cue"));
  }
  if (!LiveLocked())
    return base::Err(engine::NewErr(engine::codes::kExpired, "the cue has expired"));
  return {};
}

void CueState::Expire(const std::string& cue_id) {
  std::lock_guard lock(mu_);
  if (!slot_ || slot_->cue_id != cue_id || cleared_) return;
  // A keep-alive moved the expiry on after this timer was set.
  if (clock_.Now() < slot_->expires_at_ms) return;
  cleared_ = true;
  expiry_.reset();
  PublishLocked(kCueCleared, cue_id);
}

}  // namespace zuvi::daemon
