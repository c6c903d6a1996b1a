#include "internal/localapi/snapshot_json.h"

namespace zuvi::base::json {

Status Codec<clip::Snapshot>::Write(std::string& out, const clip::Snapshot& v) {
  out.append(clip::Encode(v));
  return {};
}

Status Codec<clip::Snapshot>::Read(const Value& v, clip::Snapshot& out, const ReadOptions&) {
  ZUVI_ASSIGN_OR_RETURN(out, clip::Decode(v));
  return {};
}

}  // namespace zuvi::base::json
