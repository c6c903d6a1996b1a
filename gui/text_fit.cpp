#include "gui/text_fit.h"

namespace zuvi::gui {
namespace {

// Half a pixel of slack: layout rounds the sizes it measured.
constexpr float kSlack = 0.5f;

bool Visible(const Tree& tree, const Node& n) {
  const Rect& root = tree.at(0).geo.window;
  const Rect& r = n.geo.window;
  if (n.geo.opacity <= 0 || r.w <= 0 || r.h <= 0) return false;
  if (n.geo.clip.w <= 0 || n.geo.clip.h <= 0) return false;
  return r.x < root.x + root.w && r.y < root.y + root.h && r.x + r.w > root.x && r.y + r.h > root.y;
}

}  // namespace

std::vector<CutText> CutTexts(const Tree& tree, TextMeasurer& measurer) {
  std::vector<CutText> out;
  if (tree.size() == 0) return out;
  for (const Node& n : tree.nodes()) {
    if (n.kind != NodeKind::kText || (n.flags & kFlagFocusable) != 0) continue;
    const std::string_view text = tree.Text(n);
    if (text.empty() || !Visible(tree, n)) continue;
    const float room =
        n.geo.w - n.layout.padding.left - n.layout.padding.right - 2 * n.border_width;
    const bool one_line = (n.flags & kFlagSingleLine) != 0 || n.text.max_lines == 1;
    if (one_line) {
      const float needed = measurer.Measure(tree, n, -1).width;
      if (needed > room + kSlack) out.push_back({std::string(text), needed, room});
      continue;
    }
    // The whole text wrapped at the box's width, without the node's line limit.
    Node unlimited = n;
    unlimited.text.max_lines = 0;
    const TextMetrics wrapped = measurer.Measure(tree, unlimited, room);
    if (wrapped.width > room + kSlack) {
      out.push_back({std::string(text), wrapped.width, room});
    } else if (n.text.max_lines > 0 && wrapped.lines > n.text.max_lines) {
      out.push_back({std::string(text), float(wrapped.lines), float(n.text.max_lines)});
    }
  }
  return out;
}

std::vector<ShownText> ShownTexts(const Tree& tree, TextEngine& engine) {
  std::vector<ShownText> out;
  if (tree.size() == 0) return out;
  for (const Node& n : tree.nodes()) {
    if (n.kind != NodeKind::kText || (n.flags & kFlagFocusable) != 0) continue;
    const std::string_view text = tree.Text(n);
    if (text.empty() || !Visible(tree, n)) continue;
    const auto [first, end] = engine.ShownBytes(tree, n);
    out.push_back({std::string(text), std::string(text.substr(first, end - first)), n.geo.window});
  }
  return out;
}

}  // namespace zuvi::gui
