// The action cue as the service holds it: at most one current cue, made from the engine's cue
// match for the item just stored. A cue lasts the configured duration (desktop.cue.duration_ms),
// is kept alive for that long again by each keep-alive, and ends when it expires, is dismissed or
// triggered, or when a later stored item takes its place.
//
//   auto cues = CueState::New(clock, [&] { return manager.Current(); }, [&](auto e) { ... });
//   engine options: cue_enabled = [cues] { return cues->Enabled(); },
//                   on_cue_match = [cues](const CueMatch& m) { cues->Offer(m); }
//
// Which actions a cue offers: the engine's matches, best first. For an item copied on this device
// (any origin but "remote_device" and "external") only the actions of plugins allowed to raise
// the cue for local copies (desktop.cue.allow_local_copy, or the plugin instance's
// cue_allow_local_copy) are kept. A match that keeps no action makes no cue.
//
// Events, each through publish: "cue.updated" with the new cue's ID in info when a cue becomes
// current (also when it replaces another, so that a client showing the old one moves on to the
// new one); "cue.cleared" with the cue's ID in info when the current cue ends and none takes its
// place: on expiry, dismissal, trigger, or a later item for which nothing is offered.
//
// An expired cue is kept, unseen, until another takes its place, so that a late dismissal or
// trigger is told "expired" rather than "not_found".
//
// Thread safety: every method may be called from any thread. publish is called with the state's
// lock held, so it must not call back into the state; events reach it in the order of the changes.
// The clock's timers hold only a weak reference.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/error.h"
#include "engine/pipeline/cues.h"
#include "internal/localapi/records_devices.h"
#include "internal/localapi/records_services.h"
#include "internal/localconfig/model.h"

namespace zuvi::daemon {

inline constexpr std::string_view kCueUpdated = "cue.updated";
inline constexpr std::string_view kCueCleared = "cue.cleared";

class CueState : public std::enable_shared_from_this<CueState> {
 public:
  // clock must outlive the state; config gives the configuration in force.
  static std::shared_ptr<CueState> New(base::Clock& clock, std::function<config::Config()> config,
                                       std::function<void(const api::Event&)> publish);
  ~CueState();
  CueState(const CueState&) = delete;
  CueState& operator=(const CueState&) = delete;

  // Whether cues are wanted now (desktop.cue.enabled).
  bool Enabled() const;
  // The engine's match for an item just stored: the new current cue, or the end of the current
  // one when nothing is offered for the item.
  void Offer(const engine::pipeline::CueMatch& match);

  // The current cue; nullopt when there is none or it has expired.
  std::optional<api::CueSlot> Current() const;
  // Extends cue_id's life to now plus the configured duration (never shortening it) and returns
  // it; nullopt when cue_id is not the current cue or has expired.
  std::optional<api::CueSlot> KeepAlive(std::string_view cue_id);
  // Ends cue_id. Errors: not_found "no such cue", expired "the cue has expired".
  base::Status Dismiss(std::string_view cue_id);

  // What a trigger runs: the cue and the action chosen.
  struct Chosen {
    api::CueSlot slot;
    api::CueActionItem action;
  };
  // Ends the cue named by cue_id (empty: the current cue) and hands back its action action_key
  // (empty: the cue's first, best action), for the caller to run. nullopt when cue_id is empty and
  // no cue is current. Errors: not_found "no such cue", expired "the cue has expired", not_found
  // "the cue offers no such action" (the cue stays).
  base::Result<std::optional<Chosen>> Take(std::string_view cue_id, std::string_view action_key);

 private:
  CueState(base::Clock& clock, std::function<config::Config()> config,
           std::function<void(const api::Event&)> publish);

  // REQUIRES: mu_ held.
  bool LiveLocked() const;
  void ArmLocked();
  void EndLocked();
  void PublishLocked(std::string_view kind, const std::string& cue_id);
  base::Status FindLocked(std::string_view cue_id) const;
  void Expire(const std::string& cue_id);

  base::Clock& clock_;
  const std::function<config::Config()> config_;
  const std::function<void(const api::Event&)> publish_;

  mutable std::mutex mu_;
  std::optional<api::CueSlot> slot_;     // guarded by mu_; kept after its expiry
  bool cleared_ = false;                 // guarded by mu_: its end was announced
  std::shared_ptr<base::Timer> expiry_;  // guarded by mu_
};

}  // namespace zuvi::daemon
