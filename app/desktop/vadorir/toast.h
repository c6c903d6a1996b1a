// Toasts: an in-memory store the views fill on the UI thread, the toaster that counts them down,
// stacks, animates and dismisses them once per frame, and the notification card of one toast.
//
// Thread safety: UI thread only. Callbacks (OnClick, OnDismiss) run on the UI thread from inside
// Toaster or Dismiss and may call the store again.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/desktop/vadorir/kit.h"
#include "gui/image.h"
#include "gui/ui.h"

namespace zuvi::vadorir {

using NotificationStatus = std::string;  // neutral (empty), information, success, warning, error

struct ToastAction {
  std::string Label;
  std::string Variant;  // empty: secondary for the first action, primary for later ones
  bool Disabled = false;
  bool Busy = false;
  bool KeepOpen = false;
  std::function<void()> OnClick;
};

struct ToastOptions {
  std::string ID;
  std::string Description;
  std::string Timestamp;
  NotificationStatus Status;
  std::shared_ptr<const gui::Image> TitleImage;
  bool Loading = false;
  std::optional<float> Progress;
  std::string CloseLabel;
  std::vector<ToastAction> Actions;
  int64_t DurationMs = 0;  // 0: the toaster's default; negative: never expires
  bool NonDismissible = false;
  std::function<void()> OnDismiss;
};

// How long a toast stays when neither it nor its toaster names a duration.
inline constexpr int64_t kToastDefaultMs = 5000;

struct ToasterProps {
  std::string Position;  // empty: bottom-end
  // Where the stack stands: in the flow of the element being built (it takes its own room there,
  // so it covers nothing), within an area of the window (window coordinates), or over the whole
  // window (neither set).
  bool InFlow = false;
  std::optional<gui::Rect> Area;
  // The toasts wait unseen and their time does not run (nowhere to show them uncovered).
  bool Held = false;
  int MaxVisible = 0;  // below 1: 3
  // How many of the newest toasts are drawn (below 1: all); the older ones wait, their time not
  // running, until the newer ones go.
  int MaxShown = 0;
  int64_t DurationMs = 0;  // 0: kToastDefaultMs
  std::string Label;       // empty: "Notifications"
  std::string CloseLabel;  // empty: "Dismiss notification"
};

struct NotificationProps {
  std::string Title;
  std::shared_ptr<const gui::Image> TitleImage;
  std::string Description;
  std::string Timestamp;
  NotificationStatus Status;
  bool Loading = false;
  std::vector<ToastAction> Actions;
  bool NonDismissible = false;
  std::string CloseLabel;
  float Progress = 0;
  bool ShowProgress = false;
};

struct NotificationResult {
  gui::El Element;
  bool CloseClicked = false;
  int ActionClicked = -1;
};

class ToastStore {
 public:
  struct Record {
    std::string id;
    uint64_t revision = 0;
    std::string title;
    ToastOptions options;
    int64_t resolvedDuration = 0;
    int64_t remaining = 0;
    std::optional<int64_t> lastTick;
  };

  std::string Show(std::string_view title, ToastOptions options = {});
  std::string Info(std::string_view title, ToastOptions options = {});
  std::string Success(std::string_view title, ToastOptions options = {});
  std::string Warning(std::string_view title, ToastOptions options = {});
  std::string Error(std::string_view title, ToastOptions options = {});
  void Update(std::string_view id, std::string_view title, ToastOptions options);
  void SyncPersistent(std::string_view key, std::string_view title, ToastOptions options);
  void Dismiss(std::string_view id);

  const std::vector<Record>& items() const { return items_; }
  bool paused() const { return paused_; }

 private:
  friend void Toaster(const Kit&, gui::Ui&, ToastStore*, const ToasterProps&);
  int IndexOf(std::string_view id) const;
  Record Make(std::string id, std::string_view title, ToastOptions options);

  std::vector<Record> items_;
  uint64_t nextID_ = 0;
  uint64_t rev_ = 0;
  bool paused_ = false;
};

// Draws and runs the store (nothing when it is absent); call once per frame after the content.
void Toaster(const Kit& kit, gui::Ui& ui, ToastStore* store, const ToasterProps& props);
NotificationResult Notification(const Kit& kit, gui::Ui& ui, const NotificationProps& props);
// The status circle's background and the icon colour; an unknown status is neutral.
std::pair<gui::Color, gui::Color> NotificationStatusColors(const Kit& kit, std::string_view status);
// The toast width for a window width: width - 24 within [240, 400]; 400 without a width.
float ToastWidth(float window_width);

}  // namespace zuvi::vadorir
