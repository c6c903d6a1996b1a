// The JSON form of clip::Snapshot inside local API records, through clip's own encoder, so that a
// record field of type clip::Snapshot is written and read as the `Snapshot` record.
//
// Thread safety: stateless; any thread.
#pragma once

#include "base/json.h"
#include "internal/clip/clip.h"

template <>
struct zuvi::base::json::Codec<zuvi::clip::Snapshot> {
  static Status Write(std::string& out, const clip::Snapshot& v);
  static Status Read(const Value& v, clip::Snapshot& out, const ReadOptions& options);
};
