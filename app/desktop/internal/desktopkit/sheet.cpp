#include "app/desktop/internal/desktopkit/sheet.h"

#include <algorithm>

#include "app/desktop/internal/desktopkit/nav_common.h"
#include "app/desktop/vadorir/color_theme.h"

namespace zuvi::desktopkit {
namespace {

struct SheetPresentation {
  bool initialized = false;
  bool present = false;
};

constexpr gui::CubicBezier kVisibility{0.32f, 0.72f, 0, 1};
constexpr gui::CubicBezier kBackdrop{0, 0, 0.2f, 1};

}  // namespace

bool Sheet(const Kit& kit, gui::Ui& ui, const Builder& body, const SheetProps& p) {
  gui::El anchor = ui.Box("sheet-anchor");
  anchor.Absolute(gui::Length::Px(0), gui::Length::Px(0), {}, {}).Size(0, 0);
  SheetPresentation& st = anchor.State<SheetPresentation>("sheet-presentation");
  if (!st.initialized) {
    ui.Animate(anchor, "sheet-visibility", 0, gui::Motion::Tween(0));
    ui.Animate(anchor, "sheet-backdrop", 0, gui::Motion::Tween(0));
    st.initialized = true;
  }
  bool open = p.Open != nullptr && *p.Open;
  if (open) st.present = true;
  float target = open ? 1 : 0;
  int64_t ms = int64_t(vadorir::NumberOf("dialog-ms"));
  float v = ui.Animate(anchor, "sheet-visibility", target, gui::Motion::Tween(ms, kVisibility));
  float b = ui.Animate(anchor, "sheet-backdrop", target, gui::Motion::Tween(ms, kBackdrop));
  if (st.present && !open && v == 0 && b == 0) {
    st.present = false;
    if (p.OnClosed) p.OnClosed();
    ui.RequestFrame();
  }
  if (!st.present) return false;

  bool done = false;
  gui::Size win = ui.WindowSize();
  gui::DialogOptions opts;
  opts.backdrop = vadorir::AlphaScaled(kit.Scrim(), b);
  gui::El panel = ui.Dialog("sheet-dialog", opts);
  if (panel.Dismissed() != gui::DismissReason::kNone && p.Open != nullptr && *p.Open) {
    *p.Open = false;
    ui.RequestFrame();
  }
  float width = p.Size == 1 ? 576 : p.Size == 2 ? 440 : 760;
  panel.Direction(gui::Direction::kColumn)
      .TextColor(kit.Color("text-primary"))
      .Width(width)
      .MaxWidth(std::max(0.0f, win.w - 32))
      .MaxHeight(std::max(0.0f, win.h - 32))
      .Padding(vadorir::NumberOf("dialog-padding"))
      .Gap(vadorir::NumberOf("dialog-header-body-gap"))
      .Radius(vadorir::NumberOf("dialog-radius"))
      .Background(kit.Color("background-full"))
      .Scale(0.85f + 0.15f * v, 0.85f + 0.15f * v)
      .Opacity(v)
      .Blur((1 - v) * 4)
      .Role(gui::Role::kDialog)
      .AccessibleName(p.Title);
  kit.Shadowed(panel, "xs");
  panel.Children([&] {
    if (!p.Title.empty() || p.HeaderTrailing) {
      ui.Row("heading").Gap(14).AlignItems(gui::Align::kCenter).Children([&] {
        if (!p.Title.empty()) {
          StyledText(ui, p.Title, "title-2-medium", kit.Color("text-primary"), "title")
              .HeadingLevel(2);
        }
        if (p.HeaderTrailing) p.HeaderTrailing();
      });
    }
    gui::El content = ui.Scroll("content");
    content.Grow(1).MinHeight(0);
    if (body) content.Children(body);
    if (p.FooterLeading || !p.DoneLabel.empty()) {
      ui.Row("footer")
          .Gap(8)
          .AlignItems(gui::Align::kCenter)
          .TextColor(kit.Color("text-secondary"))
          .Children([&] {
            if (p.FooterLeading) p.FooterLeading();
            ui.Box("footer-spacer").Grow(1);
            if (!p.DoneLabel.empty()) {
              ui.NextKey("done");
              gui::El d = kit.Button(ui, p.DoneLabel, ButtonProps{.Variant = ButtonPrimary});
              if (d.Clicked()) done = true;
            }
          });
    }
  });
  if (done) ui.RequestFrame();
  return done;
}

bool PaneHidden(int kind, float window_width, const bool* detail_open) {
  bool narrow = window_width < 760 && detail_open != nullptr;
  if (!narrow) return false;
  if (kind == PaneList) return *detail_open;
  if (kind == PaneDetail) return !*detail_open;
  return false;
}

gui::El Pane(const Kit& kit, gui::Ui& ui, int kind, std::string_view label, const bool* detail_open,
             const Builder& content, float content_scale) {
  // The breakpoint is of the page's own width: zoomed in, a wide window holds a narrow page.
  float w = SplitLogicalWidth(ui.WindowSize().w, content_scale);
  if (PaneHidden(kind, w, detail_open)) {
    gui::El hidden = ui.Box("pane-hidden");
    hidden.Size(0, 0).AccessibilityHidden();
    return hidden;
  }
  bool narrow = w < 760 && detail_open != nullptr;
  LayTokens lt = kit.LayTok();
  // Each kind under a key of its own: the list and the detail panes stand side by side, and one
  // identity for both would have every frame take each for a change of the other.
  gui::El pane = ui.Column(kind == PaneList     ? "pane-list"
                           : kind == PaneDetail ? "pane-detail"
                                                : "pane");
  pane.MinWidth(0).MinHeight(0).AlignItems(gui::Align::kStretch);
  pane.Role(gui::Role::kRegion).AccessibleName(label);
  if (kind == PaneList) {
    if (narrow) {
      pane.Grow(1);
    } else {
      pane.Basis(gui::Length::Px(356)).Grow(0).Shrink(1).MinWidth(300);
    }
    pane.Background(lt.View)
        .Shadow(gui::Shadow{-1, 0, 0, 0, kit.Color("separator-border"), true})
        .Padding(gui::Insets{6, 0, 0, 0});
  } else if (kind == PaneDetail) {
    if (narrow) {
      pane.Grow(1);
    } else {
      pane.Basis(gui::Length::Px(340)).Grow(1).Shrink(1).MinWidth(300);
    }
    pane.Background(lt.Detail).Padding(gui::Insets{8, 0, 0, 0});
  } else {
    pane.Grow(1).Padding(gui::Insets{6, 0, 0, 0});
  }
  if (content) pane.Children(content);
  return pane;
}

DetailHeaderResult DetailHeader(const Kit& kit, gui::Ui& ui, std::string_view pin_label,
                                std::string_view pin_tooltip, std::string_view delete_label,
                                const Builder& leading) {
  DetailHeaderResult r;
  r.Row = ui.Row("detail-header");
  r.Row.Gap(8).AlignItems(gui::Align::kCenter).Shrink(0);
  r.Row.Children([&] {
    if (leading) leading();
    if (!pin_label.empty()) {
      ui.NextKey("pin");
      gui::El pin = kit.Button(
          ui, "",
          ButtonProps{.Variant = ButtonQuiet,
                      .Icon = "pin",
                      .Label = std::string(pin_label),
                      .Tooltip = std::string(pin_tooltip.empty() ? pin_label : pin_tooltip)});
      r.PinClicked = pin.Clicked();
    }
    if (!delete_label.empty()) {
      ui.NextKey("delete");
      gui::El del = kit.Button(ui, "",
                               ButtonProps{.Variant = ButtonQuiet,
                                           .Icon = "delete",
                                           .Label = std::string(delete_label),
                                           .Tooltip = std::string(delete_label)});
      r.DeleteClicked = del.Clicked();
    }
  });
  return r;
}

gui::El SettingsContent(const Kit& kit, gui::Ui& ui, std::string_view label,
                        const Builder& content) {
  gui::El scroll = ui.Scroll("settings-content");
  scroll.Role(gui::Role::kRegion).AccessibleName(label);
  scroll.Grow(1).MinHeight(0).Background(kit.LayTok().Window);
  scroll.Children([&] {
    ui.Row("page").Padding(24).Justify(gui::Justify::kCenter).Children([&] {
      gui::El col = ui.Column("column");
      col.Grow(1).MaxWidth(740).MinWidth(0).Gap(24);
      if (content) col.Children(content);
    });
  });
  return scroll;
}

gui::El SettingsGroup(const Kit& kit, gui::Ui& ui, std::string_view title, const Builder& trailing,
                      std::string_view footer_note, const Builder& body) {
  LayTokens lt = kit.LayTok();
  gui::El group = ui.Column("settings-group");
  group.MinWidth(0).Role(gui::Role::kGroup).AccessibleName(title);
  group.Children([&] {
    if (!title.empty() || trailing) {
      ui.Row("head")
          .Padding(gui::Insets{0, 4, 8, 4})
          .AlignItems(gui::Align::kCenter)
          .Justify(gui::Justify::kSpaceBetween)
          .Gap(8)
          .MinWidth(0)
          .Children([&] {
            if (!title.empty()) {
              StyledText(ui, title, "caption-1-medium", kit.Color("text-secondary"), "title");
            }
            if (trailing) {
              ui.Row("trailing")
                  .AlignItems(gui::Align::kCenter)
                  .Gap(8)
                  .Shrink(0)
                  .Children(trailing);
            }
          });
    }
    // The 1 px gaps between the rows show the border colour behind them: the dividers.
    gui::El card = ui.Column("body");
    card.MinWidth(0).Radius(12).Background(lt.Border).Border(1, lt.Border).Gap(1).Clip();
    if (body) card.Children(body);
    if (!footer_note.empty()) {
      ui.Box("footer").Padding(gui::Insets{7, 6, 0, 6}).Children([&] {
        StyledText(ui, footer_note, "caption-1-regular", kit.Color("text-tertiary"), "text");
      });
    }
  });
  return group;
}

gui::El SettingsRow(const Kit& kit, gui::Ui& ui, std::string_view title,
                    std::string_view description, bool disabled, const Builder& accessory,
                    const Builder& control) {
  bool text = !title.empty() || !description.empty();
  gui::El row = ui.Row("settings-row");
  row.Wrap()
      .AlignItems(gui::Align::kCenter)
      .Justify(gui::Justify::kSpaceBetween)
      .Gap(8, 16)
      .MinWidth(0)
      .Padding(12, 16)
      .MinHeight(text ? 54 : 46);
  row.Background(kit.LayTok().Card);
  if (disabled) row.Opacity(0.62f);
  row.Children([&] {
    if (text) {
      ui.Column("text")
          .Basis(gui::Length::Px(224))
          .Grow(1)
          .Shrink(1)
          .MinWidth(0)
          .Gap(2)
          .Children([&] {
            if (!title.empty()) {
              ui.Row("label").Wrap().Gap(7).AlignItems(gui::Align::kCenter).Children([&] {
                StyledText(ui, title, "body-medium", kit.Color("text-primary"), "l");
                if (accessory) accessory();
              });
            }
            if (!description.empty()) {
              StyledText(ui, description, "caption-1-regular", kit.Color("text-secondary"), "d");
            }
          });
    }
    if (control) {
      gui::El c = ui.Row("control");
      c.Wrap().Gap(8).AlignItems(gui::Align::kCenter).Justify(gui::Justify::kEnd).MinWidth(0);
      if (!text) c.Grow(1);
      c.Children(control);
    }
  });
  return row;
}

}  // namespace zuvi::desktopkit
