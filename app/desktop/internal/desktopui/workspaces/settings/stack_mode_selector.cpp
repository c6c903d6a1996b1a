#include "app/desktop/internal/desktopui/workspaces/settings/stack_mode_selector.h"

#include <cmath>
#include <optional>

#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/workspaces/settings/widgets.h"
#include "gui/color.h"

namespace zuvi::desktopui::settings {
namespace {

struct StackModeRow {
  std::string_view id, title, badge, description;
};
// clang-format off
constexpr StackModeRow kStackModes[] = {
    {"cursor", "跟随光标", "鼠标操作", "堆叠卡片贴近鼠标移动，点击目标框按 ⌘V / Ctrl+V 顺序粘贴。"},
    {"cue", "底部固定胶囊", "纯键盘", "固定在屏幕底部居中，Tab 切换焦点 + ⌘V / Ctrl+V 顺序粘贴。"},
};
// clang-format on

constexpr gui::Color kStageFill{238, 242, 249, 255};

void TitleRow(PageFrame& f, const StackModeRow& m, bool selected) {
  const desktopkit::Kit& kit = f.kit;
  f.ui.Row("title-row").Width(gui::Pct(100)).AlignItems(gui::Align::kCenter).Gap(6).Children([&] {
    gui::El mark = f.ui.Box("mark");
    mark.Size(15, 15).Radius(7.5f).Shrink(0).Center();
    if (selected) {
      mark.Background(kit.Color("accent-500")).Children([&] {
        f.ui.Text("✓", "check")
            .FontSize(9.5f)
            .FontWeight(gui::FontWeight::kBold)
            .TextColor(kit.Color("text-white"));
      });
    } else {
      mark.Border(1.5f, kit.Color("border-button-hover"));
    }
    kit.Text(f.ui, Tr(f.v, m.title),
             {.Kind = desktopkit::TextBody,
              .Tone = selected ? desktopkit::TextPrimary : desktopkit::TextSecondary,
              .Strong = selected,
              .SingleLine = true});
    f.ui.Box("spacer").Grow(1);
    f.ui.Row("badge")
        .Padding(2, 7)
        .Radius(999)
        .Background(kit.Color("background-primary-default"))
        .Border(1, kit.Color("border-button-default"))
        .Shrink(0)
        .Children([&] {
          kit.Text(f.ui, Tr(f.v, m.badge),
                   {.Kind = desktopkit::TextCaption,
                    .Tone = desktopkit::TextSecondary,
                    .SingleLine = true});
        });
  });
}

// The device size the stage of the last layout shows the picture at (the picture fills the
// stage); none before the first layout.
gui::Size ShownPictureSize(const StackGifPlayer& player, std::optional<gui::Rect> stage,
                           float scale) {
  if (!stage || player.canvas_width() <= 0 || player.canvas_height() <= 0) return {};
  const gui::Rect fit =
      gui::FitImageRect({float(player.canvas_width()), float(player.canvas_height())}, *stage,
                        gui::ImageFit::kContain);
  return {std::round(fit.w * scale), std::round(fit.h * scale)};
}

bool StackModeCard(PageFrame& f, StackGifPlayer& player, const StackModeRow& m, bool selected,
                   bool disabled, bool reduced_motion) {
  const desktopkit::Kit& kit = f.kit;
  gui::El card = f.ui.Button(gui::Key::Item(m.id));
  card.Basis(gui::Length::Px(240)).Grow(1).MinWidth(gui::Length::Px(210));
  card.Padding(gui::Insets{.top = 10, .right = 10, .bottom = 11, .left = 10}).Radius(12);
  card.Role(gui::Role::kRadio)
      .AccessibleName(Tr(f.v, m.title))
      .Checked(selected)
      .Selected(selected);
  card.Disabled(disabled).AutoDim(false);
  card.FocusRing(gui::FocusRing{.color = kit.Color("border-focus-ring"), .offset = 2});
  const bool hovered = card.Hovered() && !disabled;
  const gui::Color accent = kit.Color("accent-500");
  gui::Color fill = kit.SubtleCardSurface();
  gui::Color border = kit.Color("border-button-default");
  if (selected) {
    fill = SelectedChoiceFill(kit, f.dark);
    border = accent;
  } else if (hovered) {
    border = kit.Color("border-button-hover");
  }
  card.Background(fill).Border(1.5f, border);
  card.Children([&] {
    f.ui.Column("content").Width(gui::Pct(100)).Gap(9).AccessibilityHidden(true).Children([&] {
      gui::El stage = f.ui.Box("stage");
      stage.Width(gui::Pct(100))
          .Height(gui::Length::Px(168))
          .Radius(8)
          .Clip()
          .Background(kStageFill)
          .Border(1, selected ? accent.WithAlpha(0.45f) : kit.Color("border-button-default"))
          .Children([&] {
            StackGifPlayer::Shown shown =
                player.Frame(m.id, (hovered || selected) && !reduced_motion, f.ui.FrameTime(),
                             ShownPictureSize(player, stage.Bounds(), f.ui.Scale()));
            if (shown.redraw_after_ms > 0) f.ui.RequestFrameAfter(shown.redraw_after_ms);
            if (!shown.bitmap) return;
            f.ui.Image(shown.bitmap, "picture")
                .Width(gui::Pct(100))
                .Height(gui::Pct(100))
                .ImageFit(gui::ImageFit::kContain);
          });
      f.ui.Column("text").Width(gui::Pct(100)).Gap(4).Padding(0, 2).Children([&] {
        TitleRow(f, m, selected);
        kit.Text(f.ui, Tr(f.v, m.description),
                 {.Kind = desktopkit::TextCaption, .Tone = desktopkit::TextSecondary});
      });
    });
  });
  return card.Clicked() && !selected;
}

}  // namespace

bool StackModeSelector(PageFrame& f, StackModePreviewPair& players, std::string* mode,
                       bool disabled, bool busy) {
  const std::string_view current = *mode == "cue" ? "cue" : "cursor";
  const bool reduced_motion = f.ui.ReducedMotion();
  bool changed = false;
  f.ui.Column("stack-mode-selector")
      .Width(gui::Pct(100))
      .Padding(gui::Insets{.top = 12, .right = 16, .bottom = 14, .left = 16})
      .Gap(10)
      .Background(f.kit.LayTok().Card)
      .Children([&] {
        f.ui.Column("heading").Gap(2).Children([&] {
          f.kit.Text(f.ui, Tr(f.v, "展示形态"), {.Kind = desktopkit::TextBody, .Strong = true});
          f.kit.Text(f.ui, Tr(f.v, "点击卡片选择悬浮粘贴时的展示方式，更改后立即生效。"),
                     {.Kind = desktopkit::TextBody, .Tone = desktopkit::TextSecondary});
        });
        f.ui.Row("cards")
            .Width(gui::Pct(100))
            .Wrap()
            .Gap(12)
            .MinWidth(gui::Length::Px(0))
            .Children([&] {
              for (const StackModeRow& m : kStackModes) {
                StackGifPlayer& player = m.id == "cue" ? players.cue : players.cursor;
                if (StackModeCard(f, player, m, m.id == current, disabled, reduced_motion) &&
                    !busy) {
                  *mode = std::string(m.id);
                  changed = true;
                }
              }
            });
      });
  return changed;
}

}  // namespace zuvi::desktopui::settings
