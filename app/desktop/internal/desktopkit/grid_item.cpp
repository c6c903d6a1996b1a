#include "app/desktop/internal/desktopkit/grid_item.h"

#include <cmath>

#include "app/desktop/internal/desktopkit/easing.h"
#include "base/http_url.h"
#include "base/text.h"
#include "gui/hasher.h"
#include "gui/painter.h"

namespace zuvi::desktopkit {
namespace {


}  // namespace

std::pair<gui::Color, gui::Color> GridKindTint(const Kit& kit, ContentKind kind) {
  switch (kind) {
    case KindCode:
    case KindFolder:
      return TagTint(kit, "purple");
    case KindImage:
      return TagTint(kit, "green");
    case KindFile:
      return TagTint(kit, "orange");
    default:
      return {kit.Color("background-tertiary-default"), kit.Color("text-secondary")};
  }
}

std::pair<gui::Color, gui::Color> GridHeaderKindTint(const Kit& kit, const GridItem& item) {
  if (item.VideoPreview) return TagTint(kit, "purple");
  if (LinkLike(item)) return TagTint(kit, "blue");
  return GridKindTint(kit, item.Kind);
}

IconName GridKindIcon(ContentKind kind) {
  switch (kind) {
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

gui::Color CompositeOver(gui::Color top, gui::Color under) {
  const float a = top.a / 255.0f;
  auto mix = [a](uint8_t t, uint8_t u) { return uint8_t(std::lround(t * a + u * (1 - a))); };
  return gui::Color{mix(top.r, under.r), mix(top.g, under.g), mix(top.b, under.b), under.a};
}

gui::El DrawPlayGlyph(gui::Ui& ui, float size, gui::Color color, gui::Key key) {
  gui::El box = ui.Box(key);
  box.Size(size, size)
      .Shrink(0)
      .AccessibilityHidden()
      .Paint(
          [color](gui::Painter& p, gui::Size s) {
            p.MoveTo(0.24f * s.w, 0.14f * s.h)
                .LineTo(0.86f * s.w, 0.5f * s.h)
                .LineTo(0.24f * s.w, 0.86f * s.h);
            p.Close();
            p.Fill(color);
          },
          gui::PaintKey(color));
  return box;
}

void SourceMeta(const Kit& kit, gui::Ui& ui, const ImageSource& icon, const std::string& text,
                float font_size) {
  if (text.empty()) {
    ui.Box("spacer").Grow(1);
    return;
  }
  if (icon) {
    ui.Image(icon, "source-icon")
        .Size(14, 14)
        .Shrink(0)
        .ImageFit(gui::ImageFit::kContain)
        .AccessibilityHidden();
  }
  ui.Text(text, "meta")
      .FontSize(font_size)
      .TextColor(kit.Color("text-tertiary"))
      .SingleLine()
      .Grow(1)
      .MinWidth(0);
}

void TagChips(const Kit& kit, gui::Ui& ui, std::span<const GridTag> tags, const TagChipLook& look) {
  if (tags.empty()) return;
  ui.Row("tags").Gap(4).AlignItems(gui::Align::kCenter).Shrink(0).Children([&] {
    for (size_t i = 0; i < tags.size() && i < 2; ++i) {
      gui::El chip = ui.Row(gui::Key::Index(int64_t(i)));
      chip.Height(look.height)
          .Padding(0, look.padX)
          .Radius(look.radius)
          .Gap(look.gap)
          .AlignItems(gui::Align::kCenter);
      if (look.background.a > 0) chip.Background(look.background);
      chip.Children([&] {
        ui.Box("dot")
            .Size(look.dot, look.dot)
            .Radius(look.dotRadius)
            .Shrink(0)
            .Background(SwatchColor(kit, tags[i].Color))
            .AccessibilityHidden();
        gui::El label = ui.Text(tags[i].Label, "lbl");
        label.FontSize(look.labelSize).FontWeight(500).SingleLine();
        if (look.label.a > 0) label.TextColor(look.label);
      });
    }
  });
}

float ThumbFade(gui::Ui& ui, gui::El& el, std::string_view state_key, std::string_view track,
                std::string_view id, bool has_image) {
  ThumbFadeState& s = el.State<ThumbFadeState>(state_key);
  auto jump = [&](float v) {
    el.State<gui::AnimatedValue>(track).Advance(v, gui::Motion::Tween(0), ui.FrameTime(), true);
  };
  if (s.initialized && s.lastID == id) {
    if (!s.hadImage && has_image) {
      s.hadImage = true;
      jump(0);
    }
  } else {
    s.initialized = true;
    s.lastID.assign(id);
    s.hadImage = has_image;
    jump(1);
  }
  return ui.Animate(el, track, 1, gui::Motion::Tween(140, kEaseOutCubic).NonMotion());
}

std::pair<std::string, std::string> SplitLinkPreview(std::string_view text) {
  const std::string_view t = base::TrimSpace(text);
  std::optional<base::HttpUrlParts> url = base::SplitHttpUrl(t);
  if (!url || url->host.empty()) return {"", std::string(t)};
  // The host view points into t; the authority ends at the first '/', '?' or '#' after it.
  const size_t host_at = size_t(url->host.data() - t.data());
  size_t end = host_at + url->host.size();
  if (end < t.size() && t[end] == ']') ++end;
  if (!url->port.empty()) end = size_t(url->port.data() - t.data()) + url->port.size();
  std::string site(t.substr(host_at, end - host_at));
  if (host_at > 0 && t[host_at - 1] == '[') site.insert(0, "[");
  if (site.starts_with("www.")) site.erase(0, 4);
  std::string_view request = t.substr(end);
  request = request.substr(0, request.find('#'));
  std::string path(request);
  if (path == "/") path.clear();
  return {std::move(site), std::move(path)};
}

std::vector<std::string> NonEmptyLines(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view line = base::TrimSpace(text.substr(start, nl - start));
    if (!line.empty()) out.emplace_back(line);
    start = nl + 1;
  }
  return out;
}

std::string StripLeadingTitle(std::string_view text, std::string_view title) {
  const size_t nl = text.find('\n');
  if (title.empty() || nl == std::string_view::npos) return std::string(text);
  if (base::TrimSpace(text.substr(0, nl)) != title) return std::string(text);
  return std::string(base::TrimSpace(text.substr(nl + 1)));
}

}  // namespace zuvi::desktopkit
