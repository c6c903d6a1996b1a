// The matchers of the selectable rules. Internal to the classifier (exposed for its tests).
//
// Thread safety: pure functions.
#pragma once

#include <string_view>

#include "internal/plugins/builtinclassify/builtinclassify.h"

namespace zuvi::builtinclassify {

bool matchesEmail(std::string_view text, bool whole);
bool matchesJSON(std::string_view text);
bool matchesTable(std::string_view text);
bool matchesDelimitedTable(std::string_view text, char delimiter);
bool matchesIPv6(std::string_view text);
bool matchesDate(std::string_view text);
// A matcher that refuses a text that is not whole and asks inner otherwise.
Matcher wholeText(bool (*inner)(std::string_view));

}  // namespace zuvi::builtinclassify
