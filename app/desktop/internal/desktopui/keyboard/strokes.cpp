#include "app/desktop/internal/desktopui/keyboard/strokes.h"

#include <array>
#include <utility>

namespace zuvi::desktopui::keyboard {

namespace {

using gui::KeyCode;

struct KeyName {
  std::string_view name;
  KeyCode key;
};

// Exactly the key names the binding grammar accepts: 38 named keys, the letters and the digits.
constexpr std::array<KeyName, 38> kNamedKeys{{
    {"enter", KeyCode::kEnter},
    {"escape", KeyCode::kEscape},
    {"backspace", KeyCode::kBackspace},
    {"tab", KeyCode::kTab},
    {"space", KeyCode::kSpace},
    {"delete", KeyCode::kDelete},
    {"insert", KeyCode::kInsert},
    {"home", KeyCode::kHome},
    {"end", KeyCode::kEnd},
    {"pageup", KeyCode::kPageUp},
    {"pagedown", KeyCode::kPageDown},
    {"arrowleft", KeyCode::kLeft},
    {"arrowright", KeyCode::kRight},
    {"arrowup", KeyCode::kUp},
    {"arrowdown", KeyCode::kDown},
    {"minus", KeyCode::kMinus},
    {"equal", KeyCode::kEqual},
    {"comma", KeyCode::kComma},
    {"period", KeyCode::kPeriod},
    {"slash", KeyCode::kSlash},
    {"semicolon", KeyCode::kSemicolon},
    {"quote", KeyCode::kQuote},
    {"bracketleft", KeyCode::kBracketLeft},
    {"bracketright", KeyCode::kBracketRight},
    {"backslash", KeyCode::kBackslash},
    {"backquote", KeyCode::kBackquote},
    {"f1", KeyCode::kF1},
    {"f2", KeyCode::kF2},
    {"f3", KeyCode::kF3},
    {"f4", KeyCode::kF4},
    {"f5", KeyCode::kF5},
    {"f6", KeyCode::kF6},
    {"f7", KeyCode::kF7},
    {"f8", KeyCode::kF8},
    {"f9", KeyCode::kF9},
    {"f10", KeyCode::kF10},
    {"f11", KeyCode::kF11},
    {"f12", KeyCode::kF12},
}};

constexpr std::string_view kLetters = "abcdefghijklmnopqrstuvwxyz";
constexpr std::string_view kDigits = "0123456789";

uint8_t ModifierOfName(std::string_view name) {
  if (name == "ctrl" || name == "mod") return gui::kModCtrl;
  if (name == "alt") return gui::kModAlt;
  if (name == "shift") return gui::kModShift;
  if (name == "super") return gui::kModSuper;
  return gui::kModNone;
}

// The display of one stroke in accelerator form ("ctrl+shift+=").
std::string DisplayStroke(std::string text) {
  static constexpr std::pair<std::string_view, std::string_view> kReplacements[] = {
      {"ctrl+", "Ctrl+"}, {"alt+", "Alt+"}, {"shift+", "Shift+"}, {"super+", "Super+"}};
  for (const auto& [from, to] : kReplacements) {
    for (size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
      text.replace(at, from.size(), to);
    }
  }
  // A final single letter is raised ("Ctrl+F", "F"); longer names stay ("Ctrl+f1").
  if (!text.empty() && text.back() >= 'a' && text.back() <= 'z' &&
      (text.size() == 1 || text[text.size() - 2] == '+')) {
    text.back() = static_cast<char>(text.back() - 'a' + 'A');
  }
  return text;
}

}  // namespace

KeyCode KeyOfName(std::string_view name) {
  for (const KeyName& k : kNamedKeys) {
    if (k.name == name) return k.key;
  }
  if (name.size() == 1) {
    if (size_t i = kLetters.find(name[0]); i != std::string_view::npos) {
      return static_cast<KeyCode>(static_cast<uint16_t>(KeyCode::kA) + i);
    }
    if (size_t i = kDigits.find(name[0]); i != std::string_view::npos) {
      return static_cast<KeyCode>(static_cast<uint16_t>(KeyCode::k0) + i);
    }
  }
  return KeyCode::kUnknown;
}

std::string_view NameOfKey(KeyCode key) {
  for (const KeyName& k : kNamedKeys) {
    if (k.key == key) return k.name;
  }
  const auto code = static_cast<uint16_t>(key);
  if (code >= static_cast<uint16_t>(KeyCode::kA) && code <= static_cast<uint16_t>(KeyCode::kZ)) {
    return kLetters.substr(code - static_cast<uint16_t>(KeyCode::kA), 1);
  }
  if (code >= static_cast<uint16_t>(KeyCode::k0) && code <= static_cast<uint16_t>(KeyCode::k9)) {
    return kDigits.substr(code - static_cast<uint16_t>(KeyCode::k0), 1);
  }
  return {};
}

Stroke ParseStroke(std::string_view text) {
  Stroke s;
  if (text.empty()) return s;
  size_t start = 0;
  for (;;) {
    const size_t plus = text.find('+', start);
    const std::string_view part =
        text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start);
    if (plus == std::string_view::npos) {
      s.key = KeyOfName(part);
      return s;
    }
    s.mods |= ModifierOfName(part);
    start = plus + 1;
  }
}

