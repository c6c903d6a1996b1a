// The binding grammar: Normalize, Physical, Accelerator, Overlap and Validate.
#include <array>
#include <string>
#include <vector>

#include "base/text.h"
#include "internal/desktopkeys/desktopkeys.h"

namespace zuvi::desktopkeys {
namespace {

struct Punct {
  std::string_view written;
  std::string_view name;
};
constexpr std::array<Punct, 11> kPunct = {{{"-", "minus"},
                                           {"=", "equal"},
                                           {",", "comma"},
                                           {".", "period"},
                                           {"/", "slash"},
                                           {";", "semicolon"},
                                           {"'", "quote"},
                                           {"[", "bracketleft"},
                                           {"]", "bracketright"},
                                           {"\\", "backslash"},
                                           {"`", "backquote"}}};

constexpr std::array<std::string_view, 38> kKeyNames = {
    "enter",     "escape",      "backspace",    "tab",       "space",     "delete",     "insert",
    "home",      "end",         "pageup",       "pagedown",  "arrowleft", "arrowright", "arrowup",
    "arrowdown", "minus",       "equal",        "comma",     "period",    "slash",      "semicolon",
    "quote",     "bracketleft", "bracketright", "backslash", "backquote", "f1",         "f2",
    "f3",        "f4",          "f5",           "f6",        "f7",        "f8",         "f9",
    "f10",       "f11",         "f12"};

// Canonical modifiers in their fixed order.
constexpr std::array<std::string_view, 5> kModOrder = {"ctrl", "alt", "shift", "super", "mod"};

struct ModName {
  std::string_view written;
  size_t canonical;  // index into kModOrder
};
constexpr std::array<ModName, 13> kModNames = {{{"ctrl", 0},
                                                {"control", 0},
                                                {"alt", 1},
                                                {"option", 1},
                                                {"shift", 2},
                                                {"super", 3},
                                                {"meta", 3},
                                                {"command", 3},
                                                {"cmd", 3},
                                                {"win", 3},
                                                {"mod", 4},
                                                {"cmdorctrl", 4},
                                                {"commandorcontrol", 4}}};

bool IsAsciiSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::vector<std::string_view> Fields(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && IsAsciiSpace(s[i])) ++i;
    size_t j = i;
    while (j < s.size() && !IsAsciiSpace(s[j])) ++j;
    if (j > i) out.push_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

std::vector<std::string_view> SplitPlus(std::string_view s) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    size_t p = s.find('+', start);
    if (p == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, p - start));
    start = p + 1;
  }
}

bool ValidKey(std::string_view key) {
  if (key.size() == 1) {
    const char c = key[0];
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  }
  for (std::string_view n : kKeyNames) {
    if (n == key) return true;
  }
  return false;
}

// One lower-cased combination in canonical form.
base::Result<std::string> NormalizeCombination(std::string_view combo) {
  const std::vector<std::string_view> parts = SplitPlus(combo);
  std::string_view key = parts.back();
  for (const Punct& p : kPunct) {
    if (p.written == key) {
      key = p.name;
      break;
    }
  }
  if (!ValidKey(key)) return base::Err("unsupported shortcut key " + base::Quote(key));
  std::array<bool, kModOrder.size()> present{};
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    const ModName* found = nullptr;
    for (const ModName& m : kModNames) {
      if (m.written == parts[i]) {
        found = &m;
        break;
      }
    }
    if (found == nullptr) {
      return base::Err("unsupported shortcut modifier " + base::Quote(parts[i]));
    }
    if (present[found->canonical]) {
      return base::Err("repeated shortcut modifier " + base::Quote(kModOrder[found->canonical]));
    }
    present[found->canonical] = true;
  }
  std::string out;
  for (size_t i = 0; i < kModOrder.size(); ++i) {
    if (!present[i]) continue;
    out += kModOrder[i];
    out += '+';
  }
  out += key;
  return out;
}

bool HasCombination(const std::vector<std::string_view>& combos, std::string_view c) {
  for (std::string_view x : combos) {
    if (x == c) return true;
  }
  return false;
}

