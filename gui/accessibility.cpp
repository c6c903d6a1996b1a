// El's accessibility setters and the accessible tree of a finished frame.
#include "gui/accessibility.h"

#include <algorithm>

#include "gui/ui.h"

namespace zuvi::gui {
namespace {

// Roles whose name comes from their content, and roles whose content is theirs alone. List items
// keep their content (a row may hold an image or a button of its own).
bool NamedByContent(Role r) {
  switch (r) {
    case Role::kButton:
    case Role::kToggleButton:
    case Role::kLink:
    case Role::kCheckbox:
    case Role::kSwitch:
    case Role::kRadio:
    case Role::kOption:
    case Role::kMenuItem:
    case Role::kMenuItemCheckbox:
    case Role::kTab:
    case Role::kTooltip:
    case Role::kHeading:
    case Role::kStaticText:
      return true;
    default:
      return false;
  }
}

bool FoldsContent(Role r) {
  return NamedByContent(r) || r == Role::kTextField || r == Role::kSlider || r == Role::kImage ||
         r == Role::kProgressBar || r == Role::kComboBox;
}

void SetText(Tree& t, uint32_t& begin, uint32_t& len, std::string_view s) {
  begin = t.AppendText(s);
  len = uint32_t(s.size());
}

// The texts of the visible-to-accessibility subtree under node, joined with spaces.
void ContentText(const Tree& t, uint32_t node, std::string& out) {
  for (uint32_t c = t.at(node).first_child; c != kNoNode; c = t.at(c).next_sibling) {
    const Node& n = t.at(c);
    if (n.flags & kFlagAccessHidden) continue;
    const AccessRecord* a = t.Access(n);
    std::string_view part;
    if (a && a->name_len) {
      part = t.Arena(a->name_begin, a->name_len);
    } else if (n.kind == NodeKind::kText) {
      part = t.Text(n);
    }
    if (!part.empty()) {
      if (!out.empty()) out += ' ';
      out.append(part);
    } else {
      ContentText(t, c, out);
    }
  }
}

bool Accessible(const Tree& t, const Node& n) {
  if (const AccessRecord* a = t.Access(n)) {
    return a->role != Role::kNone || a->name_len || a->defined || a->has_value;
  }
  return n.kind == NodeKind::kText && n.text_len > 0;
}

struct Builder {
  const Tree& t;
  ElementId focused;
  AccessibleTree out;

  void Visit(uint32_t node, uint32_t parent, bool disabled) {
    const Node& n = t.at(node);
    if (n.flags & kFlagAccessHidden) return;
    disabled = disabled || (n.flags & kFlagDisabled) != 0;
    uint32_t here = parent;
    if (parent == kNoNode || Accessible(t, n)) {
      here = Add(node, parent, disabled);
      if (parent != kNoNode && FoldsContent(out.nodes[here].role)) return;
    }
    for (uint32_t c = n.first_child; c != kNoNode; c = t.at(c).next_sibling) {
      Visit(c, here, disabled);
    }
  }

  uint32_t Add(uint32_t node, uint32_t parent, bool disabled) {
    const Node& n = t.at(node);
    AccessibleNode a;
    a.id = n.id;
    a.key = std::string(t.Key(n));
    a.disabled = disabled;
    a.focusable = (n.flags & kFlagFocusable) != 0;
    a.focused = focused && n.id == focused;
    a.parent = parent;
    if (const AccessRecord* r = t.Access(n)) {
      a.role = r->role;
      a.level = r->level;
      a.states = r->states;
      a.defined = r->defined;
      a.has_value = r->has_value;
      a.value = r->value;
      a.min = r->min;
      a.max = r->max;
      a.relations = r->relations;
      a.name = std::string(t.Arena(r->name_begin, r->name_len));
      a.description = std::string(t.Arena(r->description_begin, r->description_len));
      a.value_text = std::string(t.Arena(r->value_text_begin, r->value_text_len));
    }
    if (n.kind == NodeKind::kText && a.role == Role::kNone) a.role = Role::kStaticText;
    if (a.name.empty()) {
      if (const AccessRecord* r = t.Access(n); r && r->relations.labelled_by) {
        a.name = Labelled(ElementId{r->relations.labelled_by});
      } else if (n.kind == NodeKind::kText) {
        a.name = std::string(t.Text(n));
      } else if (NamedByContent(a.role)) {
        ContentText(t, node, a.name);
      }
    }
    uint32_t idx = uint32_t(out.nodes.size());
    out.nodes.push_back(std::move(a));
    if (parent != kNoNode) out.nodes[parent].children.push_back(idx);
    return idx;
  }

