#include "app/desktop/internal/desktopkit/preview.h"

#include <algorithm>
#include <cmath>

#include "app/desktop/internal/desktopkit/scroll_indicator.h"
#include "app/desktop/vadorir/color_theme.h"
#include "gui/painter.h"

namespace zuvi::desktopkit {

float PreviewFrameHeight(ContentKind kind, float window_height) {
  float h = std::clamp(0.4f * window_height, 160.0f, 448.0f);
  if (kind == KindImage) h = std::max(h, 260.0f);
  return h;
}

gui::El PreviewFrame(const Kit& kit, gui::Ui& ui, const std::function<void()>& body,
                     const PreviewFrameProps& props) {
  const LayTokens lay = kit.LayTok();
  gui::El frame = ui.Column("preview-frame");
  frame.Radius(12).Clip().Shrink(0).Background(lay.Card);
  gui::Color fg = lay.Fg, fg2 = lay.Fg2;
  if (props.Kind == KindCode) {
    frame.Background(lay.Code);
    fg = vadorir::AlphaScaled(kit.Color("text-white"), 0.88f);
    fg2 = vadorir::AlphaScaled(kit.Color("text-white"), 0.55f);
  } else {
    frame.Border(1, lay.CardStroke);
  }
  if (props.Kind == KindImage) {
    frame.Background(lay.View).Paint([shade = lay.Shade](gui::Painter& p, gui::Size s) {
      constexpr float kSquare = 8;
      for (int row = 0; row * kSquare < s.h; ++row) {
        for (int col = row % 2; col * kSquare < s.w; col += 2) {
          const float x = col * kSquare, y = row * kSquare;
          p.AddRect(gui::Rect{x, y, std::min(kSquare, s.w - x), std::min(kSquare, s.h - y)});
        }
      }
      p.Fill(shade);
    });
  }
  if (props.Kind != KindFile) {
    frame.Height(PreviewFrameHeight(props.Kind, ui.WindowSize().h)).MinHeight(160);
  }
  frame.TextColor(fg);
  frame.Children([&] {
    if (!props.Caption.empty()) {
      ui.Row("caption")
          .Padding(6, 12)
          .Gap(8)
          .AlignItems(gui::Align::kCenter)
          .Shrink(0)
          .Children([&] {
            const TextStyle style{.Kind = TextCaption, .Tone = TextPrimary};
            ui.NextKey("c");
            kit.Text(ui, props.Caption, style).TextColor(fg2);
            ui.Box("spacer").Grow(1);
            if (!props.Meta.empty()) {
              ui.NextKey("k");
              kit.Text(ui, props.Meta, style).TextColor(fg2);
            }
          });
    }
    gui::El content;
    if (props.Kind == KindImage) {
      content = ui.Box("body");
      content.Grow(1).MinHeight(0).Width(gui::Pct(100)).Center();
    } else if (props.Kind == KindFile) {
      content = ui.Column("body");
    } else {
      content = Scroll(kit, ui, "body");
      content.Grow(1).MinHeight(0);
    }
    if (body) content.Children(body);
    if (props.TopEnd) {
      ui.Row("top-end").Absolute({}, 10, 10, {}).Gap(6).ZIndex(2).Children(props.TopEnd);
    }
    if (props.BottomStart) {
      ui.Row("bottom-start").Absolute(10, {}, {}, 10).Gap(6).ZIndex(2).Children(props.BottomStart);
    }
  });
  return frame;
}

}  // namespace zuvi::desktopkit
