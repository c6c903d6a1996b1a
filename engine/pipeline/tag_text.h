// The one rule for the text of a tag that a plugin names (an enricher's required tags, the tags an
// enrichment adds): 1 to 64 bytes of valid UTF-8.
#pragma once

#include <string_view>

#include "base/text.h"

namespace zuvi::engine::pipeline {

inline bool ValidTagText(std::string_view t) {
  return !t.empty() && t.size() <= 64 && base::ValidUTF8(t);
}

}  // namespace zuvi::engine::pipeline
