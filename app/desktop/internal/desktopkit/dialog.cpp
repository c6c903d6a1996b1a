#include "app/desktop/internal/desktopkit/dialog.h"

namespace zuvi::desktopkit {
namespace {

struct AlertMemo {
  bool open = false;
  bool busy = false;
};

}  // namespace

gui::El Dialog(const Kit& kit, gui::Ui& ui, bool* open, std::string_view title,
               std::string_view description, const std::function<void()>& body, float width) {
  return kit.Base().Dialog(ui, open, title, description, body, width);
}

AlertResult AlertDialog(const Kit& kit, gui::Ui& ui, const std::function<void()>& body,
                        const AlertDialogProps& p) {
  AlertResult out;
  bool closed = false;
  bool& open = p.Open != nullptr ? *p.Open : closed;
  bool busy = !p.BusyLabel.empty();
  gui::El memo_el = ui.Box("alert-memo");
  memo_el.Size(0, 0).Absolute(0, 0).PassThrough();
  AlertMemo& memo = memo_el.State<AlertMemo>("desktopkit.alert");
  // A busy dialog cannot be closed by its caller either.
  if (!open && memo.open && memo.busy && busy) open = true;
  memo.open = open;
  memo.busy = busy;
  // Whether the first focus was given since the dialog opened.
  bool& focused_once = memo_el.State<bool>("desktopkit.alert.focused", false);
  if (!open) {
    focused_once = false;
    return out;
  }

  gui::El cancel, confirm, field;
  auto content = [&] {
    if (body) ui.Column("body").Gap(8).Children([&] { body(); });
    if (p.Suppression != nullptr && p.Suppression->Checked != nullptr) {
      ui.NextKey("suppression");
      kit.Checkbox(ui, p.Suppression->Checked, p.Suppression->Label, false, busy);
    }
    if (p.Field != nullptr && p.Field->Value != nullptr) {
      vadorir::InputSpec spec;
      spec.Label = p.Field->Label;
      spec.Placeholder = p.Field->Placeholder;
      spec.Disabled = busy;
      ui.NextKey("field");
      field = kit.Base().Input(ui, p.Field->Value, spec);
    }
    if (!p.Error.empty()) {
      ui.NextKey("error");
      kit.Text(ui, p.Error, TextStyle{.Kind = TextBody, .Tone = TextDanger})
          .Role(gui::Role::kAlert);
    }
    ui.Row("actions").Justify(gui::Justify::kEnd).Gap(12).Children([&] {
      ui.NextKey("cancel");
      cancel =
          kit.Button(ui, p.CancelLabel, ButtonProps{.Variant = ButtonSecondary, .Disabled = busy});
      ui.NextKey("confirm");
      confirm = kit.Button(ui, busy ? p.BusyLabel : p.ConfirmLabel,
                           ButtonProps{.Variant = p.Destructive ? ButtonDanger : ButtonPrimary,
                                       .Disabled = p.ConfirmDisabled,
                                       .Busy = busy});
    });
  };
  gui::El panel = kit.Base().Dialog(ui, &open, p.Title, p.Description, content, 480);
  if (!focused_once && !busy) {
    gui::El target = field ? field : p.Destructive ? cancel : confirm;
    // The ring shows which button Enter presses, however the dialog was opened.
    if (target) ui.RequestFocus(target.Id(), true);
  }
  focused_once = true;
  if (confirm && confirm.Clicked() && !p.ConfirmDisabled && !busy) {
    out.Confirmed = true;
    if (!p.KeepOpen) open = false;
  }
  if (cancel && cancel.Clicked() && !busy) {
    out.Cancelled = true;
    open = false;
  }
  if (busy && !open) {
    // Escape or a backdrop click while busy: undone.
    open = true;
    ui.RequestFrame();
  }
  if (!open) focused_once = false;
  memo.open = open;
  (void)panel;
  return out;
}

vadorir::AnnouncementResult Announcement(const Kit& kit, gui::Ui& ui, const AnnouncementProps& p) {
  vadorir::AnnouncementSpec spec;
  spec.Open = p.Open;
  spec.Title = p.Title;
  spec.Description = p.Description;
  spec.Action = p.Action;
  spec.Dismissible = p.Dismissible;
  spec.DismissLabel = p.DismissLabel;
  spec.Delay = p.Delay;
  if (!p.Icon.empty()) {
    std::string icon = p.Icon;
    spec.Leading = [&kit, &ui, icon](float size) {
      kit.Icon(ui, icon, size, "icon").TextColor(kit.Color("foreground-icon-secondary"));
    };
  }
  return kit.Base().Announcement(ui, spec);
}

}  // namespace zuvi::desktopkit
