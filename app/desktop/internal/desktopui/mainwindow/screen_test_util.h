// Test helper: a click on a headless window's accessible element by its role and name.
//
//   ASSERT_TRUE(ClickNamed(host, gui::Role::kButton, "设置"));
#pragma once

#include <optional>
#include <string_view>

#include "gui/headless_host.h"

namespace zuvi::desktopui::mainwindow {

// The first accessible node with the role whose name is name (or starts with it, with prefix),
// clicked at its centre; false when there is none.
inline bool ClickNamed(gui::HeadlessHost& host, gui::Role role, std::string_view name,
                       bool prefix = false) {
  gui::AccessibleTree tree = host.Accessibility();
  const gui::AccessibleNode* n = nullptr;
  for (const gui::AccessibleNode& node : tree.nodes) {
    if (node.role == role && (prefix ? node.name.starts_with(name) : node.name == name)) {
      n = &node;
      break;
    }
  }
  if (n == nullptr) return false;
  std::optional<gui::Rect> r = host.ui().BoundsOf(n->id);
  if (!r) return false;
  host.Click({r->x + r->w / 2, r->y + r->h / 2});
  return true;
}

}  // namespace zuvi::desktopui::mainwindow
