// Reading configuration text: decoding over the defaults with unknown keys refused, the mapping
// of earlier file layouts with a deprecation warning for each, validation, and the removal of
// the retired builtin.text plugin.
//
// Thread safety: pure functions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "internal/localconfig/model.h"

namespace zuvi::config {

struct ParseResult {
  Config config;
  // The text contains sync.relay.access_key (whatever its value, the empty text included).
  bool has_access_key = false;
  // One text per earlier key the text uses, in a fixed order; empty when it uses none.
  std::vector<std::string> warnings;
};

// The one reading of configuration text. A syntax or type error gives the decoder's message
// ("toml: line N ..."), keys outside the model "unknown key(s): a.b, c", then the messages of the
// earlier-key ranges and of Validate.
base::Result<ParseResult> ParseWithMeta(std::string_view text);

}  // namespace zuvi::config
