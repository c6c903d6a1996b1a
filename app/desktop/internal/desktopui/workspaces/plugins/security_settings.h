// The settings of the built-in sensitive-content guard on its detail page: the failure policy,
// the interception mode with its expiry and tag, the built-in rule families and the scan size,
// and the app lists, patterns and keywords edited as drafts and saved together.
//
// Thread safety: UI thread only.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "app/desktop/internal/desktopkit/kit.h"
#include "app/desktop/internal/desktopui/workspaces/plugins/page_state.h"
#include "gui/ui.h"
#include "internal/localconfig/model.h"

namespace zuvi::desktopui {
struct ViewState;
}

namespace zuvi::desktopui::plugins {

inline constexpr std::string_view kSecurityPluginID = "builtin.security";

// The page's drafts, taken from the configuration of `revision`. Messages are translated.
struct SecurityDraft {
  std::string revision;
  std::string expire, expire_error;
  std::string tag, tag_error;
  std::string scan, scan_error;
  // Blocked apps, allowed apps, patterns, keywords.
  std::array<std::vector<std::string>, 4> lists;
  bool rules_dirty = false;
  std::string rules_error;

  // Reloads the drafts from the stored settings; keep_lists leaves edited lists as they are.
  void SyncFrom(std::string_view revision, const config::SecuritySettings& s, bool keep_lists);
};

// A decimal integer within [lo, hi] (white space around it ignored).
std::optional<int64_t> ParseBoundedInt(std::string_view text, int64_t lo, int64_t hi);
// The lists to save: entries trimmed, empty ones dropped, in order.
std::vector<std::string> CleanedList(const std::vector<std::string>& list);

void SecurityGuardSettings(gui::Ui& ui, ViewState& v, const desktopkit::Kit& kit, PageState& page,
                           config::Config& cfg);

}  // namespace zuvi::desktopui::plugins
