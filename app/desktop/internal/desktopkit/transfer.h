// The transfer centre: a trigger button with a progress ring that sits in the activity rail, and
// a popover anchored to it listing one card per send or receive task with its progress, per-device
// targets and actions. It keeps nothing between frames: the open flag and the filter tab are the
// caller's, and every action arrives through the props' callbacks.
//
// Thread safety: UI thread of the window being built; callbacks run there, inside the call.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/desktop/internal/desktopkit/kit.h"

namespace zuvi::desktopkit {

enum TransferDirection : uint8_t {
  TransferDirectionSend = 0,
  TransferDirectionReceive = 1,
  TransferDirectionBoth = 2,
};
enum TransferTaskKind : uint8_t {
  TransferKindFile = 0,
  TransferKindFolder = 1,
  TransferKindImage = 2,
  TransferKindText = 3,
};
enum TransferTaskState : uint8_t {
  TransferStateActive = 0,
  TransferStateDone = 1,
  TransferStateFailed = 2,
};

struct TransferTargetRow {
  std::string ID;
  std::string Name;
  std::string Status;
  int Tone = ToneNeutral;
  double Progress = 0;  // percent; negative: indeterminate
  std::string Reason;
  bool Muted = false;
  bool Queued = false;
};

struct TransferTaskItem {
  std::string ID;
  uint8_t Direction = TransferDirectionSend;
  uint8_t Kind = TransferKindFile;
  uint8_t State = TransferStateActive;
  std::string Title;
  std::string StatusText;
  int StatusTone = ToneNeutral;
  std::string Subtitle;
  std::optional<double> Progress;
  std::string MetaLeft;
  std::string MetaRight;
  std::vector<TransferTargetRow> Targets;
  bool CanCancel = false;
  std::string CancelLabel;
  bool CanRetry = false;
  std::string RetryLabel;
  bool CanRemove = false;
  std::string RemoveLabel;
};

struct TransferCenterProps {
  bool Visible = false;
  bool* Open = nullptr;
  std::string* Filter = nullptr;
  bool CompactStrip = false;
  std::string TriggerLabel;
  std::string Tooltip;
  std::string Title;
  std::string CountLabel;
  int ActiveCount = 0;
  int TotalCount = 0;
  int DoneCount = 0;
  int FailedCount = 0;
  uint8_t Direction = TransferDirectionSend;
  int Tone = ToneNeutral;
  std::optional<double> Progress;
  std::string Badge;
  int BadgeTone = ToneNeutral;
  std::vector<TransferTaskItem> Tasks;
  std::string ClearFinishedLabel;
  std::string CloseLabel;
  std::string TabAllLabel, TabActiveLabel, TabDoneLabel;
  std::string EmptyLabel;
  std::string FooterLeft;
  int FooterLeftTone = ToneNeutral;
  std::string FooterRight;
  std::string CancelAllLabel;
  std::string AutoHidePill;
  std::function<void(const std::string&)> OnCancelTask;
  std::function<void(const std::string&)> OnRetryTask;
  std::function<void(const std::string&)> OnRemoveTask;
  std::function<void()> OnClearFinished;
  std::function<void()> OnCancelAll;
};

void TransferCenter(const Kit& kit, gui::Ui& ui, const TransferCenterProps& props);

// ---- pure pieces ----

// What a progress bar shows: its value (percent), whether it sweeps, and its colour.
struct TransferBar {
  double value = 0;
  bool indeterminate = false;
  gui::Color color;
  friend bool operator==(const TransferBar&, const TransferBar&) = default;
};
// The bar of a receive task's block.
TransferBar TransferReceiveBar(const Kit& kit, const TransferTaskItem& task);
// A send target's dot, status colour and bar.
struct TransferTargetLook {
  gui::Color dot, status;
  TransferBar bar;
};
TransferTargetLook TransferTargetRowLook(const Kit& kit, const TransferTargetRow& row);
// The status text colour of a task.
gui::Color TransferStatusTextColor(const Kit& kit, uint8_t direction, int tone);
// The colour of the trigger's ring.
gui::Color TransferAccentFor(const Kit& kit, uint8_t direction, int tone);
// The ring's arc: start angle, sweep (radians, clockwise) and segment count; none below 0.01.
struct TransferArc {
  float start = 0, sweep = 0;
  int segments = 0;
};
std::optional<TransferArc> TransferRingArc(bool active, std::optional<double> progress,
                                           int64_t frame_ns, bool reduced);
// The filter tab the string selects ("all" when absent or empty).
std::string TransferFilterValue(const std::string* filter);

}  // namespace zuvi::desktopkit
