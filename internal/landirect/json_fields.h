// JSON field lists of the LAN-direct records.
//
// Thread safety: declarations only.
#pragma once

#include "base/json.h"
#include "internal/landirect/landirect.h"
#include "internal/landirect/protocol.h"

namespace zuvi::landirect {
struct BatchRequestBody {
  std::vector<uint32_t> file_ids;
};
}  // namespace zuvi::landirect

namespace zuvi::base::json {

template <>
struct Fields<landirect::Entry> {
  using E = landirect::Entry;
  static constexpr auto kList = FieldList{
      Field("file_id", &E::ID),       Field("rel_path", &E::Path), Field("size", &E::Size),
      Field("mtime_ns", &E::MtimeNS), Field("mode", &E::Mode),     Field("is_dir", &E::Directory),
  };
};

template <>
struct Fields<landirect::ManifestPage> {
  using P = landirect::ManifestPage;
  static constexpr auto kList = FieldList{
      Field("entries", &P::entries),
      Field("next_cursor", &P::next_cursor, kOmitEmpty),
  };
};

template <>
struct Fields<landirect::BatchRequestBody> {
  using B = landirect::BatchRequestBody;
  static constexpr auto kList = FieldList{Field("file_ids", &B::file_ids)};
};

}  // namespace zuvi::base::json
