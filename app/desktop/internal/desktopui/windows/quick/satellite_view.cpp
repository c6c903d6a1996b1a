#include "app/desktop/internal/desktopui/windows/quick/satellite_view.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "app/desktop/internal/desktopui/windows/quick/actions.h"
#include "app/desktop/internal/desktopui/windows/quick/image_preview.h"
#include "app/desktop/internal/desktopui/windows/quick/live_quick.h"
#include "app/desktop/internal/desktopui/windows/quick/multi.h"
#include "app/desktop/internal/desktopui/windows/quick/multi_view.h"
#include "app/desktop/internal/desktopui/windows/quick/navigation.h"
#include "app/desktop/internal/desktopui/windows/quick/satellite_host.h"
#include "app/desktop/internal/desktopui/windows/quick/satellite_size.h"
#include "app/desktop/internal/desktopui/windows/quick/telemetry.h"
#include "app/desktop/internal/desktopui/windows/quick/view.h"
#include "base/defer.h"
#include "gui/motion.h"

namespace zuvi::desktopui::quickpanel {

namespace {

constexpr int64_t kScrollAnimationMs = 90;

// A keyboard scroll of the preview in flight: from one offset to another, eased out.
struct ScrollTween {
  float from = 0, to = 0;
  int64_t start_ms = 0;
  bool active = false;
};

// Starts a tween for a scroll asked from the keyboard (limited to the content) and moves the
// preview along the running one, asking for frames until it ends.
void AnimatePreviewScroll(gui::Ui& ui, gui::El& scroll, PanelState& s, float content_h) {
  ScrollTween& tween = scroll.State<ScrollTween>("scroll-tween");
  const int64_t now = ui.FrameTime();
  if (s.preview_scroll != 0) {
    const float at = scroll.ScrollOffset().y;
    float max = 0;
    if (std::optional<gui::Rect> view = scroll.Bounds()) max = std::max(0.f, content_h - view->h);
    tween = {.from = at,
             .to = std::clamp(at + static_cast<float>(s.preview_scroll), 0.f, max),
             .start_ms = now,
             .active = true};
  }
  if (!tween.active) return;
  const float p =
      std::clamp(static_cast<float>(now - tween.start_ms) / kScrollAnimationMs, 0.f, 1.f);
  const float y = tween.from + (tween.to - tween.from) * gui::kEaseOut.Eval(p);
  scroll.ScrollTo({scroll.ScrollOffset().x, y});
  if (p < 1) {
    ui.RequestFrame();
  } else {
    tween.active = false;
  }
}

void Menu(gui::Ui& ui, const desktopkit::Kit& kit, PanelState& s, float z) {
  std::vector<PanelAction> list = Actions(s);
  gui::El menu = ui.Column("sat-menu");
  menu.Padding(6).Gap(2).Shrink(0);
  menu.Children([&] {
    for (size_t i = 0; i < list.size(); ++i) {
      const PanelAction& a = list[i];
      const bool current = static_cast<int>(i) == s.cursor;
      gui::El b = ui.Button(gui::Key::Item(a.id));
      b.Direction(gui::Direction::kRow).Height(30).Padding(0, 10).Radius(7).Gap(8);
      b.AlignItems(gui::Align::kCenter).Focusable(false);
      b.Disabled(!a.enabled).Opacity(a.enabled ? 1.f : 0.45f);
      if (current) b.Background(kit.Color("accent-500"));
      b.Children([&] {
        gui::El label = ui.Text(Tr(s, a.label)).FontSize(13 * z).Grow(1).SingleLine();
        if (current) label.TextColor(gui::Color::Rgb(0xffffff));
        if (!a.shortcut.empty()) Keycap(ui, kit, a.shortcut);
      });
      if (b.Clicked() && a.enabled) {
        RunAction(s, a.id);
        break;
      }
    }
  });
}

void Header(gui::Ui& ui, const desktopkit::Kit& kit, PanelState& s, const PanelEntry& e, float z) {
  const gui::Color muted = kit.Color("text-secondary");
  if (!e.source_app_name.empty()) {
    gui::El row = ui.Row("sat-app-header");
    row.Padding({12, 16, 8, 16}).Gap(6).AlignItems(gui::Align::kCenter).Shrink(0);
    row.Children([&] {
      ui.Text(e.source_app_name, "sat-app-name")
          .FontSize(11.5f * z)
          .FontWeight(600)
          .SingleLine()
          .MinWidth(0);
      ui.Text("· " + Tr(s, e.kind) + " · " + e.age + " · " + e.source, "sat-meta")
          .FontSize(11 * z)
          .SingleLine()
          .Shrink(0)
          .TextColor(muted);
    });
    return;
  }
  ui.Text(Tr(s, e.kind) + " · " + e.age + Tr(s, " · 来自 ") + e.source, "sat-meta")
      .FontSize(11 * z)
      .Padding({12, 16, 8, 16})
      .Shrink(0)
      .TextColor(muted);
}

// content_h: the preview's height in the last layout.
void Preview(gui::Ui& ui, const desktopkit::Kit& kit, PanelState& s, const PanelEntry& e, float z,
             float& content_h) {
  gui::El column = ui.Column("sat-preview");
  if (std::optional<gui::Rect> b = column.Bounds()) content_h = b->h;
  column.Padding({4, 16, 16, 16}).Gap(8);
  column.Children([&] {
    if (!e.preview_error.empty()) {
      ui.Text(Tr(s, e.preview_error)).FontSize(12 * z).TextColor(kit.Color("text-error-primary"));
    }
    if (e.kind == "文件") {
      size_t start = 0;
      int line_no = 0;
      while (true) {
        size_t end = e.text.find('\n', start);
        std::string line = e.text.substr(start, end == std::string::npos ? end : end - start);
        gui::El row = ui.Row(gui::Key::Item("sat-file-" + std::to_string(line_no++)));
        row.Gap(8).AlignItems(gui::Align::kCenter);
        row.Children([&] {
          kit.Icon(ui, "file", 24).Shrink(0);
          ui.Text(line).FontSize(13 * z).Grow(1).MinWidth(0);
        });
        if (end == std::string::npos) break;
        start = end + 1;
      }
      return;
    }
    const std::string& text = e.text.empty() ? e.title : e.text;
    const gui::RichSpan spans[] = {{.text = text}};
    gui::El body = ui.SelectableText(spans, {}, "sat-text");
    if (e.kind == "代码") {
      body.FontFamily("monospace").FontSize(12 * z);
    } else {
      body.FontSize(14 * z);
    }
  });
}

}  // namespace

void SatelliteView(gui::Ui& ui, const desktopkit::Kit& kit, PanelState& s, float shadow_margin) {
  s.satellite_invalidate = [&ui] { ui.RequestFrame(); };
  // The satellite's own measurer while it draws, put back on every way out.
  TextMeasureFn previous = std::exchange(
      s.measure_text, [&ui](std::string_view text, const gui::TextStyle& style, float width) {
        return ui.MeasureText(text, style, width);
      });
  base::Defer restore([&] { s.measure_text = std::move(previous); });
  kit.Apply(ui);
  const float z = TextScale(s);
  const PanelEntry* e = PreviewEntry(s);
  FlyoutRoot(ui, kit, shadow_margin, [&] {
    const bool menu = !s.menu.empty();
    if (!menu && InMultiSelect(s)) {
      MultiSatelliteView(ui, kit, s);
      return;
    }
    if (!menu && e == nullptr) return;
    if (!menu && HasImagePreview(s, *e)) {
      ImagePreview(ui, kit, s, *e);
      // Ready once the picture is there, or known not to come.
      if (s.telemetry && (ImageBitmap(s, *e) || !e->preview_error.empty())) {
        s.telemetry->OnPreviewReady(e->id);
      }
      return;
    }
    if (menu) {
      ui.Text(Tr(s, "操作"))
          .FontSize(11 * z)
          .Padding(12)
          .Shrink(0)
          .TextColor(kit.Color("text-secondary"));
    } else {
      Header(ui, kit, s, *e, z);
    }
    // A fresh container per menu and entry: each starts at its top.
    gui::El scroll =
        ui.Scroll(gui::Key::Item("satellite-scroll-" + s.menu + "-" + (e ? e->id : "menu")),
                  /*keys=*/false);
    scroll.Grow(1).MinHeight(0);
    float content_h = 0;
    scroll.Children([&] {
      if (menu) {
        Menu(ui, kit, s, z);
      } else {
        Preview(ui, kit, s, *e, z, content_h);
      }
    });
    if (!menu) AnimatePreviewScroll(ui, scroll, s, content_h);
    s.preview_scroll = 0;
    if (menu) {
      ui.Text(Tr(s, "↑↓ 选择 · ⏎ 执行 · esc 返回"))
          .FontSize(11 * z)
          .Padding(10, 12)
          .Shrink(0)
          .TextColor(kit.Color("text-secondary"));
    } else if (s.telemetry) {
      s.telemetry->OnPreviewReady(e->id);
    }
  });
  if (s.visible && SatelliteWanted(s) && s.on_update) {
    auto [width, height] = SatelliteSize(s);
    if (width != s.satellite_width || height != s.satellite_height) s.on_update();
  }
}

}  // namespace zuvi::desktopui::quickpanel
