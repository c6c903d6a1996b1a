// The settings of the built-in content classifier on its detail page: the optional automatic
// tags, the default expression rules, and the user's own expression rules with their editor.
// Switches save at once; a rule is checked by the classifier before the list is saved.
//
// Thread safety: UI thread only.
#pragma once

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

inline constexpr std::string_view kClassifyPluginID = "builtin.classify";
inline constexpr size_t kMaxClassifyRules = 16;

// The rule editor and the stored rules it belongs to.
struct ClassificationDraft {
  std::vector<config::ClassifyRule> saved;
  config::ClassifyRule draft;
  bool open = false;
  size_t index = 0;
  bool invalid = false;
  // A rule list saved from the editor is on its way: the stored rules change under the editor
  // (shown at once, and put back when the service refuses them) without closing it.
  bool pending = false;

  void Reset(const std::vector<config::ClassifyRule>& rules);
};

// A tag list with the rule's tag switched: removed everywhere when the new state is the rule's
// default, else appended.
std::vector<std::string> SwitchedTags(std::vector<std::string> list, std::string_view tag, bool on,
                                      bool on_by_default);

void ClassificationRules(gui::Ui& ui, ViewState& v, const desktopkit::Kit& kit, PageState& page,
                         config::Config& cfg);

}  // namespace zuvi::desktopui::plugins
