#include <algorithm>

#include "internal/wire/json_fields.h"
#include "internal/wire/wire.h"

namespace zuvi::wire {

std::string Encode(const Clip& clip) {
  if (clip.ts >= 0) return base::json::Marshal(clip).value_or("");
  Clip copy = clip;
  copy.ts = 0;
  return base::json::Marshal(copy).value_or("");
}

base::Result<Clip> Decode(std::string_view json) { return base::json::Unmarshal<Clip>(json); }

}  // namespace zuvi::wire
