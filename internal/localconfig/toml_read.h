// The one way TOML text becomes a tree here: the text's keys are bounded first, then the text is
// parsed. The parser recurses once per key part and caps only the nesting of inline arrays and
// tables, so a dotted key or table header of thousands of parts would exhaust the stack.
//
//   base::Result<toml::table> root = config::ReadToml(text);  // "toml: line 3: ..." on failure
//
// Thread safety: pure functions.
#pragma once

#include <toml++/toml.h>

#include <cstddef>
#include <string_view>

#include "base/error.h"

namespace zuvi::config {

// The most parts a key (dotted key or table header) may have, and the most bytes its text may
// take, quotes and dots included.
inline constexpr size_t kMaxTomlKeyParts = 64;
inline constexpr size_t kMaxTomlKeyBytes = 4096;

// Fails with "toml: line N: ..." for the first key past either bound; nothing else is checked
// (the parser reports every other fault).
base::Status CheckTomlKeys(std::string_view text);

// CheckTomlKeys, then the parse; a parse error gives "toml: line N: <description>".
base::Result<toml::table> ReadToml(std::string_view text);

}  // namespace zuvi::config
