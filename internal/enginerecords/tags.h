// The tag rules shared by every tag list the engine accepts (items, filters, updates, imports,
// search, the excluded-tags setting).
//
// Thread safety: pure function.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace zuvi::enginerecords {

inline constexpr size_t kMaxGivenTags = 4000;
inline constexpr size_t kMaxKeptTags = 1000;
inline constexpr size_t kMaxTagRunes = 64;

// At most 4000 given, each 1 to 64 code points of valid UTF-8 (neither trimmed nor folded) without
// control characters (C0, DEL, C1; NUL among them), duplicates dropped (first kept), at most 1000
// kept, sorted by bytes. Errors: invalid_argument.
base::Result<std::vector<std::string>> NormalizeTags(const std::vector<std::string>& tags);

}  // namespace zuvi::enginerecords
