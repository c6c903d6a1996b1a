#include "app/desktop/internal/desktopui/workspaces/about/dialogs.h"

#include <string>

#include "app/desktop/internal/desktopkit/dialog.h"
#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/shared.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/workspaces/about/links.h"
#include "app/desktop/internal/desktopui/workspaces/about/style.h"
#include "app/desktop/internal/desktopui/workspaces/about/updates.h"
#include "app/desktop/internal/desktopui/workspaces/about/version.h"

namespace zuvi::desktopui::about {
namespace {

void AlphaWarning(gui::Ui& ui, ViewState& v, const desktopkit::Kit& kit) {
  AboutState& a = about::State(v);
  ui.Box("alpha-warning").Children([&] {
    if (!a.alphaWarningOpen) return;
    desktopkit::AlertResult r = desktopkit::AlertDialog(
        kit, ui, nullptr,
        {.Open = &a.alphaWarningOpen,
         .Title = Tr(v, "切换到内测版？"),
         .Description =
             Tr(v, "内测版可能包含未充分验证的功能和回归问题。切换后会立即检查内测版更新。"),
         .ConfirmLabel = Tr(v, "继续切换"),
         .CancelLabel = Tr(v, "取消")});
    if (r.Confirmed && a.pendingChannel == "alpha") {
      a.pendingChannel.clear();
      CommitUpdateChannel(v, "alpha", true);
    }
    if (!a.alphaWarningOpen) a.pendingChannel.clear();
  });
}

void CommandBox(gui::Ui& ui, ViewState& v, const desktopkit::Kit& kit, std::string_view command) {
  AboutState& a = about::State(v);
  ui.Row("command")
      .Gap(8)
      .Padding(8, 10)
      .Radius(8)
      .AlignItems(gui::Align::kCenter)
      .Background(kit.SubtleCardSurface())
      .Border(1, kit.Color("border-button-default"))
      .Children([&] {
        ui.NextKey("text");
        kit.Text(ui, command, {.Kind = desktopkit::TextCaption, .Mono = true}).Grow(1);
        ui.NextKey("copy-command");
        gui::El copy = kit.Button(ui, Tr(v, a.copiedCommand ? "已复制" : "复制命令"),
                                  {.Variant = desktopkit::ButtonSecondary,
                                   .Size = desktopkit::SizeSmall,
                                   .Icon = a.copiedCommand ? "check" : "copy"});
        if (copy.Clicked()) {
          CopyAboutText(v, ui, command);
          a.copiedCommand = true;
        }
      });
}

void ManualUpdateDialog(gui::Ui& ui, ViewState& v, const desktopkit::Kit& kit) {
  AboutState& a = about::State(v);
  ui.Box("manual-update").Children([&] {
    if (!a.manualUpdateOpen) {
      a.copiedCommand = false;
      return;
    }
    const ManualUpdate details = ManualUpdateDetails(ReadUpdateStatus(a).Owner);
    desktopkit::AlertResult r = desktopkit::AlertDialog(
        kit, ui,
        [&] {
          ui.Column("body").Gap(10).Children([&] {
            ui.Row("current").Gap(8).AlignItems(gui::Align::kCenter).Children([&] {
              ui.NextKey("label");
              kit.Text(ui, Tr(v, "当前版本"),
                       {.Kind = desktopkit::TextCaption, .Tone = desktopkit::TextSecondary});
              ui.NextKey("version");
              kit.Text(ui, DisplayVersionOf(v), {.Kind = desktopkit::TextCaption, .Mono = true});
            });
            if (!details.command.empty()) CommandBox(ui, v, kit, details.command);
          });
        },
        {.Open = &a.manualUpdateOpen,
         .Title = Tr(v, details.title),
         .Description = Tr(v, details.body),
         .ConfirmLabel = Tr(v, "知道了"),
         .CancelLabel = Tr(v, "打开发布页")});
    if (r.Cancelled) OpenLink(v, kDownloadURL);
    if (!a.manualUpdateOpen) a.copiedCommand = false;
  });
}

}  // namespace

void AboutDialogs(gui::Ui& ui, ViewState& v, const desktopkit::Kit& kit) {
  AlphaWarning(ui, v, kit);
  ManualUpdateDialog(ui, v, kit);
}

Overlay AboutOverlay() {
  return Overlay{
      .key = "about",
      .draw = [](gui::Ui& ui, ViewState& v,
                 const desktopkit::Kit& kit) { AboutDialogs(ui, v, kit); },
      .modal =
          [](const ViewState& v) {
            return about::State(v).alphaWarningOpen || about::State(v).manualUpdateOpen;
          },
  };
}

}  // namespace zuvi::desktopui::about
