#include "base/json.h"
#include "internal/clip/clip.h"
#include "sourceapp/json_fields.h"

namespace zuvi::base::json {
template <>
struct Fields<clip::Part> {
  static constexpr auto kList = std::tuple{
      Field("Format", &clip::Part::format),
      Field("Data", &clip::Part::data, kEmptyAsNull),
  };
};
template <>
struct Fields<clip::File> {
  static constexpr auto kList = std::tuple{
      Field("Name", &clip::File::name),
      Field("Path", &clip::File::path),
      Field("Size", &clip::File::size),
      Field("Directory", &clip::File::directory),
  };
};
template <>
struct Fields<clip::Snapshot> {
  using S = clip::Snapshot;
  static constexpr auto kList = std::tuple{
      Field("source_application", &S::source_application, kOmitEmpty),
      Field("CopyID", &S::copy_id, kOmitEmpty),
      Field("Parts", &S::parts, kEmptyAsNull),
      Field("Files", &S::files, kEmptyAsNull),
  };
};
}  // namespace zuvi::base::json

namespace zuvi::clip {

std::string Encode(const Snapshot& s) {
  // Strings, integers, booleans and bytes only: writing cannot fail.
  return base::json::Marshal(s).value_or("");
}

base::Result<Snapshot> Decode(std::string_view json) {
  return base::json::Unmarshal<Snapshot>(json);
}

}  // namespace zuvi::clip
