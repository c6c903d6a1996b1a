// JSON field lists of the resume state files.
//
// Thread safety: declarations only.
#pragma once

#include "base/json.h"
#include "internal/landirect/stage.h"

namespace zuvi::base::json {

template <>
struct Fields<landirect::FileCheckpoint> {
  using F = landirect::FileCheckpoint;
  static constexpr auto kList = FieldList{
      Field("size", &F::size),
      Field("mtime_ns", &F::mtime_ns),
      Field("chunks", &F::chunks),
      Field("verified_transfer_id", &F::verified_transfer_id),
  };
};

template <>
struct Fields<landirect::ResumeState> {
  using S = landirect::ResumeState;
  static constexpr auto kList = FieldList{
      Field("key", &S::key),
      Field("transfer_id", &S::transfer_id),
      Field("directory", &S::directory),
      Field("peer_id", &S::peer_id),
      Field("temporary_directory", &S::temporary_directory),
      Field("expires_at", &S::expires_at),
      Field("completed_chunks", &S::completed_chunks),
      Field("total_bytes", &S::total_bytes),
      Field("verified_bytes", &S::verified_bytes),
  };
};

}  // namespace zuvi::base::json
