// The main window's tag list: the 16 built-in tags of the content kinds, then the user's tags in
// the service's order, each with its colour and sidebar flag from the configuration (keyed by the
// SHA-256 of the tag ID), and the lookups every tag view uses.
//
// Thread safety: UI thread only; TagColorKey and BuiltinTags anywhere.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/desktop/internal/desktopui/live/history_rows.h"

namespace zuvi::desktopui {

struct ViewState;

inline constexpr std::string_view kUserTagColor = "gray";

// A fresh copy of the built-in table (IDs "builtin:<kind>", Chinese display keys, defaults).
std::vector<TagInfo> BuiltinTags();
// The configuration key of a tag: SHA-256 of the ID's bytes, 64 lower-case hexadecimal digits.
std::string TagColorKey(std::string_view id);
// Rebuilds the view's tags from the service's tag names and the live configuration. The
// favourite tag is the "pinned" scope, not a tag of the list.
void ProjectTags(ViewState& v, const std::vector<std::string>& names);
// The record of the tag with exactly this ID; null when the list has none.
const TagInfo* FindTag(const ViewState& v, std::string_view id);
// The display text of a tag (built-in names translated); the ID itself for an unknown tag.
std::string TagLabel(const ViewState& v, std::string_view id);
// How many items carry the tag: the live model's count when known, else the loaded page's.
int64_t TagCount(const ViewState& v, std::string_view id);
// The service's count of the items that carry the tag; none before it answered.
std::optional<int64_t> ServiceTagCount(const ViewState& v, std::string_view id);
// Save the flag or colour of a tag in the configuration; the record follows once the service
// applied it. A colour for an unknown tag, or either change while busy, does nothing.
void SetTagSidebar(ViewState& v, const std::string& id, bool on);
void SetTagColor(ViewState& v, const std::string& id, const std::string& color);

}  // namespace zuvi::desktopui