std::string RecordStroke(KeyCode key, uint8_t mods) {
  const std::string_view name = NameOfKey(key);
  if (name.empty()) return "";
  std::string out;
  if (mods & gui::kModCtrl) out += "ctrl+";
  if (mods & gui::kModAlt) out += "alt+";
  if (mods & gui::kModShift) out += "shift+";
  if (mods & gui::kModSuper) out += "super+";
  out += name;
  return out;
}

void AppendCommands(const std::vector<std::string>& bindings, const std::function<void()>& run,
                    std::vector<ShortcutCommand>& out) {
  for (const std::string& b : bindings) {
    base::Result<std::string> normal = desktopkeys::Normalize(b);
    if (!normal) continue;
    const size_t space = normal->find(' ');
    ShortcutCommand c;
    c.first = ParseStroke(std::string_view(*normal).substr(0, space));
    if (space != std::string::npos) {
      c.second = ParseStroke(std::string_view(*normal).substr(space + 1));
    }
    c.run = run;
    out.push_back(std::move(c));
  }
}

std::vector<ShortcutCommand> ShortcutCommands(
    const desktopkeys::Overrides& overrides,
    const std::map<std::string, std::function<void()>, std::less<>>& handlers,
    std::span<const desktopkeys::Action> table) {
  std::vector<ShortcutCommand> out;
  for (const desktopkeys::Action& a : table) {
    auto h = handlers.find(a.id);
    if (h == handlers.end() || !h->second) continue;
    auto o = overrides.find(a.id);
    AppendCommands(o != overrides.end() ? o->second : a.defaults, h->second, out);
  }
  return out;
}

bool ShortcutSequence::Take(int64_t now_ms, Stroke stroke,
                            const std::vector<ShortcutCommand>& commands) {
  const Stroke pending = first_;
  const bool in_time = pending.key != gui::KeyCode::kUnknown && now_ms < until_ms_;
  Clear();
  if (in_time) {
    for (const ShortcutCommand& c : commands) {
      if (c.first == pending && c.second == stroke) {
        c.run();
        return true;
      }
    }
  }
  for (const ShortcutCommand& c : commands) {
    if (c.first != stroke) continue;
    if (c.second.key != gui::KeyCode::kUnknown) {
      first_ = stroke;
      until_ms_ = now_ms + kSecondStrokeMs;
    } else {
      c.run();
    }
    return true;
  }
  return false;
}

std::string FormatShortcutBindings(const std::vector<std::string>& bindings) {
  std::string out;
  for (const std::string& b : bindings) {
    if (!out.empty()) out += " / ";
    base::Result<std::string> normal = desktopkeys::Normalize(b);
    if (!normal) {
      out += b;
      continue;
    }
    const std::string physical = desktopkeys::Physical(*normal);
    size_t start = 0;
    bool first = true;
    for (;;) {
      const size_t space = physical.find(' ', start);
      const std::string stroke = physical.substr(start, space - start);
      if (!first) out += " ";
      first = false;
      out += DisplayStroke(desktopkeys::Accelerator(stroke));
      if (space == std::string::npos) break;
      start = space + 1;
    }
  }
  return out;
}

std::string ShortcutHint(const desktopkeys::Overrides& overrides, std::string_view action_id,
                         std::span<const desktopkeys::Action> table) {
  const desktopkeys::Action* a = desktopkeys::FindAction(action_id, table);
  if (a == nullptr) return "";
  auto o = overrides.find(std::string(action_id));
  return FormatShortcutBindings(o != overrides.end() ? o->second : a->defaults);
}

}  // namespace zuvi::desktopui::keyboard
