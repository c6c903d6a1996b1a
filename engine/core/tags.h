// The tag rules shared by every tag list the engine accepts (internal/enginerecords/tags.h), under
// the engine's names.
#pragma once

#include "internal/enginerecords/tags.h"

namespace zuvi::engine {

using enginerecords::kMaxGivenTags;
using enginerecords::kMaxKeptTags;
using enginerecords::kMaxTagRunes;
using enginerecords::NormalizeTags;

}  // namespace zuvi::engine
