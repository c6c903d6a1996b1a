// desktopkeys: the keyboard-shortcut vocabulary of the desktop program. The fixed table of shortcut
// actions (identifier, scope, label, default bindings), the text grammar of a binding, its
// canonical and physical forms, the accelerator text of the GUI's global-shortcut facility, the
// collision rule between two bindings and the validation of the user's overrides.
//
// Thread-safety: the tables are immutable after static initialisation and every function is pure,
// so everything here may be called from any thread at once.
#pragma once

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace zuvi::desktopkeys {

// Where a binding acts.
inline constexpr std::string_view kScopeGlobal = "global";    // system-wide, owned by the helper
inline constexpr std::string_view kScopeWindow = "window";    // main window
inline constexpr std::string_view kScopeHistory = "history";  // main window's history workspace
inline constexpr std::string_view kScopePanel = "panel";      // quick panel
inline constexpr std::string_view kScopeStack = "stack";      // floating stack

inline constexpr std::string_view kToggleQuickPanel = "global.toggleQuickPanel";

// At most this many bindings per action in the user's overrides.
inline constexpr size_t kMaxBindingsPerAction = 8;

struct Action {
  std::string id;                     // key in desktop.shortcuts
  std::string scope;                  // one of the kScope* values
  std::string label;                  // i18n key of the interface text
  std::vector<std::string> defaults;  // written in the binding grammar; may be empty
};

enum class Platform { kWindows, kMacOS, kLinux };

// The action table built for platform, in its fixed order.
std::span<const Action> ActionTable(Platform platform);
// The action table of the platform this program runs on.
std::span<const Action> Actions();
// The action of table with this id, or nullptr.
const Action* FindAction(std::string_view id, std::span<const Action> table = Actions());

// desktop.shortcuts: action id to its list of bindings.
using Overrides = std::map<std::string, std::vector<std::string>>;

// The bindings in force for action: its override entry when present (an empty list means none),
// else its defaults; for global.toggleQuickPanel without an entry, a non-empty quick_panel binding.
std::vector<std::string> EffectiveBindings(const Action& action, const Overrides& overrides,
                                           std::string_view quick_panel);

// The canonical form of a binding: lower case, modifiers in the order ctrl, alt, shift, super, mod,
// then the key name; two-stroke chords joined by one space.
base::Result<std::string> Normalize(std::string_view binding);
// The physical form of a canonical binding: every "mod" becomes "ctrl". A combination that then
// repeats a modifier becomes an empty string in its place; never fails.
std::string Physical(std::string_view canonical);
// The accelerator text of one canonical or physical combination (mod+comma -> "mod+,",
// shift+arrowleft -> "shift+left").
std::string Accelerator(std::string_view combination);
// Whether two bindings in physical form collide, given their scopes.
bool Overlap(std::string_view scope_a, std::string_view keys_a, std::string_view scope_b,
             std::string_view keys_b);
// Checks the user's overrides together with the defaults of table.
base::Status Validate(const Overrides& overrides, std::string_view quick_panel,
                      std::span<const Action> table = Actions());

}  // namespace zuvi::desktopkeys
