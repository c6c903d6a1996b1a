// The action dock: the pill that floats at the bottom of a history item's detail pane with Copy,
// the send well (quick send and the device picker), Pin and More; the device picker in its inline
// and sheet forms; and the sending, sent and failed rows. The dock keeps its phase, picker search,
// highlight and morph in per-element state and reports what the user did in one frame; it does no
// work itself.
//
// Thread safety: UI thread of the window being built.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/desktop/internal/desktopkit/kit.h"
#include "app/desktop/internal/desktopkit/toolbar.h"

namespace zuvi::desktopkit {

struct ActionDockTarget {
  std::string ID;
  std::string Name;
  bool Online = false;
  std::string LinkTag;
  bool Disabled = false;
};

struct ActionDockTransfer {
  bool Sending = false;
  std::string SendingLabel;        // "正在发送…"
  std::optional<double> Progress;  // percent; absent: indeterminate
  bool CanCancel = false;
  std::string CancelLabel;  // "取消"
  std::string SentLabel;    // non-empty: the sent phase
  std::string ErrorLabel;   // non-empty: the failed phase
  std::string RetryLabel;   // the retry button shows only when set
  int ShakeSeq = 0;
};

// The band at the foot of its container that a floating dock's idle bar stands in, with its
// margins: content that leaves it free is never under the bar.
inline constexpr float kActionDockBand = 64;

struct ActionDockProps {
  bool Floating = false;
  std::string CopyLabel;    // "复制"
  std::string CopiedLabel;  // "已复制"
  std::string CopyShortcut;
  bool Copied = false;
  std::string SendLabel;  // "发送到…"
  std::string QuickSendPrefix;
  std::string AllDevicesLabel;  // "所有设备"
  std::string SearchPlaceholder;
  std::string OnlineLabel;   // "在线设备"
  std::string OfflineLabel;  // "离线设备"
  std::string RecentLabel;
  std::string CloseLabel;  // "关闭"
  std::string LastTargetID;
  std::vector<ActionDockTarget> Targets;
  bool SendDisabled = false;
  bool* PickerOpen = nullptr;  // absent: the dock's own flag
  bool ShowPin = false;
  bool Pinned = false;
  std::string PinLabel;
  bool PinDisabled = false;
  std::string MoreLabel;
  std::string MoreIcon;  // "more"
  std::vector<MenuEntry> MoreMenu;
  bool MoreDisabled = false;
  ActionDockTransfer Transfer;
};

struct ActionDockResult {
  bool CopyClicked = false;
  std::string SendTo;  // a target ID or "all"
  bool PinToggled = false;
  std::string MoreAction;
  bool CancelClicked = false;
  bool RetryClicked = false;
  bool Dismissed = false;
};

struct ActionDockState {
  bool initialized = false;
  bool morphing = false;
  bool seedMorph = false;
  bool pickerOpen = false;
  bool moreOpen = false;
  std::string search;
  int activeIndex = 0;
  std::string lastPhase;
  float lastRowW = 0;
  MorphBox lastBox;
};

ActionDockResult ActionDock(const Kit& kit, gui::Ui& ui, const ActionDockProps& props);

// ---- pieces, pure ----

// The phase of a frame: "sending", "failed", "sent", "pick" (the picker is open) or "idle".
std::string_view DockPhase(const ActionDockTransfer& transfer, bool picker_open);
// The sheet picker serves four targets or more.
inline bool DockSheetMode(const ActionDockProps& props) { return props.Targets.size() > 3; }
// The matching targets (query trimmed, lower-cased, a substring of the lower-cased name): the
// last target when online, then the other online ones, then the offline ones, each in order.
std::vector<ActionDockTarget> FilterDockTargets(const std::vector<ActionDockTarget>& targets,
                                                std::string_view last_target_id,
                                                std::string_view query);
// The target shape of the dock's morph.
MorphBox EstimateDockBox(const ActionDockProps& props, std::string_view phase, bool sheet,
                         const std::vector<ActionDockTarget>& filtered, float sheet_width,
                         float last_row_width);
// The sheet's width from the dock's last laid-out width.
float DockSheetWidth(float last_width);
// The idle row's one-click target: the last target, else the first online one, else the first.
const ActionDockTarget* QuickSendTarget(const ActionDockProps& props);
// The quick-send chip's text of a name: cut to 9 code points and "…" beyond 10.
std::string QuickSendName(std::string_view name);
// A dock colour at a share of its alpha (0 at or below 0, 255 at or above 1, else rounded).
gui::Color DockAlpha(gui::Color c, float share);

// ---- pieces, drawn into the current parent ----

gui::El DockStatusDot(const Kit& kit, gui::Ui& ui, bool online);
gui::El RenderDockIdle(const Kit& kit, gui::Ui& ui, ActionDockState& state, bool& open,
                       ActionDockResult& result, const ActionDockProps& props);
gui::El RenderDockSending(const Kit& kit, gui::Ui& ui, ActionDockResult& result,
                          const ActionDockTransfer& transfer);
gui::El RenderDockSent(const Kit& kit, gui::Ui& ui, const ActionDockTransfer& transfer);
// close_label names the dismiss button ("关闭" when empty).
gui::El RenderDockFailed(const Kit& kit, gui::Ui& ui, ActionDockResult& result,
                         const ActionDockTransfer& transfer, std::string_view close_label);
gui::El RenderDockInlinePicker(const Kit& kit, gui::Ui& ui, bool& open,
                               const std::vector<ActionDockTarget>& filtered,
                               ActionDockResult& result, const ActionDockProps& props);
gui::El RenderDockSheetPicker(const Kit& kit, gui::Ui& ui, ActionDockState& state, bool& open,
                              const std::vector<ActionDockTarget>& filtered,
                              ActionDockResult& result, float sheet_width,
                              const ActionDockProps& props);

}  // namespace zuvi::desktopkit
