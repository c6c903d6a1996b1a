// The state behind the cue pill: an action slot with its countdown ring, the progress of an item
// arriving from another device, or the short cross-fade from a finished receive into a slot. The
// cue window feeds it slots and receive snapshots, reports hover, ticks it (Advance) and draws the
// copy that Snapshot returns. Times are Unix milliseconds of the injected clock; a zero time means
// "now". The only outside effect is the keep-alive callback.
//
// Thread safety: every method may be called from any thread; one mutex serialises them, and the
// keep-alive callback runs after it is released, on the calling thread.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "internal/localapi/records_services.h"

namespace zuvi::cue {

enum class ReceivePhase : uint8_t { kNone = 0, kReceiving = 1, kCommitted = 2, kFailed = 3 };

// One receive operation as the pill shows it.
struct ReceiveSnapshot {
  std::string operation_id;
  ReceivePhase phase = ReceivePhase::kNone;
  bool cancelled_by_peer = false;
  std::string peer_name;     // the sender's display name, else its device ID
  std::string content_kind;  // "directory", "file", "image" or other text
  int file_count = 0;
  int64_t bytes_received = 0;
  int64_t total_bytes = 0;
  bool indeterminate = false;  // no total reported
  float fraction = 0;          // 0..1
  bool operator==(const ReceiveSnapshot&) const = default;
};

// Everything the renderer needs, copied out of the controller.
struct PillState {
  std::optional<api::CueSlot> slot;
  std::optional<ReceiveSnapshot> receive;
  std::optional<ReceiveSnapshot> prev_recv;
  float morph_t = 1;
  double anim_time = 0;  // seconds, for looping animations
  std::string language;
  std::string shortcut;
  float progress = 0;  // countdown left, 0..1
  bool hovered = false;
  int64_t pulse_seq = 0;
  bool closed = false;

  bool HasAction() const { return slot && !slot->actions.empty(); }
  bool IsMorphing() const { return HasAction() && prev_recv && morph_t < 1; }
  bool IsReceiveMode() const { return !HasAction() && receive.has_value(); }
};

struct AdvanceResult {
  bool ended = false;
  bool changed = false;
};

class Controller {
 public:
  // total_ms: the countdown's full length; shortcut: the keycap text; on_keep_alive may be empty.
  Controller(base::Clock& clock, int64_t total_ms, std::string shortcut,
             std::function<void(const std::string& cue_id)> on_keep_alive);

  void SetLanguage(std::string language);
  void Update(const std::string& cue_id, const std::string& history_id,
              const std::vector<api::CueActionItem>& actions, int64_t expires_at_ms,
              int64_t now_ms);
  void UpdateReceive(int64_t now_ms, const ReceiveSnapshot& snapshot);
  // Drops the receive with that operation ID (any receive for an empty ID) and the pending slot.
  void ClearReceive(const std::string& operation_id);
  void SetHovered(bool hovered, int64_t now_ms);
  bool NeedsFastTick() const;
  AdvanceResult Advance(int64_t now_ms);
  PillState Snapshot() const;
  void Close();

 private:
  static constexpr int64_t kSlotLifetimeMs = 30'000;
  static constexpr int64_t kMorphMs = 360;
  static constexpr int64_t kCommittedHoldMs = 300;
  static constexpr int64_t kCommittedEndMs = 1150;
  static constexpr int64_t kFailedEndMs = 2000;
  static constexpr int64_t kMinKeepAliveMs = 500;

  int64_t NowOr(int64_t now_ms) const { return now_ms != 0 ? now_ms : clock_.Now(); }
  void EnsureAnimOriginLocked(int64_t now);
  void ActivateSlotLocked(api::CueSlot slot, int64_t now);
  void BeginMorphLocked(api::CueSlot slot, int64_t now);
  void ChargeLocked(int64_t now);
  AdvanceResult AdvanceReceiveLocked(int64_t now);
  bool AdvanceMorphLocked(int64_t now);

  base::Clock& clock_;
  std::function<void(const std::string&)> on_keep_alive_;

  mutable std::mutex mu_;
  std::optional<api::CueSlot> slot_;
  std::optional<api::CueSlot> pending_slot_;
  std::optional<ReceiveSnapshot> receive_;
  std::optional<ReceiveSnapshot> prev_recv_;
  int64_t phase_entered_ = 0;
  int64_t morph_start_ = 0;
  float morph_t_ = 1;
  int64_t anim_origin_ = 0;
  double anim_time_ = 0;
  std::string language_;
  int64_t total_ = 0;
  int64_t remaining_ = 0;
  int64_t last_tick_ = 0;
  int64_t deadline_ = 0;
  bool hovered_ = false;
  std::string keep_alive_for_;
  int64_t last_keep_alive_ = 0;
  int64_t pulse_seq_ = 0;
  std::string shortcut_;
  bool closed_ = false;
};

}  // namespace zuvi::cue
