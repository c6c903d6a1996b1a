// The desktop kit's modal dialogs and announcement card: the plain dialog (the base kit's), the
// confirmation dialog with an optional checkbox and text field, an error line and a busy state
// during which it cannot be closed, and the announcement card with an icon of the desktop set.
//
// State: AlertDialog keeps AlertMemo under "desktopkit.alert" on a zero-size element; open flags,
// checkbox values and field texts belong to the caller.
// Thread safety: UI thread of the window being built.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "app/desktop/internal/desktopkit/kit.h"

namespace zuvi::desktopkit {

struct AlertSuppression {
  std::string Label;
  bool* Checked = nullptr;
};

struct AlertField {
  std::string Label;
  std::string* Value = nullptr;
  std::string Placeholder;
};

struct AlertDialogProps {
  bool* Open = nullptr;  // absent: nothing is shown
  std::string Title;
  std::string Description;
  std::string ConfirmLabel;
  std::string CancelLabel;
  bool Destructive = false;  // a danger confirm button; the cancel button takes the first focus
  bool KeepOpen = false;     // confirming leaves the dialog open
  AlertSuppression* Suppression = nullptr;
  AlertField* Field = nullptr;
  bool ConfirmDisabled = false;
  std::string BusyLabel;  // non-empty: busy, and the confirm button's caption
  std::string Error;
};

struct AlertResult {
  bool Confirmed = false;
  bool Cancelled = false;
};

struct AnnouncementProps {
  bool* Open = nullptr;
  std::string Title;
  std::string Description;
  std::string Icon;  // desktop icon; empty: the default announcement icon
  std::string Action;
  bool Dismissible = false;
  std::string DismissLabel;
  int64_t Delay = 0;
};

gui::El Dialog(const Kit& kit, gui::Ui& ui, bool* open, std::string_view title,
               std::string_view description, const std::function<void()>& body, float width);
AlertResult AlertDialog(const Kit& kit, gui::Ui& ui, const std::function<void()>& body,
                        const AlertDialogProps& props);
vadorir::AnnouncementResult Announcement(const Kit& kit, gui::Ui& ui,
                                         const AnnouncementProps& props);

}  // namespace zuvi::desktopkit
