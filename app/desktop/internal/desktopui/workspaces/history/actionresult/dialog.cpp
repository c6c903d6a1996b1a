#include "app/desktop/internal/desktopui/workspaces/history/actionresult/dialog.h"

#include "app/desktop/internal/desktopkit/dialog.h"
#include "app/desktop/internal/desktopkit/indicator.h"
#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/live/live.h"
#include "app/desktop/internal/desktopui/toasts.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/workspaces/history/actionresult/links.h"
#include "app/desktop/internal/desktopui/workspaces/history/actionresult/result_actions.h"
#include "app/desktop/internal/desktopui/workspaces/history/itemmenu/item_menu.h"
#include "app/desktop/internal/desktopui/workspaces/history/state/state.h"

namespace zuvi::desktopui::actionresult {
namespace {

using gui::Length;

const std::shared_ptr<const gui::Image>& QRFor(DialogMemo& memo, const std::string& link) {
  if (memo.qr_link != link) {
    memo.qr_link = link;
    memo.qr = link.empty() ? nullptr : EncodeActionQRImage(link);
  }
  return memo.qr;
}

void CopiedBadge(gui::Ui& ui, ViewState& v, const desktopkit::Kit& kit) {
  auto [bg, fg] = desktopkit::TagTint(kit, "green");
  ui.Row("copied-badge")
      .Padding(6, 10)
      .Radius(8)
      .Gap(6)
      .AlignItems(gui::Align::kCenter)
      .AlignSelf(gui::Align::kStart)
      .Background(bg)
      .TextColor(fg)
      .Children([&] {
        kit.Icon(ui, "copy", 13, "icon").AccessibilityHidden();
        ui.Text(Tr(v, "已自动复制到剪贴板"), "label").FontSize(12.5f).FontWeight(500);
      });
}

void ResultCard(gui::Ui& ui, ViewState& v, const desktopkit::Kit& kit, const ActionResult& r,
                bool with_qr) {
  ui.Box("result-card")
      .Width(gui::Pct(100))
      .MaxHeight(with_qr ? 120 : 220)
      .Padding(12, 14)
      .Radius(10)
      .Background(kit.DrawerInnerSurface())
      .Border(1, kit.Color("separator-border"))
      .Children([&] {
        ui.Scroll("result-scroll").Width(gui::Pct(100)).MaxHeight(with_qr ? 96 : 196).Children([&] {
          gui::El text =
              ui.Text(r.text.empty() ? Tr(v, "结果已保存到历史。") : r.text, "result-text");
          text.FontSize(13).Wrap().Width(gui::Pct(100));
          if (!r.link.empty()) {
            text.FontFamily("monospace").TextColor(kit.Color("accent-500"));
          } else {
            text.TextColor(kit.Color("text-primary"));
          }
        });
      });
}

void QRCard(gui::Ui& ui, ViewState& v, const desktopkit::Kit& kit,
            const std::shared_ptr<const gui::Image>& qr) {
  ui.Column("qr-card")
      .Width(gui::Pct(100))
      .Padding(14, 16)
      .Radius(10)
      .Gap(10)
      .AlignItems(gui::Align::kCenter)
      .Background(kit.DrawerInnerSurface())
      .Border(1, kit.Color("separator-border"))
      .Children([&] {
        ui.Box("qr-frame")
            .Padding(6)
            .Radius(10)
            .Background(gui::Color::Rgb(0xffffff))
            .Border(1, kit.Color("separator-border"))
            .Children([&] {
              ui.Image(qr, "qr-image")
                  .Width(Length::Px(168))
                  .Height(Length::Px(168))
                  .Role(gui::Role::kImage)
                  .AccessibleName(Tr(v, "链接二维码"));
            });
        kit.Text(ui, Tr(v, "使用手机扫码打开链接"),
                 {.Kind = desktopkit::TextCaption, .Tone = desktopkit::TextSecondary});
      });
}

void Footer(gui::Ui& ui, ViewState& v, const desktopkit::Kit& kit, bool& close) {
  const ActionResult& r = history::State(v).action_result;
  ui.Row("footer").Width(gui::Pct(100)).Gap(8).AlignItems(gui::Align::kCenter).Children([&] {
    if (!r.item_id.empty()) {
      ui.Box("view-item").Children([&] {
        if (kit.Button(ui, Tr(v, "查看条目"), {.Variant = desktopkit::ButtonLink}).Clicked()) {
          std::string id = r.item_id;
          close = true;
          FocusHistoryItem(v, id);
        }
      });
    }
    ui.Box("spacer").Grow(1);
    ui.Box("close").Children([&] {
      if (kit.Button(ui, Tr(v, "关闭"), {}).Clicked()) close = true;
    });
    if (!r.item_id.empty()) {
      ui.Box("copy-result").Children([&] {
        bool busy = v.live && ShowBusy(*v.live);
        gui::El b = kit.Button(
            ui, Tr(v, r.copied ? "再次复制" : "复制"),
            {.Variant = r.copied ? desktopkit::ButtonSecondary : desktopkit::ButtonPrimary,
             .Icon = "copy",
             .Disabled = busy});
        if (b.Clicked() && !busy) {
          std::string id = r.item_id;
          CopyHistoryID(v, id, [id](ViewState& view) {
            // Only while the dialog still shows the same result.
            ActionResult& shown = history::State(view).action_result;
            if (shown.open && shown.item_id == id) shown.copied = true;
          });
        }
      });
    }
    if (!r.link.empty()) {
      ui.Box("open-link").Children([&] {
        gui::El b = kit.Button(
            ui, Tr(v, "打开链接"),
            {.Variant = r.copied ? desktopkit::ButtonPrimary : desktopkit::ButtonSecondary,
             .Icon = "link"});
        if (b.Clicked()) {
          base::Status st = OpenExternalURL(v.commands.Get<cmd::OpenExternalURL>(), r.link);
          if (!st) ToastError(v, Tr(v, "无法打开链接。"));
        }
      });
    }
  });
}

}  // namespace

void ActionResultDialog(gui::Ui& ui, ViewState& v, const desktopkit::Kit& kit, DialogMemo& memo) {
  if (!history::State(v).action_result.open) {
    memo = DialogMemo{};
    return;
  }
  const ActionResult& r = history::State(v).action_result;
  const std::shared_ptr<const gui::Image>& qr = QRFor(memo, r.link);
  bool open = true;
  bool close = false;
  desktopkit::Dialog(
      kit, ui, &open, r.title, itemmenu::ActionPluginLabel(v, r.plugin),
      [&] {
        ui.Column("result-body").Width(gui::Pct(100)).Gap(12).Children([&] {
          if (r.copied) CopiedBadge(ui, v, kit);
          ResultCard(ui, v, kit, r, qr != nullptr);
          if (r.truncated) {
            ui.Box("trunc").Children([&] {
              kit.Text(ui, Tr(v, "内容较长，仅展示前段，完整内容已保存到历史。"),
                       {.Kind = desktopkit::TextCaption, .Tone = desktopkit::TextTertiary});
            });
          }
          if (qr) QRCard(ui, v, kit, qr);
          Footer(ui, v, kit, close);
        });
      },
      kDialogWidth);
  if (!open || close) {
    history::State(v).action_result = ActionResult{};
    memo = DialogMemo{};
  }
}

Overlay ActionResultOverlay() {
  auto memo = std::make_shared<DialogMemo>();
  return Overlay{
      .key = "action-result",
      .draw = [memo](gui::Ui& ui, ViewState& v,
                     const desktopkit::Kit& kit) { ActionResultDialog(ui, v, kit, *memo); },
      .modal = [](const ViewState& v) { return history::State(v).action_result.open; },
  };
}

}  // namespace zuvi::desktopui::actionresult
