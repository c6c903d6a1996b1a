// The font family aliases of RegisterFontFamily (gui/text.h), as the text engine expands them.
//
// Thread safety: callable from any thread.
#pragma once

#include <string>
#include <string_view>

namespace zuvi::gui::textlayout {

// The family list with a registered alias replaced by what it stands for.
std::string ExpandFamilies(std::string_view fam);

}  // namespace zuvi::gui::textlayout
