#include <algorithm>
#include <optional>
#include <string>

#include "app/desktop/internal/desktopkit/easing.h"
#include "app/desktop/internal/desktopkit/loading.h"
#include "app/desktop/internal/desktopkit/nav_common.h"
#include "app/desktop/internal/desktopkit/split.h"
#include "app/desktop/internal/desktopkit/toolbar.h"

namespace zuvi::desktopkit {
namespace {

// The least width in which a subtitle shows some of its text besides the ellipsis.
constexpr float kLeastSubtitleWidth = 40;

void Separator(const Kit& kit, gui::Ui& ui, gui::Key key) {
  ui.Box(key).Size(1, 16).Background(kit.Color("separator-border")).Shrink(0).AccessibilityHidden();
}

// Whether the subtitle, as last laid out, was cut to little more than its ellipsis: narrower than
// the least width that shows some of it, and than its whole text (a short count stays).
bool CutToItsEllipsis(gui::Ui& ui, const gui::El& subtitle, std::string_view text) {
  const std::optional<gui::Rect> last = subtitle.Bounds();
  if (!last || last->w >= kLeastSubtitleWidth) return false;
  const vadorir::TypeStyle& type = vadorir::Typography("caption-1-regular");
  const gui::TextMetrics whole = ui.MeasureText(text, {.family = vadorir::kUiFamily,
                                                       .size = type.Size,
                                                       .weight = type.Weight,
                                                       .letter_spacing = type.LetterSpacing});
  return last->w + 0.5f < whole.width;
}

void Heading(const Kit& kit, gui::Ui& ui, const SplitViewProps& p, const ToolbarMetrics& m) {
  gui::El h = ui.Row("split-heading");
  h.Gap(6).AlignItems(gui::Align::kBaseline).MinWidth(0).Shrink(1);
  if (p.SearchCentered) {
    // The heading keeps its width and the search field gives way: only a title longer than the
    // heading's share is cut.
    h.Shrink(0).MaxWidth(m.Compact ? 132 : 260);
  } else if (p.Search) {
    // Beside a search field the field gives way first, down to its least width; only then is the
    // title cut.
    h.Shrink(0.001f);
  }
  // The subtitle gives way before the title: only a title that alone is too wide is cut.
  h.Children([&] {
    StyledText(ui, p.Title, "headline-semibold", kit.Color("text-primary"), "t")
        .SingleLine()
        .MinWidth(0)
        .Shrink(0.001f);
    if (!p.Subtitle.empty()) {
      gui::El s = StyledText(ui, p.Subtitle, "caption-1-regular", kit.Color("text-secondary"), "s");
      s.SingleLine().MinWidth(0).Shrink(1);
      float a = ui.Animate(s, "sub-a", p.SubtitleMuted ? 0.42f : 1.0f,
                           gui::Motion::Tween(140, gui::kEaseOut).NonMotion());
      // Left room for little more than its ellipsis, the subtitle says nothing: it is not drawn
      // until the heading gives it room again. Its laid-out width decides, which its drawing
      // does not change, so it cannot flicker.
      if (CutToItsEllipsis(ui, s, p.Subtitle)) a = 0;
      if (a < 0.999f) s.Opacity(a);
    }
  });
}

}  // namespace

void SplitToolbarRow(const Kit& kit, gui::Ui& ui, const SplitViewProps& p, const SplitFrame& f) {
  float lead_w = p.HostLeadingWidth > 0     ? p.HostLeadingWidth
                 : p.ToolbarLeadingControls ? kHostToolbarDefaultWidth
                                            : 0;
  float trail_w = p.HostTrailingWidth > 0 ? p.HostTrailingWidth
                  : p.ToolbarTrailing     ? kHostToolbarDefaultWidth
                                          : 0;
  ToolbarMetrics m = ToolbarLayoutWithHost(ui, p.ContentScale, f.hasRail ? 0 : f.dockedTarget,
                                           f.caption ? 0 : lead_w, trail_w);
  bool takeover = p.SearchCentered && p.Search && p.SearchTakeover && !f.drawerOpen;
  bool lead_here = p.ToolbarLeadingControls && !f.caption;
  float lead_pad = lead_here ? 8 : takeover ? 12 : 16;
  float trail_pad = p.ToolbarTrailing ? 8 : 16;

  gui::El row = ui.Row("split-toolbar");
  row.Height(kSplitToolbarHeight)
      .Shrink(0)
      .Gap(m.Compact ? 6 : 8)
      .AlignItems(gui::Align::kCenter)
      .Padding(gui::Insets{0, trail_pad, 0, lead_pad});
  row.Background(f.hasRail ? RailChrome(kit.Dark) : f.view).DragRegion();
  row.Role(gui::Role::kToolbar).AccessibleName(p.ToolbarLabel.empty() ? p.Title : p.ToolbarLabel);
  if (!f.railShown) row.Shadow(gui::Shadow{0, -1, 0, 0, f.border, true});

  auto host_trailing = [&] {
    if (!p.ToolbarTrailing) return;
    Separator(kit, ui, "split-host-sep");
    ui.Row("split-host-controls")
        .Shrink(0)
        .AlignItems(gui::Align::kCenter)
        .Children(p.ToolbarTrailing);
  };
  auto commands = [&](float gap) {
    if (!p.Toolbar) return;
    ui.Row("split-commands").Gap(gap).AlignItems(gui::Align::kCenter).Shrink(0).Children(p.Toolbar);
  };

  row.Children([&] {
    if (lead_here) {
      ui.Row("split-host-leading-controls")
          .Shrink(0)
          .AlignItems(gui::Align::kCenter)
          .Children(p.ToolbarLeadingControls);
      Separator(kit, ui, "split-host-leading-sep");
    }
    if (takeover) {
      gui::El s = ui.Row("split-search");
      s.Grow(1).MinWidth(0).MaxWidth(456).Shrink(1).AlignItems(gui::Align::kCenter);
      bool& started = s.State<bool>("takeover-anim");
      bool reduced = ui.ReducedMotion();
      if (!started) {
        started = true;
        ui.Animate(s, "takeover-p", reduced ? 1.0f : 0.0f, gui::Motion::Tween(0));
      }
      float tp =
          ui.Animate(s, "takeover-p", 1, gui::Motion::Tween(reduced ? 0 : 150, kEaseOutCubic));
      if (tp < 0.999f) s.Opacity(0.55f + 0.45f * tp).Translate(8 * (1 - tp), 0);
      s.Children(p.Search);
      std::string label = p.SearchCloseLabel.empty() ? "Close search" : p.SearchCloseLabel;
      gui::El close = ToolbarIconButton(
          kit, ui,
          ToolbarIconButtonProps{.Icon = "dismiss", .Label = label, .Tooltip = label + " (Esc)"},
          "split-search-close");
      close.KeepsFocus();  // the search field keeps the focus
      if (close.Clicked() && p.OnSearchClose) p.OnSearchClose();
      host_trailing();
      TopHairlineProgress(kit, ui, p.ToolbarLoading);
      return;
    }
    if (f.hasRail) f.toggle();
    if (f.narrowDetail) {
      gui::El back;
      if (m.Compact) {
        back = ToolbarIconButton(
            kit, ui,
            ToolbarIconButtonProps{.Icon = "back", .Label = p.BackLabel, .Tooltip = p.BackLabel},
            "split-back");
      } else {
        ui.NextKey("split-back");
        back = kit.Button(
            ui, p.BackLabel,
            ButtonProps{
                .Variant = ButtonQuiet, .Size = SizeSmall, .Icon = "back", .Label = p.BackLabel});
      }
      if (back.Clicked()) *p.DetailOpen = false;
    }
    if (!f.hasRail && !f.caption) f.toggle();
    if (f.caption && p.SidebarHeader) p.SidebarHeader();
    if (p.TitleLeading) p.TitleLeading();
    Heading(kit, ui, p, m);
    if (p.SearchCentered && p.Search) {
      if (m.Narrow) {
        ui.Box("split-spacer").Grow(1).MinWidth(4);
        gui::El t = ui.Row("split-trailing");
        t.Gap(4).AlignItems(gui::Align::kCenter).Shrink(0);
        t.Children([&] {
          ui.Row("split-search").Shrink(0).AlignItems(gui::Align::kCenter).Children(p.Search);
          if (p.ToolbarLeading) p.ToolbarLeading();
          commands(4);
        });
      } else {
        if (!m.Compact) ui.Box("split-sp-l").Grow(1).MinWidth(6);
        gui::El s = ui.Row("split-search");
        if (m.Compact) {
          s.Grow(1).Basis(gui::Length::Px(456));
        } else {
          s.Width(456);
        }
        s.MinWidth(0).MaxWidth(456).Shrink(1).AlignItems(gui::Align::kCenter);
        s.Children(p.Search);
        if (!m.Compact) ui.Box("split-sp-r").Grow(1).MinWidth(6);
        gui::El t = ui.Row("split-trailing");
        t.Gap(6).AlignItems(gui::Align::kCenter).Shrink(0);
        t.Children([&] {
          if (p.ToolbarLeading) p.ToolbarLeading();
          commands(6);
        });
      }
    } else {
      ui.Box("split-spacer").Grow(1).MinWidth(0);
      if (p.ToolbarLeading || p.Search || p.Toolbar) {
        // The commands keep their width beside the title; the search field and the title share
        // what room is left, each shrinking by its own width, the field no narrower than
        // SearchMinWidth.
        if (p.ToolbarLeading || p.Search) {
          gui::El t = ui.Row("split-trailing");
          t.Gap(8).AlignItems(gui::Align::kCenter).Shrink(1).MinWidth(0);
          if (p.Search) t.MinWidth(std::max(32.0f, p.SearchMinWidth));
          t.Children([&] {
            if (p.ToolbarLeading) p.ToolbarLeading();
            if (p.Search) {
              ui.Row("split-search")
                  .Shrink(1)
                  .MinWidth(std::max(32.0f, p.SearchMinWidth))
                  .AlignItems(gui::Align::kCenter)
                  .Children(p.Search);
            }
          });
        }
        if (p.Toolbar) {
          gui::El c = ui.Row("split-commands");
          c.Gap(6).AlignItems(gui::Align::kCenter).Shrink(0).Children(p.Toolbar);
        }
      }
    }
    host_trailing();
    TopHairlineProgress(kit, ui, p.ToolbarLoading);
  });
}

}  // namespace zuvi::desktopkit
