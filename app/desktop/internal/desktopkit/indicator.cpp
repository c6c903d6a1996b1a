#include "app/desktop/internal/desktopkit/indicator.h"

#include <algorithm>
#include <cctype>
#include <numbers>

#include "gui/painter.h"

namespace zuvi::desktopkit {

std::string_view KindLabel(ContentKind k) {
  switch (k) {
    case KindCode:
      return "Code";
    case KindImage:
      return "Image";
    case KindFile:
      return "File";
    case KindFolder:
      return "Folder";
    default:
      return "Text";
  }
}

std::string_view KindIcon(ContentKind k) {
  switch (k) {
    case KindCode:
      return "code";
    case KindImage:
      return "image";
    case KindFile:
      return "file";
    case KindFolder:
      return "folder";
    default:
      return "text";
  }
}

std::pair<gui::Color, gui::Color> TagTint(const Kit& kit, std::string_view c) {
  if (c == "blue") return {kit.Color("status-blue-background"), kit.Color("status-blue-text")};
  if (c == "green" || c == "lime") {
    return {kit.Color("status-lime-background"), kit.Color("status-lime-text")};
  }
  if (c == "orange")
    return {kit.Color("status-orange-background"), kit.Color("status-orange-text")};
  if (c == "purple")
    return {kit.Color("status-purple-background"), kit.Color("status-purple-text")};
  if (auto custom = ParseCustomColor(c))
    return {vadorir::AlphaScaled(*custom, 41.0f / 255.0f), *custom};
  return {kit.Color("background-tertiary-default"), kit.Color("text-secondary")};
}

gui::Color SwatchColor(const Kit& kit, std::string_view c) {
  if (c.empty() || c == "gray") return kit.Color("text-tertiary");
  if (c == "blue") return kit.Color("accent-500");
  if (c == "green" || c == "lime") return kit.Color("notification-success-foreground");
  if (c == "orange") return kit.Color("status-orange-text");
  if (c == "purple") return kit.Color("status-purple-text");
  if (auto custom = ParseCustomColor(c)) return *custom;
  return kit.Color("text-secondary");
}

std::pair<gui::Color, gui::Color> KindColors(const Kit& kit, ContentKind k) {
  switch (k) {
    case KindCode:
      return {kit.Color("accent-950"), kit.Color("text-white")};
    case KindImage:
    case KindFile:
      return TagTint(kit, "orange");
    case KindFolder:
      return TagTint(kit, "purple");
    default:
      return {kit.Color("background-tertiary-default"), kit.Color("text-secondary")};
  }
}

gui::El KindBadge(const Kit& kit, gui::Ui& ui, ContentKind kind, std::string_view label, int style,
                  std::shared_ptr<const gui::Image> image) {
  auto [bg, ink] = KindColors(kit, kind);
  gui::El row = ui.Row();
  row.Center().Background(bg).TextColor(ink).AccessibleName(label);
  if (style == 1) {
    row.Height(22).Padding(0, 9).Radius(11).Gap(4).Shrink(0);
    row.Children([&] {
      kit.Icon(ui, KindIcon(kind), 15, "icon");
      ui.NextKey("label");
      kit.Base()
          .Text(ui, label, "caption-1-bold")
          .FontSize(12)
          .FontWeight(700)
          .TextColor(ink)
          .AccessibilityHidden();
    });
    return row;
  }
  row.Size(40, 32).Radius(6).Clip().Shrink(0);
  if (kind == KindImage) row.Background(kit.Color("text-white"));
  row.Children([&] {
    if (kind == KindImage && image) {
      ui.Image(image, "image").Size(40, 32).ImageFit(gui::ImageFit::kCover);
    } else {
      kit.Icon(ui, KindIcon(kind), 16, "icon");
    }
  });
  return row;
}

gui::El ProgressBar(const Kit& kit, gui::Ui& ui, std::string_view label,
                    std::optional<double> percent) {
  gui::El bar = ui.Box();
  bar.Role(gui::Role::kProgressBar).AccessibleName(label);
  // The strong separator shows on every background of both schemes (the dark tertiary background
  // is the primary one).
  bar.Height(6).Radius(3).Background(kit.Color("separator-border-strong")).Clip();
  gui::Color fill = kit.Color("accent-500");
  if (percent) {
    float f = float(std::clamp(*percent, 0.0, 100.0) / 100.0);
    bar.AccessibleValue(f, 0, 1);
    bar.Children([&] {
      if (f > 0) ui.Box("fill").Width(gui::Pct(f * 100)).Height(6).Radius(3).Background(fill);
    });
  } else {
    // Indeterminate: a third of the track sweeping across.
    float t = ui.ReducedMotion() ? 0.35f : float(ui.FrameTime() % 1400) / 1400.0f;
    if (!ui.ReducedMotion()) ui.RequestFrameAfter(16);
    bar.Paint([t, fill](gui::Painter& p, gui::Size s) {
      // The element's clip holds for its children, not for its own painting: the sweep entering
      // and leaving is cut to the track here.
      float w = s.w / 3, x = -w + t * (s.w + w);
      float left = std::max(x, 0.0f), right = std::min(x + w, s.w);
      if (right <= left) return;
      p.AddRoundedRect(gui::Rect{left, 0, right - left, s.h}, gui::Corners::All(3)).Fill(fill);
    });
  }
  return bar;
}

TagResult Tag(const Kit& kit, gui::Ui& ui, std::string_view label, const TagOptions& o) {
  TagResult out;
  auto [bg, ink] = TagTint(kit, o.Color);
  gui::El row = ui.Row();
  row.Height(22).Padding(gui::Insets{0, o.RemoveLabel.empty() ? 9.0f : 6.0f, 0, 9}).Radius(11);
  row.Gap(4).AlignItems(gui::Align::kCenter).Background(bg).TextColor(ink);
  if (o.Dashed) {
    row.Paint([ink](gui::Painter& p, gui::Size s) {
      static constexpr float kDash[] = {3, 2};
      p.AddRoundedRect(gui::Rect{0.5f, 0.5f, s.w - 1, s.h - 1}, gui::Corners::All(11));
      gui::StrokeStyle st{1, ink};
      st.dashes = kDash;
      p.Stroke(st);
    });
  }
  row.Children([&] {
    auto content = [&] {
      ui.NextKey("label");
      kit.Base().Text(ui, label, "caption-1-bold").FontSize(12).FontWeight(700).TextColor(ink);
      if (!o.Detail.empty()) {
        ui.NextKey("detail");
        kit.Base()
            .Text(ui, o.Detail, "caption-1-regular")
            .FontSize(12)
            .FontWeight(400)
            .TextColor(ink)
            .Opacity(0.8f);
      }
    };
    if (!o.ClickLabel.empty()) {
      gui::El b = ui.Button("content");
      b.Direction(gui::Direction::kRow).Gap(4).Radius(11).AlignItems(gui::Align::kCenter);
      b.AccessibleName(o.ClickLabel);
      b.Children(content);
      out.Clicked = b.Clicked();
    } else {
      ui.Row("content").Gap(4).AlignItems(gui::Align::kCenter).Children(content);
    }
    if (!o.RemoveLabel.empty()) {
      ui.NextKey("remove");
      out.Removed = kit.RemoveButton(ui, o.RemoveLabel).Clicked();
    }
  });
  out.Element = row;
  return out;
}

gui::El Disclosure(const Kit& kit, gui::Ui& ui, std::string_view title, bool* open,
                   const std::function<void()>& content) {
  gui::El col = ui.Column();
  col.Gap(8);
  col.Children([&] {
    gui::El hd = ui.Button("hd");
    if (hd.Clicked() && open != nullptr) *open = !*open;
    bool is_open = open != nullptr && *open;
    hd.Direction(gui::Direction::kRow).Gap(6).Padding(2, 0).Radius(6).AlignSelf(gui::Align::kStart);
    hd.AccessibleName(title).Expanded(is_open);
    hd.AlignItems(gui::Align::kCenter).TextColor(kit.Color("text-secondary"));
    hd.Children([&] {
      kit.Glyph(ui, is_open ? "chevronDown" : "chevronRight", 11);
      ui.NextKey("title");
      kit.Base()
          .Text(ui, title, "body-2-regular")
          .FontSize(13)
          .TextColor(kit.Color("text-secondary"));
    });
    if (is_open)
      ui.Column("body").Children([&] {
        if (content) content();
      });
  });
  return col;
}

gui::El FactList(const Kit& kit, gui::Ui& ui, std::string_view label,
                 const std::vector<Fact>& facts) {
  LayTokens t = kit.LayTok();
  gui::El row = ui.Row();
  row.Wrap().Gap(8).Role(gui::Role::kGroup).AccessibleName(label);
  row.Children([&] {
    for (const Fact& f : facts) {
      gui::El tile = ui.Column(gui::Key::Item(f.ID));
      tile.MinWidth(120).Padding(8, 12).Radius(12).Gap(2).Background(t.Card).Border(1,
                                                                                    t.CardStroke);
      tile.Children([&] {
        ui.NextKey("l");
        kit.Text(ui, f.Label, TextStyle{.Kind = TextCaption, .Tone = TextSecondary});
        ui.NextKey("v");
        kit.Text(
            ui, f.Value,
            TextStyle{.Kind = TextBody2, .Strong = true, .Mono = f.Monospace, .SingleLine = true});
      });
    }
  });
  return row;
}

gui::El ContentUnavailable(const Kit& kit, gui::Ui& ui, IconName icon, std::string_view title,
                           std::string_view description, const std::function<void()>& actions) {
  gui::El col = ui.Column();
  col.Grow(1).Padding(24).Gap(6).Center().Role(gui::Role::kStatus).AccessibleName(title);
  col.Children([&] {
    if (!icon.empty()) {
      gui::El box = ui.Box("icon");
      box.Margin(gui::Insets{0, 0, 8, 0}).TextColor(kit.LayTok().Fg3).AccessibilityHidden();
      box.Children([&] { kit.Icon(ui, icon, 48); });
    }
    ui.NextKey("title");
    kit.Text(ui, title, TextStyle{.Kind = TextTitle, .Strong = true})
        .TextAlign(gui::TextAlign::kCenter);
    if (!description.empty()) {
      ui.Box("desc").MaxWidth(360).Children([&] {
        kit.Text(ui, description, TextStyle{.Kind = TextBody2, .Tone = TextSecondary})
            .TextAlign(gui::TextAlign::kCenter);
      });
    }
    if (actions) {
      gui::El a = ui.Column("actions");
      a.Margin(gui::Insets{14, 0, 0, 0}).Gap(8).MinWidth(280).AlignItems(gui::Align::kStretch);
      a.Children(actions);
    }
  });
  return col;
}

std::string_view CutUtf8(std::string_view text, size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  size_t end = max_bytes;
  // Step back over continuation bytes to the lead byte of the cut character.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::string BadgeText(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
    text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
    text.remove_suffix(1);
  std::string up(text);
  for (char& c : up) {
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  }
  return std::string(CutUtf8(up, 4));
}

}  // namespace zuvi::desktopkit
