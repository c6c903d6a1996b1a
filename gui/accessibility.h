// The accessible tree of a finished frame: the elements that have a role, a name or a state (and
// the texts outside them), nested as they are built, with their names worked out. Hidden
// subtrees (El::AccessibilityHidden, leaving presence replays) are left out; an element without
// a role passes its accessible children to its nearest accessible ancestor. Hosts and tests read
// it (HeadlessHost::Accessibility); no platform bridge consumes it yet.
//
// Names: the element's own AccessibleName, else the name of the element it is labelled by, else,
// for roles named by their content (buttons, checkboxes, options, menu items, tabs, headings,
// tooltips, links), its descendants' texts joined with spaces. The content of such elements, and
// of text fields, sliders, images and progress bars, is folded into them and not listed.
//
// Thread safety: a plain value; built on the UI thread from its tree.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "gui/access.h"
#include "gui/tree.h"

namespace zuvi::gui {

struct AccessibleNode {
  ElementId id;
  std::string key;  // the element's literal key or item ID (empty for positional keys)
  Role role = Role::kNone;
  std::string name;
  std::string description;
  std::string value_text;
  int level = 0;
  bool has_value = false;
  float value = 0, min = 0, max = 0;
  uint16_t states = 0;
  uint16_t defined = 0;
  bool disabled = false;  // the element or an ancestor is disabled
  bool focusable = false;
  bool focused = false;
  AccessRelations relations;
  uint32_t parent = kNoNode;  // index in AccessibleTree::nodes
  std::vector<uint32_t> children;

  bool Has(AccessState s) const { return (defined & s) != 0; }
  bool Is(AccessState s) const { return (states & s) != 0; }
};

struct AccessibleTree {
  std::vector<AccessibleNode> nodes;  // nodes[0] is the window's root

  // The first node (in build order) with the literal key, or nullptr.
  const AccessibleNode* FindKey(std::string_view key) const;
  const AccessibleNode* Find(ElementId id) const;
  // The first node with the role and name, or nullptr.
  const AccessibleNode* FindNamed(Role role, std::string_view name) const;
  // One line per node, indented by depth: role "name" [states] (for test failures and debugging).
  std::string Dump() const;
};

AccessibleTree BuildAccessibleTree(const Tree& tree, ElementId focused);

std::string_view RoleName(Role role);

}  // namespace zuvi::gui