  std::string Labelled(ElementId id) const {
    uint32_t i = t.Find(id);
    if (i == kNoNode) return {};
    const Node& n = t.at(i);
    if (const AccessRecord* r = t.Access(n); r && r->name_len) {
      return std::string(t.Arena(r->name_begin, r->name_len));
    }
    if (n.kind == NodeKind::kText) return std::string(t.Text(n));
    std::string s;
    ContentText(t, i, s);
    return s;
  }
};

}  // namespace

// ---- El setters ----

El& El::Role(gui::Role r) {
  ui_->BuildTree().MutableAccess(node()).role = r;
  return *this;
}

El& El::AccessibleName(std::string_view name) {
  Tree& t = ui_->BuildTree();
  AccessRecord& a = t.MutableAccess(node());
  SetText(t, a.name_begin, a.name_len, name);
  return *this;
}

El& El::AccessibleDescription(std::string_view text) {
  Tree& t = ui_->BuildTree();
  AccessRecord& a = t.MutableAccess(node());
  SetText(t, a.description_begin, a.description_len, text);
  return *this;
}

El& El::AccessibleValue(float value, float min, float max) {
  AccessRecord& a = ui_->BuildTree().MutableAccess(node());
  a.has_value = true;
  a.value = value;
  a.min = min;
  a.max = max;
  return *this;
}

El& El::AccessibleValueText(std::string_view text) {
  Tree& t = ui_->BuildTree();
  AccessRecord& a = t.MutableAccess(node());
  SetText(t, a.value_text_begin, a.value_text_len, text);
  return *this;
}

El& El::AccessibleState(AccessState state, bool on) {
  AccessRecord& a = ui_->BuildTree().MutableAccess(node());
  a.defined |= state;
  if (on) {
    a.states |= state;
  } else {
    a.states &= uint16_t(~state);
  }
  return *this;
}

El& El::HeadingLevel(int level) {
  AccessRecord& a = ui_->BuildTree().MutableAccess(node());
  a.role = gui::Role::kHeading;
  a.level = uint8_t(std::clamp(level, 1, 6));
  return *this;
}

El& El::LabelledBy(ElementId id) {
  ui_->BuildTree().MutableAccess(node()).relations.labelled_by = id.value;
  return *this;
}

El& El::DescribedBy(ElementId id) {
  ui_->BuildTree().MutableAccess(node()).relations.described_by = id.value;
  return *this;
}

El& El::ErrorMessage(ElementId id) {
  ui_->BuildTree().MutableAccess(node()).relations.error_message = id.value;
  return *this;
}

El& El::AccessibilityHidden(bool on) {
  if (on) {
    node().flags |= kFlagAccessHidden;
  } else {
    node().flags &= ~kFlagAccessHidden;
  }
  return *this;
}

// ---- the accessible tree ----

AccessibleTree BuildAccessibleTree(const Tree& tree, ElementId focused) {
  Builder b{tree, focused, {}};
  if (!tree.empty()) b.Visit(0, kNoNode, false);
  return std::move(b.out);
}

const AccessibleNode* AccessibleTree::FindKey(std::string_view key) const {
  for (const AccessibleNode& n : nodes) {
    if (n.key == key) return &n;
  }
  return nullptr;
}

const AccessibleNode* AccessibleTree::Find(ElementId id) const {
  for (const AccessibleNode& n : nodes) {
    if (n.id == id) return &n;
  }
  return nullptr;
}

const AccessibleNode* AccessibleTree::FindNamed(Role role, std::string_view name) const {
  for (const AccessibleNode& n : nodes) {
    if (n.role == role && n.name == name) return &n;
  }
  return nullptr;
}

std::string AccessibleTree::Dump() const {
  static constexpr std::pair<AccessState, std::string_view> kStates[] = {
      {kStateChecked, "checked"},
      {kStateMixed, "mixed"},
      {kStateSelected, "selected"},
      {kStateExpanded, "expanded"},
      {kStateInvalid, "invalid"},
      {kStateBusy, "busy"},
      {kStateRequired, "required"},
      {kStateReadOnly, "readonly"},
      {kStateModal, "modal"},
      {kStateHasPopup, "haspopup"},
      {kStateMultiSelectable, "multiselectable"},
  };
  std::string s;
  auto line = [&](auto& self, uint32_t i, int depth) -> void {
    const AccessibleNode& n = nodes[i];
    s.append(size_t(depth) * 2, ' ');
    s += RoleName(n.role);
    if (!n.name.empty()) s += " \"" + n.name + "\"";
    for (const auto& [bit, word] : kStates) {
      if (n.Has(bit)) s += std::string(" ") + (n.Is(bit) ? "" : "!") + std::string(word);
    }
    if (n.disabled) s += " disabled";
    if (n.has_value) s += " value=" + std::to_string(n.value);
    s += '\n';
    for (uint32_t c : n.children) self(self, c, depth + 1);
  };
  if (!nodes.empty()) line(line, 0, 0);
  return s;
}

std::string_view RoleName(Role role) {
  static constexpr std::string_view kNames[] = {
      "none",        "group",     "button",     "togglebutton", "link",        "checkbox",
      "switch",      "radio",     "slider",     "textfield",    "combobox",    "listbox",
      "option",      "list",      "listitem",   "menu",         "menuitem",    "menuitemcheckbox",
      "tablist",     "tab",       "toolbar",    "dialog",       "alertdialog", "alert",
      "status",      "tooltip",   "heading",    "image",        "region",      "navigation",
      "progressbar", "separator", "statictext", "search",       "radiogroup",
  };
  size_t i = size_t(role);
  return i < std::size(kNames) ? kNames[i] : "unknown";
}

}  // namespace zuvi::gui