bool StartsWithStroke(std::string_view keys, std::string_view first) {
  return keys.size() > first.size() && keys.substr(0, first.size()) == first &&
         keys[first.size()] == ' ';
}

}  // namespace

base::Result<std::string> Normalize(std::string_view binding) {
  const std::string lower = base::AsciiLower(binding);
  const std::vector<std::string_view> combos = Fields(lower);
  if (combos.empty() || combos.size() > 2) {
    return base::Err("shortcut requires one or two key combinations");
  }
  std::string out;
  for (std::string_view combo : combos) {
    ZUVI_ASSIGN_OR_RETURN(std::string c, NormalizeCombination(combo));
    if (!out.empty()) out += ' ';
    out += c;
  }
  return out;
}

std::string Physical(std::string_view canonical) {
  std::string out;
  bool first = true;
  for (std::string_view combo : Fields(canonical)) {
    std::vector<std::string_view> parts = SplitPlus(combo);
    std::string rebuilt;
    for (size_t i = 0; i < parts.size(); ++i) {
      if (i > 0) rebuilt += '+';
      rebuilt += (i + 1 < parts.size() && parts[i] == "mod") ? std::string_view("ctrl") : parts[i];
    }
    if (!first) out += ' ';
    first = false;
    // The canonical form is lower case already; a combination that now repeats ctrl drops out.
    if (auto c = NormalizeCombination(rebuilt)) out += *c;
  }
  return out;
}

std::string Accelerator(std::string_view combination) {
  const size_t plus = combination.rfind('+');
  const std::string_view prefix =
      plus == std::string_view::npos ? std::string_view() : combination.substr(0, plus + 1);
  std::string_view key =
      plus == std::string_view::npos ? combination : combination.substr(plus + 1);
  for (const Punct& p : kPunct) {
    if (p.name == key) {
      key = p.written;
      break;
    }
  }
  if (key.size() >= 5 && key.substr(0, 5) == "arrow") key.remove_prefix(5);
  return std::string(prefix) + std::string(key);
}

bool Overlap(std::string_view scope_a, std::string_view keys_a, std::string_view scope_b,
             std::string_view keys_b) {
  if (scope_a != scope_b && (scope_a == kScopeGlobal || scope_b == kScopeGlobal)) {
    const std::vector<std::string_view> b = Fields(keys_b);
    for (std::string_view c : Fields(keys_a)) {
      if (HasCombination(b, c)) return true;
    }
    return false;
  }
  if ((scope_a == kScopePanel) != (scope_b == kScopePanel)) return false;
  if ((scope_a == kScopeStack) != (scope_b == kScopeStack)) return false;
  return keys_a == keys_b || StartsWithStroke(keys_a, keys_b) || StartsWithStroke(keys_b, keys_a);
}

base::Status Validate(const Overrides& overrides, std::string_view quick_panel,
                      std::span<const Action> table) {
  for (const auto& [id, bindings] : overrides) {
    if (FindAction(id, table) == nullptr || bindings.size() > kMaxBindingsPerAction) {
      return base::Err("unsupported shortcut action or too many bindings for " + base::Quote(id));
    }
    for (const std::string& b : bindings) {
      if (auto n = Normalize(b); !n) return base::Err(base::Wrap(std::move(n).error(), id));
    }
  }
  struct Collected {
    std::string_view scope;
    std::string keys;
    std::string_view id;
  };
  std::vector<Collected> collected;
  for (const Action& action : table) {
    for (const std::string& binding : EffectiveBindings(action, overrides, quick_panel)) {
      auto canonical = Normalize(binding);
      std::string keys = canonical ? Physical(*canonical) : std::string();
      if (keys.empty() || keys.front() == ' ' || keys.back() == ' ' ||
          keys.find("  ") != std::string::npos) {
        return base::Err("repeated platform modifier for " + action.id);
      }
      for (const Collected& c : collected) {
        if (c.id == action.id) continue;
        if (Overlap(action.scope, keys, c.scope, c.keys)) {
          return base::Err("shortcut " + base::Quote(binding) + " conflicts with " +
                           std::string(c.id));
        }
      }
      collected.push_back({action.scope, std::move(keys), action.id});
    }
  }
  return {};
}

}  // namespace zuvi::desktopkeys
