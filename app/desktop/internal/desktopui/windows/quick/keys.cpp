#include "app/desktop/internal/desktopui/windows/quick/keys.h"

#include <algorithm>
#include <functional>
#include <string>

#include "app/desktop/internal/desktopui/windows/quick/actions.h"
#include "app/desktop/internal/desktopui/windows/quick/filters.h"
#include "app/desktop/internal/desktopui/windows/quick/live_quick.h"
#include "app/desktop/internal/desktopui/windows/quick/merge.h"
#include "app/desktop/internal/desktopui/windows/quick/multi.h"
#include "app/desktop/internal/desktopui/windows/quick/navigation.h"
#include "app/desktop/internal/quickpanel/controller.h"
#include "internal/desktopkeys/desktopkeys.h"

namespace zuvi::desktopui::quickpanel {
namespace {

using gui::KeyCode;
constexpr uint8_t kNone = gui::kModNone;
constexpr uint8_t kShift = gui::kModShift;
constexpr uint8_t kCtrl = gui::kModCtrl;
constexpr uint8_t kAlt = gui::kModAlt;
constexpr double kPreviewScrollStep = 120;

struct Command {
  Stroke first, second;
  std::function<void(PanelState&)> run;
};

bool Is(const gui::KeyPress& k, KeyCode key, uint8_t mods) {
  return k.key == key && k.mods == mods;
}

bool ImageMode(const PanelState& s) { return s.kind == "图片"; }

std::optional<KeyCode> KeyNamed(std::string_view name) {
  static const std::vector<std::pair<std::string_view, KeyCode>> kNames = {
      {"enter", KeyCode::kEnter},         {"escape", KeyCode::kEscape},
      {"backspace", KeyCode::kBackspace}, {"tab", KeyCode::kTab},
      {"space", KeyCode::kSpace},         {"delete", KeyCode::kDelete},
      {"home", KeyCode::kHome},           {"end", KeyCode::kEnd},
      {"pageup", KeyCode::kPageUp},       {"pagedown", KeyCode::kPageDown},
      {"arrowup", KeyCode::kUp},          {"arrowdown", KeyCode::kDown},
      {"arrowleft", KeyCode::kLeft},      {"arrowright", KeyCode::kRight}};
  for (const auto& [n, k] : kNames) {
    if (n == name) return k;
  }
  if (name.size() == 1 && name[0] >= 'a' && name[0] <= 'z') {
    return static_cast<KeyCode>(static_cast<int>(KeyCode::kA) + (name[0] - 'a'));
  }
  if (name.size() == 1 && name[0] >= '0' && name[0] <= '9') {
    return static_cast<KeyCode>(static_cast<int>(KeyCode::k0) + (name[0] - '0'));
  }
  if (name.size() >= 2 && name[0] == 'f') {
    int n = 0;
    for (char c : name.substr(1)) n = c >= '0' && c <= '9' ? n * 10 + (c - '0') : 99;
    if (n >= 1 && n <= 12) return static_cast<KeyCode>(static_cast<int>(KeyCode::kF1) + n - 1);
  }
  return std::nullopt;
}

std::optional<Stroke> ParseStroke(std::string_view text) {
  Stroke out;
  while (true) {
    size_t plus = text.find('+');
    if (plus == std::string_view::npos) break;
    std::string_view mod = text.substr(0, plus);
    if (mod == "ctrl" || mod == "mod") out.mods |= kCtrl;
    if (mod == "alt") out.mods |= kAlt;
    if (mod == "shift") out.mods |= kShift;
    if (mod == "super") out.mods |= gui::kModSuper;
    text.remove_prefix(plus + 1);
  }
  std::optional<KeyCode> key = KeyNamed(text);
  if (!key) return std::nullopt;
  out.key = *key;
  return out;
}

std::vector<Command> PanelCommands(const PanelState& s, bool menu_only) {
  static const std::vector<std::pair<std::string_view, std::function<void(PanelState&)>>>
      kHandlers = {{"quickPanel.favorite",
                    [](PanelState& p) {
                      if (Active(p) && p.query_due == 0) RunAction(p, "favorite");
                    }},
                   {"quickPanel.favoritesFilter", [](PanelState& p) { ToggleFavoriteFilter(p); }},
                   {"quickPanel.actions", [](PanelState& p) { OpenActions(p); }},
                   {"quickPanel.clear", [](PanelState& p) { Clear(p); }}};
  desktopkeys::Overrides none;
  const desktopkeys::Overrides& overrides =
      s.live ? s.live->view().live->config.config.desktop.shortcuts : none;
  std::vector<Command> out;
  for (const desktopkeys::Action& a : desktopkeys::Actions()) {
    if (menu_only && a.id != "quickPanel.actions") continue;
    auto h =
        std::ranges::find(kHandlers, std::string_view(a.id),
                          &std::pair<std::string_view, std::function<void(PanelState&)>>::first);
    if (h == kHandlers.end()) continue;
    for (const std::string& binding : desktopkeys::EffectiveBindings(a, overrides, "")) {
      std::vector<Stroke> strokes = ParseBinding(binding);
      if (strokes.empty()) continue;
      out.push_back({strokes[0], strokes.size() > 1 ? strokes[1] : Stroke{}, h->second});
    }
  }
  return out;
}

// Two-stroke matching: a waiting first stroke survives exactly one key press.
bool Take(PanelState& s, const gui::KeyPress& k, const std::vector<Command>& commands) {
  Stroke waiting{static_cast<KeyCode>(s.waiting_key), s.waiting_mods};
  bool was_waiting = s.waiting_key != 0 && s.now < s.waiting_until;
  s.waiting_key = 0;
  s.waiting_mods = 0;
  s.waiting_until = 0;
  Stroke pressed{k.key, k.mods};
  if (was_waiting) {
    for (const Command& c : commands) {
      if (c.first == waiting && c.second == pressed) {
        c.run(s);
        return true;
      }
    }
  }
  for (const Command& c : commands) {
    if (c.first != pressed) continue;
    if (c.second.key != KeyCode::kUnknown) {
      s.waiting_key = static_cast<uint16_t>(pressed.key);
      s.waiting_mods = pressed.mods;
      s.waiting_until = s.now + kSecondStrokeMs;
    } else {
      c.run(s);
    }
    return true;
  }
  return false;
}

void RunHighlighted(PanelState& s) {
  std::vector<PanelAction> list = Actions(s);
  if (s.cursor >= 0 && s.cursor < static_cast<int>(list.size()) &&
      list[static_cast<size_t>(s.cursor)].enabled) {
    RunAction(s, list[static_cast<size_t>(s.cursor)].id);
  }
}

void SelectEdge(PanelState& s, bool last) {
  s.list_browsing = true;
  SelectRow(s, last ? static_cast<int>(s.rows.size()) - 1 : 0);
}

void GridMove(PanelState& s, bool right) {
  if (!s.menu.empty() || s.rows.empty()) return;
  s.list_browsing = true;
  int column = s.selected % kGridColumns;
  if (right && column < kGridColumns - 1) SelectRow(s, s.selected + 1);
  if (!right && column > 0) SelectRow(s, s.selected - 1);
}

void EnterFamily(PanelState& s, bool plain, bool keep_open) {
  bool flag = plain || keep_open;
  if (!s.menu.empty() && !flag) {
    RunHighlighted(s);
    return;
  }
  const std::vector<Filter>& offered = Suggestions(s);
  if (!offered.empty() && !flag) {
    int n = static_cast<int>(offered.size());
    bool focused = s.suggest_focused && s.suggest_cursor >= 0 && s.suggest_cursor < n;
    Filter f = offered[focused ? static_cast<size_t>(s.suggest_cursor) : 0];
    Accept(s, f);
    return;
  }
  if (!s.rows.empty() || flag || InMultiSelect(s)) {
    s.menu.clear();
    if (InMultiSelect(s)) {
      if (plain && !keep_open) {
        StartFloatingStack(s);
      } else {
        MergeAndApply(s, true, keep_open);
      }
    } else {
      Restore(s, true, plain, keep_open);
    }
    return;
  }
  std::vector<Relaxation> offers = LiveRelaxations(s);
  if (!offers.empty()) {
    int at = std::clamp(s.relax_cursor, 0, static_cast<int>(offers.size()) - 1);
    Relax(s, offers[static_cast<size_t>(at)].dimension);
  }
}

// The number n of Ctrl+n (1 to 9), else 0.
int NumberKey(const gui::KeyPress& k) {
  int n = static_cast<int>(k.key) - static_cast<int>(KeyCode::k0);
  return n >= 1 && n <= 9 ? n : 0;
}

bool MenuKey(PanelState& s, const gui::KeyPress& k) {
  if (Take(s, k, PanelCommands(s, true))) {
    Update(s);
  } else if (Is(k, KeyCode::kEscape, kNone)) {
    Escape(s);
  } else if (Is(k, KeyCode::kUp, kNone) || Is(k, KeyCode::kP, kCtrl)) {
    Navigate(s, false);
  } else if (Is(k, KeyCode::kDown, kNone) || Is(k, KeyCode::kN, kCtrl)) {
    Navigate(s, true);
  } else if (Is(k, KeyCode::kEnter, kNone)) {
    RunHighlighted(s);
  } else if (Is(k, KeyCode::kQ, kCtrl)) {
    QuitPanel(s);
  }
  return true;
}

// The keys of an empty search text; nullopt: not one of them.
std::optional<bool> EmptyTextKey(PanelState& s, const gui::KeyPress& k) {
  if (Is(k, KeyCode::kBackspace, kNone)) {
    if (!s.chips.empty() || !s.kind.empty()) {
      if (!s.chips.empty()) {
        s.chips.pop_back();
      } else {
        s.kind.clear();
      }
      QueryChanged(s);
      s.suggest_open = false;
      s.suggest_focused = false;
      Update(s);
      return true;
    }
    if (s.favorite_only) {
      s.favorite_only = false;
      s.query_due = 0;
      ApplySearch(s);
      Update(s);
      return true;
    }
    return std::nullopt;
  }
  bool paste = Is(k, KeyCode::kV, kCtrl), plain = Is(k, KeyCode::kV, kCtrl | kShift);
  if (paste || plain) {
    if (InMultiSelect(s)) {
      MergeAndApply(s, true, false);
    } else {
      Restore(s, true, plain, false);
    }
    Update(s);
    return true;
  }
  if ((Is(k, KeyCode::kHome, kNone) || Is(k, KeyCode::kEnd, kNone)) && !s.rows.empty()) {
    SelectEdge(s, k.key == KeyCode::kEnd);
    return true;
  }
  if ((Is(k, KeyCode::kLeft, kNone) || Is(k, KeyCode::kRight, kNone)) && ImageMode(s)) {
    GridMove(s, k.key == KeyCode::kRight);
    return true;
  }
  return std::nullopt;
}

// The fixed key map; false: not a panel key.
bool MapKey(PanelState& s, const gui::KeyPress& k) {
  bool shift_only = k.mods == kShift;
  int step = ImageMode(s) ? kGridColumns : 1;
  if (Is(k, KeyCode::kEscape, kNone)) {
    Escape(s);
  } else if (k.key == KeyCode::kTab && (k.mods == kNone || shift_only)) {
    Tab(s, shift_only);
  } else if (Is(k, KeyCode::kUp, kNone) || Is(k, KeyCode::kP, kCtrl)) {
    Navigate(s, false);
  } else if (Is(k, KeyCode::kDown, kNone) || Is(k, KeyCode::kN, kCtrl)) {
    Navigate(s, true);
  } else if (Is(k, KeyCode::kUp, kShift) || Is(k, KeyCode::kDown, kShift)) {
    ExtendMultiSelect(s, k.key == KeyCode::kDown ? step : -step);
  } else if ((Is(k, KeyCode::kUp, kAlt) || Is(k, KeyCode::kDown, kAlt)) && s.menu.empty() &&
             PreviewEntry(s) != nullptr) {
    ScrollPreview(s, k.key == KeyCode::kDown ? kPreviewScrollStep : -kPreviewScrollStep);
  } else if (Is(k, KeyCode::kPageUp, kNone) || Is(k, KeyCode::kPageDown, kNone)) {
    PageNavigate(s, k.key == KeyCode::kPageDown);
  } else if ((k.key == KeyCode::kHome || k.key == KeyCode::kEnd) &&
             (k.mods == kCtrl || k.mods == kAlt)) {
    if (!s.rows.empty()) SelectEdge(s, k.key == KeyCode::kEnd);
  } else if ((Is(k, KeyCode::kLeft, kAlt) || Is(k, KeyCode::kRight, kAlt)) && ImageMode(s)) {
    GridMove(s, k.key == KeyCode::kRight);
  } else if (Is(k, KeyCode::kSpace, kCtrl)) {
    TogglePreviewNow(s);
  } else if (Is(k, KeyCode::kEnter, kNone)) {
    EnterFamily(s, false, false);
  } else if (Is(k, KeyCode::kEnter, kShift)) {
    EnterFamily(s, true, false);
  } else if (Is(k, KeyCode::kEnter, kCtrl) || Is(k, KeyCode::kEnter, kCtrl | kShift)) {
    EnterFamily(s, false, true);
  } else if (Is(k, KeyCode::kBackspace, kCtrl | kShift)) {
    RunAction(s, "delete");
  } else if (Is(k, KeyCode::kO, kCtrl | kShift)) {
    Host(s, "main");
  } else if (Is(k, KeyCode::kO, kCtrl)) {
    // Files have no open action in the panel: the key is only kept from the field.
    if (const PanelEntry* e = Active(s); e && e->kind == "文件") RunAction(s, "open");
  } else if (int n = NumberKey(k); n != 0 && (k.mods == kCtrl || k.mods == (kCtrl | kShift))) {
    bool plain = k.mods != kCtrl;
    std::vector<Relaxation> offers;
    if (!plain && s.rows.empty() && Suggestions(s).empty()) offers = LiveRelaxations(s);
    if (!plain && s.rows.empty() && Suggestions(s).empty()) {
      if (n <= static_cast<int>(offers.size()))
        Relax(s, offers[static_cast<size_t>(n - 1)].dimension);
    } else {
      SelectAndPaste(s, n - 1, plain);
    }
  } else {
    return false;
  }
  return true;
}

}  // namespace

std::vector<Stroke> ParseBinding(std::string_view binding) {
  base::Result<std::string> canonical = desktopkeys::Normalize(binding);
  if (!canonical) return {};
  std::string physical = desktopkeys::Physical(*canonical);
  std::vector<Stroke> out;
  std::string_view rest = physical;
  while (!rest.empty()) {
    size_t blank = rest.find(' ');
    std::optional<Stroke> stroke = ParseStroke(rest.substr(0, blank));
    if (!stroke) return {};
    out.push_back(*stroke);
    rest = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
  }
  return out;
}

bool RawKey(PanelState& s, const gui::KeyPress& k) {
  s.suppress_space_text = false;
  if (!s.visible) return false;
  bool offered = !Suggestions(s).empty();
  if (Is(k, KeyCode::kS, kAlt) && InMultiSelect(s) && !offered) {
    CycleMergeSeparator(s);
    return true;
  }
  if (k.key != KeyCode::kSpace || offered) return false;
  bool shift_only = k.mods == kShift;
  bool plain_space = k.mods == kNone && s.query_start == s.query_end && s.menu.empty() &&
                     (s.query.empty() || s.list_browsing);
  if (!shift_only && !plain_space) return false;
  const PanelEntry* e = Active(s);
  if (!e && !shift_only) return false;
  // The field still inserts the space; the change handler takes it out again.
  s.suppress_space_text = true;
  s.suppress_space_query = s.query;
  if (e) ToggleMultiSelect(s, PanelEntry(*e));
  return true;
}

bool CommandKey(PanelState& s, const gui::KeyPress& k) {
  if (!s.visible) return false;
  if (!s.menu.empty()) return MenuKey(s, k);
  if (s.query.empty()) {
    if (std::optional<bool> used = EmptyTextKey(s, k)) return *used;
  }
  bool selection = s.query_start != s.query_end;
  bool paste = Is(k, KeyCode::kV, kCtrl) || Is(k, KeyCode::kV, kCtrl | kShift);
  if (paste && InMultiSelect(s) && !selection && (s.query.empty() || s.list_browsing) &&
      Suggestions(s).empty()) {
    MergeAndApply(s, true, false);
    return true;
  }
  if (Is(k, KeyCode::kC, kCtrl)) {
    if (selection) return false;
    if (InMultiSelect(s)) {
      MergeAndApply(s, false, false);
    } else {
      Restore(s, false, false, false);
    }
    Update(s);
    return true;
  }
  if (Is(k, KeyCode::kQ, kCtrl)) {
    QuitPanel(s);
    return true;
  }
  if (Is(k, KeyCode::k0, kCtrl) && ToggleImageActualSize(s)) return true;
  if (!Take(s, k, PanelCommands(s, false)) && !MapKey(s, k)) {
    s.list_browsing = false;
    return false;
  }
  Update(s);
  return true;
}

void QuitPanel(PanelState& s) {
  InvalidateMerge(s);
  if (s.live && s.live->system) s.live->system->Dismiss(true);
  s.visible = false;
  Update(s);
}

void SelectAndPaste(PanelState& s, int index, bool plain) {
  if (ImageMode(s)) {
    int visible = InMultiSelect(s) ? 2 : 3;
    if (index >= kGridColumns * visible) return;
    index += kGridColumns * s.grid_top;
  }
  if (index < 0 || index >= static_cast<int>(s.rows.size())) return;
  SelectRow(s, index);
  if (InMultiSelect(s)) {
    ToggleMultiSelect(s, PanelEntry(s.rows[static_cast<size_t>(index)]));
  } else {
    Restore(s, true, plain, false);
  }
}

}  // namespace zuvi::desktopui::quickpanel
