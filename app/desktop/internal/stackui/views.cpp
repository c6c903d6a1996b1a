#include "app/desktop/internal/stackui/views.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

#include "app/desktop/internal/cue/pill.h"
#include "app/desktop/internal/i18n/i18n.h"
#include "base/text.h"
#include "gui/image.h"
#include "gui/painter.h"

namespace zuvi::stackui {

namespace {

using stackhelper::Snapshot;

gui::Color Rgba(uint32_t rgb, uint8_t a) {
  gui::Color c = gui::Color::Rgb(rgb);
  c.a = a;
  return c;
}

std::string Svg(std::string_view body, std::string_view width, bool round_joins) {
  return std::string(
             "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\" width=\"24\" "
             "height=\"24\" fill=\"none\" stroke=\"#000\" stroke-linecap=\"round\"") +
         (round_joins ? " stroke-linejoin=\"round\"" : "") + " stroke-width=\"" +
         std::string(width) + "\">" + std::string(body) + "</svg>";
}

std::shared_ptr<const gui::Image> StackIcon(std::string_view name) {
  static std::mutex mu;
  static auto* const icons = [] {
    const std::map<std::string, std::string> sources = {
        {"prev", Svg("<polyline points=\"15,18 9,12 15,6\"/>", "2.1", true)},
        {"next", Svg("<polyline points=\"9,18 15,12 9,6\"/>", "2.1", true)},
        {"paste", Svg("<rect x=\"8\" y=\"2\" width=\"8\" height=\"4\" rx=\"1\"/>"
                      "<path d=\"M16 4h2a2 2 0 0 1 2 2v14a2 2 0 0 1-2 2H6a2 2 0 0 1-2-2V6"
                      "a2 2 0 0 1 2-2h2\"/>",
                      "2", true)},
        {"check", Svg("<polyline points=\"20,6 9,17 4,12\"/>", "2.4", true)},
        {"close", Svg("<path d=\"M18 6L6 18\"/><path d=\"M6 6l12 12\"/>", "2.2", false)},
    };
    auto* out = new std::map<std::string, std::shared_ptr<const gui::Image>, std::less<>>();
    for (const auto& [key, svg] : sources) {
      base::Result<std::shared_ptr<const gui::Image>> image = gui::Image::FromSvg(svg, true);
      if (image) (*out)[key] = *image;
    }
    return out;
  }();
  std::lock_guard lock(mu);
  auto it = icons->find(name);
  return it == icons->end() ? nullptr : it->second;
}

void Icon(gui::Ui& ui, std::string_view name, float size, const std::string& key,
          gui::Color color) {
  ui.Image(StackIcon(name), gui::Key(key))
      .Size(size, size)
      .Shrink(0)
      .TextColor(color)
      .AccessibilityHidden();
}

// The inputs every element builder shares.
struct Frame {
  gui::Ui& ui;
  const cue::Palette& cue;
  const StackPalette& p;
  std::string_view lang;
  const ViewProps& props;
  std::string T(std::string_view key) const { return std::string(i18n::Translate(lang, key)); }
  const Snapshot& s() const { return props.snapshot; }
  size_t count() const { return s().Items.size(); }
  size_t cursor() const {
    if (count() == 0) return 0;
    return static_cast<size_t>(std::clamp<int64_t>(s().Index, 0, int64_t(count()) - 1));
  }
  // An item without a text of its own (a folder, a picture, rich text with no plain text) is
  // titled by the service's fixed text of what it is, a catalogue source text; a title the user
  // copied is shown as it is.
  std::string TitleAt(size_t i) const {
    const stackhelper::Entry& e = s().Items[i];
    std::string title = e.Title;
    if (e.Kind == "directory" || e.Kind == "directory_reference") {
      title = T(e.Title);
    } else if (e.Kind == "image" && e.Title == "图片") {
      title = i18n::TranslateIn(lang, "item", e.Title);
    } else if (e.Kind != "files" && e.Title == "富文本") {  // a text held only as markup
      title = T(e.Title);
    }
    return SingleLinePreview(title);
  }
  bool Completed() const { return s().LastEvent == stackhelper::kEventCompleted && !s().Active; }
};

void PerchedCat(gui::Ui& ui, const CatFrame& cat) {
  const bool dark = ui.theme().dark;
  ui.Row("pixel-cat")
      .Size(40, 24)
      .Shrink(0)
      .PassThrough()
      .AccessibilityHidden()
      .Paint([cat, dark](gui::Painter& painter, gui::Size) {
        DrawPixelCat(painter, cat, dark, 0, 0, 2);
      });
}

void Call(const std::function<void()>& fn) {
  if (fn) fn();
}

// ---- cursor stack ----

void DoneCard(const Frame& f) {
  f.ui.Column("stack-done-card")
      .Width(264)
      .Padding(gui::Insets{12, 14, 12, 14})
      .Radius(12)
      .Background(f.p.card_bg)
      .Border(1, f.cue.accent500)
      .Gap(4)
      .AlignItems(gui::Align::kCenter)
      .Children([&] {
        f.ui.Text(f.T("顺序粘贴已完成"), "stack-done-text")
            .FontSize(12.5f)
            .FontWeight(600)
            .TextColor(f.cue.text_primary);
      });
}

void Notice(const Frame& f, const std::string& text, const std::string& key, gui::Color fg,
            gui::Color bg) {
  f.ui.Text(text, gui::Key(key))
      .FontSize(10.5f)
      .TextColor(fg)
      .Background(bg)
      .Radius(5)
      .Padding(gui::Insets{2, 6, 2, 6})
      .Width(gui::Pct(100))
      .SingleLine();
}

void Deck(const Frame& f) {
  const size_t n = f.count();
  f.ui.Box("stack-deck").Size(274, 122).Children([&] {
    auto back = [&](const char* key, float at, float opacity) {
      f.ui.Box(key)
          .Absolute(at, at, {}, {})
          .Size(264, 112)
          .Radius(12)
          .Border(1, f.p.border)
          .Background(f.p.back_card_bg)
          .Opacity(opacity);
    };
    if (n > 2) back("stack-back-2", 10, 0.62f);
    if (n > 1) back("stack-back-1", 5, 0.84f);
    const size_t at = f.cursor();
    f.ui.Column("stack-top-card")
        .Absolute(0, 0, {}, {})
        .Size(264, 112)
        .Radius(12)
        .Border(1, f.p.border)
        .Background(f.p.card_bg)
        .Padding(gui::Insets{10, 12, 10, 12})
        .Gap(5)
        .Children([&] {
          f.ui.Row("stack-top-head")
              .Width(gui::Pct(100))
              .AlignItems(gui::Align::kCenter)
              .Gap(6)
              .Children([&] {
                f.ui.Box("stack-pos-pill")
                    .Padding(gui::Insets{1, 6, 1, 6})
                    .Radius(999)
                    .Background(f.cue.accent_soft)
                    .Children([&] {
                      f.ui.Text(std::to_string(at + 1) + " / " + std::to_string(n), "stack-pos")
                          .FontSize(10.5f)
                          .FontWeight(600)
                          .TextColor(f.cue.accent500);
                    });
                const std::string& kind = f.s().Items[at].Kind;
                if (!kind.empty()) {
                  f.ui.Text(kind, "stack-kind").FontSize(10.5f).TextColor(f.cue.text_secondary);
                }
                f.ui.Box().Grow(1);
                f.ui.Text(PasteShortcutHint(f.s()), "stack-hint")
                    .FontSize(10.5f)
                    .TextColor(f.cue.text_secondary);
              });
          f.ui.Text(f.TitleAt(at), "stack-title")
              .FontSize(12.5f)
              .FontWeight(500)
              .TextColor(f.cue.text_primary)
              .Width(gui::Pct(100))
              .MaxLines(2);
          if (n > 1) {
            f.ui.Text(f.T("下一张：") + f.TitleAt((at + 1) % n), "stack-next")
                .FontSize(11)
                .TextColor(f.cue.text_secondary)
                .Width(gui::Pct(100))
                .SingleLine();
          }
          if (!f.s().Error.empty()) {
            Notice(f, f.s().Error, "stack-error", f.cue.err_fg, f.cue.err_bg);
          } else if (f.s().Full) {
            Notice(f, f.T("队列已满，新复制将不再入栈"), "stack-full", f.p.warn_fg, f.p.warn_bg);
          }
        });
  });
}

void EmptyCard(const Frame& f) {
  const gui::Color dashed = f.p.dashed;
  f.ui.Column("stack-empty-card")
      .Width(264)
      .Padding(gui::Insets{12, 14, 12, 14})
      .Radius(12)
      .Background(f.p.card_bg)
      .Gap(5)
      .Paint([dashed](gui::Painter& painter, gui::Size size) {
        static constexpr float kDash[] = {4, 3};
        painter.AddRoundedRect({0.6f, 0.6f, size.w - 1.2f, size.h - 1.2f}, gui::Corners::All(12));
        painter.Stroke({.width = 1.2f, .color = dashed, .dashes = kDash});
      })
      .Children([&] {
        f.ui.Row("stack-empty-head")
            .Width(gui::Pct(100))
            .AlignItems(gui::Align::kCenter)
            .Gap(6)
            .Children([&] {
              f.ui.Text(f.T("等待复制…"), "stack-empty-title")
                  .FontSize(12.5f)
                  .FontWeight(600)
                  .TextColor(f.cue.text_primary)
                  .Grow(1);
              f.ui.Text("0 / " + std::to_string(std::max<int64_t>(f.s().Capacity, 1)),
                        "stack-empty-count")
                  .FontSize(11)
                  .TextColor(f.cue.text_secondary);
            });
        f.ui.Text(f.T("复制内容将自动按顺序加入待粘队列"), "stack-empty-hint")
            .FontSize(11)
            .TextColor(f.cue.text_secondary)
            .MaxLines(2);
        f.ui.Text(f.T("Esc 退出"), "stack-empty-esc")
            .FontSize(10.5f)
            .TextColor(f.cue.text_secondary);
      });
}

void CursorStack(const Frame& f, const CatFrame& cat) {
  f.ui.Column("stack-cursor-root")
      .Width(gui::Pct(100))
      .Height(gui::Pct(100))
      .Padding(gui::Insets{6, 16, 18, 16})
      .AlignItems(gui::Align::kCenter)
      .Children([&] {
        PerchedCat(f.ui, cat);
        if (f.Completed()) {
          DoneCard(f);
        } else if (f.count() > 0) {
          Deck(f);
        } else {
          EmptyCard(f);
        }
      });
}

// ---- control bar ----

void Separator(const Frame& f, const char* key) {
  f.ui.Box(key)
      .Size(1, 16)
      .Margin(gui::Insets{0, 2, 0, 2})
      .Shrink(0)
      .Background(f.cue.border_strong);
}

gui::El BaseButton(const Frame& f, const std::string& key, const std::string& label) {
  gui::El b = f.ui.Button(gui::Key(key));
  b.AccessibleName(label)
      .KeepsFocus()
      .Shrink(0)
      .AlignItems(gui::Align::kCenter)
      .Justify(gui::Justify::kCenter);
  return b;
}

void RoundIconButton(const Frame& f, const std::string& key, const std::string& label,
                     std::string_view icon, float icon_size, bool enabled,
                     const std::function<void()>& action) {
  gui::El b = BaseButton(f, key, label);
  b.Size(30, 30).Radius(15);
  gui::Color color = f.cue.text_secondary;
  if (!enabled) {
    b.Disabled().Opacity(0.35f);
  } else if (b.Hovered()) {
    b.Background(f.cue.subtle_hover);
    color = f.cue.text_primary;
  }
  if (enabled && b.Pressed()) b.Scale(0.95f, 0.95f);
  b.Children([&] { Icon(f.ui, icon, icon_size, key + "-ico", color); });
  if (enabled && b.Clicked()) Call(action);
}

void PasteButton(const Frame& f) {
  const bool enabled = f.count() > 0;
  gui::El b = BaseButton(f, "bar-paste", f.T("粘贴"));
  b.Height(32)
      .Padding(gui::Insets{0, enabled ? 11.0f : 12.0f, 0, 12})
      .Radius(16)
      .Gap(7)
      .Background(enabled && b.Hovered() ? f.cue.accent600 : f.cue.accent500);
  if (!enabled) {
    b.Disabled().Opacity(0.38f);
  } else if (b.Pressed()) {
    b.Scale(0.98f, 0.98f);
  }
  b.Children([&] {
    Icon(f.ui, "paste", 14, "bar-paste-ico", f.p.white);
    f.ui.Text(f.T("粘贴"), "bar-paste-lbl")
        .FontSize(12.5f)
        .FontWeight(500)
        .TextColor(f.p.white)
        .SingleLine();
    if (enabled) {
      f.ui.Box("bar-paste-keycap")
          .Padding(gui::Insets{2, 6, 2, 6})
          .Radius(999)
          .Background(f.cue.keycap_bg)
          .Border(1, f.cue.keycap_border)
          .Center()
          .Children([&] {
            f.ui.Text(PasteShortcutHint(f.s()), "bar-paste-keycap-txt")
                .FontFamily("monospace")
                .FontSize(10.5f)
                .FontWeight(500)
                .TextColor(f.p.white)
                .SingleLine();
          });
    }
  });
  if (enabled && b.Clicked()) Call(f.props.actions.Paste);
}

void SkipButton(const Frame& f) {
  const bool enabled = f.count() > 0;
  const std::string label = f.T("跳过");
  gui::El b = BaseButton(f, "bar-skip", label);
  b.Height(32).Padding(gui::Insets{0, 10, 0, 10}).Radius(16);
  if (!enabled) {
    b.Disabled().Opacity(0.35f);
  } else {
    if (b.Hovered()) b.Background(f.cue.subtle_hover);
    if (b.Pressed()) b.Scale(0.98f, 0.98f);
  }
  b.Children([&] {
    f.ui.Text(label, "bar-skip-lbl")
        .FontSize(12.5f)
        .FontWeight(400)
        .TextColor(f.cue.text_primary)
        .SingleLine();
  });
  if (enabled && b.Clicked()) Call(f.props.actions.Skip);
}

void ExitButton(const Frame& f) {
  RoundIconButton(f, "bar-exit", f.T("退出"), "close", 12, true, f.props.actions.Exit);
}

void IndexBadge(const Frame& f) {
  gui::Color bg = f.cue.accent_soft, fg = f.cue.accent500;
  if (f.count() == 0) {
    bg = f.cue.subtle_hover;
    fg = f.cue.text_secondary;
  } else if (!f.s().Error.empty()) {
    bg = f.cue.err_bg;
    fg = f.cue.err_fg;
  } else if (f.s().Full) {
    bg = f.p.warn_bg;
    fg = f.p.warn_fg;
  }
  const std::string text =
      f.count() == 0 ? "0" : std::to_string(f.cursor() + 1) + "/" + std::to_string(f.count());
  f.ui.Row("bar-index-badge")
      .MinWidth(30)
      .Height(30)
      .Padding(gui::Insets{0, 6, 0, 6})
      .Radius(15)
      .Center()
      .Shrink(0)
      .Background(bg)
      .Children([&] {
        f.ui.Text(text, "bar-index-txt")
            .FontFamily("monospace")
            .FontSize(10.5f)
            .FontWeight(600)
            .TextColor(fg)
            .SingleLine();
      });
}

void InfoStack(const Frame& f) {
  f.ui.Column("bar-info")
      .Grow(1)
      .MinWidth(0)
      .Height(32)
      .Gap(1)
      .Justify(gui::Justify::kCenter)
      .Children([&] {
        const size_t n = f.count();
        f.ui.Text(n == 0 ? f.T("等待复制…") : f.TitleAt(f.cursor()), "bar-info-1")
            .FontSize(12.5f)
            .FontWeight(500)
            .TextColor(f.cue.text_primary)
            .Width(gui::Pct(100))
            .SingleLine();
        std::string second;
        gui::Color color = f.cue.text_secondary;
        if (n == 0) {
          second = f.T("复制内容将自动按顺序加入待粘队列");
        } else if (!f.s().Error.empty()) {
          second = f.s().Error;
          color = f.cue.err_fg;
        } else if (f.s().Full) {
          second = f.T("队列已满，新复制将不再入栈");
          color = f.p.warn_fg;
        } else if (n == 1) {
          second = f.T("最后一张");
        } else {
          second = f.T("下一张：") + f.TitleAt((f.cursor() + 1) % n);
        }
        f.ui.Text(second, "bar-info-2")
            .FontSize(10.5f)
            .TextColor(color)
            .Width(gui::Pct(100))
            .SingleLine();
      });
}

void ControlBar(const Frame& f, const CatFrame& cat) {
  gui::El pill;
  f.ui.Column("stack-bar-root")
      .Width(gui::Pct(100))
      .Height(gui::Pct(100))
      .Padding(gui::Insets{14, 32, 42, 32})
      .AlignItems(gui::Align::kCenter)
      .Children([&] {
        PerchedCat(f.ui, cat);
        const bool done = f.Completed();
        pill = f.ui.Row("stack-bar-pill");
        pill.Role(gui::Role::kToolbar)
            .AccessibleName(f.T("悬浮模式"))
            .Size(540, 44)
            .Padding(gui::Insets{5, 6, 5, 6})
            .Gap(6)
            .AlignItems(gui::Align::kCenter)
            .Shrink(0)
            .Radius(22)
            .Background(f.cue.cue_bg)
            .Border(1, f.cue.cue_border)
            .Shadow({.x = 0, .y = 1, .color = f.cue.cue_highlight, .inset = true})
            .Shadow(
                {.y = f.cue.shadow_far_y, .blur = f.cue.shadow_far_blur, .color = f.cue.shadow_far})
            .Shadow({.y = f.cue.shadow_near_y,
                     .blur = f.cue.shadow_near_blur,
                     .color = f.cue.shadow_near});
        pill.Children([&] {
          if (done || !f.s().Error.empty()) {
            f.ui.Box("bar-tint")
                .Absolute(0, 0, 0, 0)
                .Radius(22)
                .PassThrough()
                .Background(done ? f.cue.ok_wash : f.cue.err_bg);
          }
          if (done) {
            f.ui.Row("bar-done-badge")
                .Size(30, 30)
                .Radius(15)
                .Background(f.cue.ok_bg)
                .Scale(1.04f, 1.04f)
                .Center()
                .Shrink(0)
                .Children([&] { Icon(f.ui, "check", 15, "bar-done-ico", f.cue.ok_fg); });
            f.ui.Text(f.T("顺序粘贴已完成"), "bar-done-text")
                .FontSize(12.5f)
                .FontWeight(500)
                .TextColor(f.cue.text_primary)
                .Grow(1)
                .SingleLine();
            ExitButton(f);
            return;
          }
          IndexBadge(f);
          InfoStack(f);
          Separator(f, "bar-sep-1");
          if (f.count() > 1) {
            RoundIconButton(f, "bar-prev", f.T("上一张"), "prev", 14, true, f.props.actions.Prev);
            RoundIconButton(f, "bar-next", f.T("下一张"), "next", 14, true, f.props.actions.Next);
          }
          PasteButton(f);
          SkipButton(f);
          Separator(f, "bar-sep-2");
          ExitButton(f);
        });
      });
  if (!f.props.on_bar_layout) return;
  const std::optional<gui::Rect> bounds = pill.Bounds();
  if (bounds && bounds->w > 0 && bounds->h > 0) {
    f.props.on_bar_layout(bounds->x, bounds->y, bounds->w, bounds->h);
  } else {
    f.ui.RequestFrameAfter(1);
  }
}

}  // namespace

StackPalette PaletteFor(bool dark) {
  if (dark) {
    return {Rgba(0x1C1E24, 240), Rgba(0x262931, 214), Rgba(0xFFFFFF, 33), Rgba(0xFFFFFF, 71),
            Rgba(0xF59E0B, 46),  Rgba(0xFBBF24, 255), Rgba(0xFFFFFF, 255)};
  }
  return {Rgba(0xFFFFFF, 245), Rgba(0xF3F4F8, 235), Rgba(0x0F172A, 31), Rgba(0x0F172A, 66),
          Rgba(0xF59E0B, 36),  Rgba(0xB45309, 255), Rgba(0xFFFFFF, 255)};
}

std::string SingleLinePreview(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      out.push_back(' ');
      ++i;
    } else if (c == '\r' || c == '\n' || c == '\t') {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  std::string trimmed(base::TrimSpace(out));
  return trimmed.empty() ? "—" : trimmed;
}

std::string PasteShortcutHint(const Snapshot& s) {
  return s.PasteInterceptActive ? "Ctrl+V" : "Ctrl+Alt+Shift+V";
}

void Render(gui::Ui& ui, DisplayMode mode, const CatFrame& cat, std::string_view language,
            const ViewProps& props) {
  ui.theme().background = gui::Color{};
  const bool dark = ui.theme().dark;
  const cue::Palette cue = cue::PaletteFor(dark);
  const StackPalette p = PaletteFor(dark);
  const Frame f{ui, cue, p, language, props};
  if (mode == DisplayMode::kControlBar) {
    ControlBar(f, cat);
  } else {
    CursorStack(f, cat);
  }
}

}  // namespace zuvi::stackui
