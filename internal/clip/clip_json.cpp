#include "base/json.h"
#include "internal/clip/clip.h"
#include "sourceapp/json_fields.h"

namespace zuvi::base::json {
template <>
struct Fields<clip::Part> {
  static constexpr auto kList = FieldList{
      Field("Format", &clip::Part::format),
      Field("Data", &clip::Part::data, kEmptyAsNull),
  };
};
template <>
struct Fields<clip::File> {
  static constexpr auto kList = FieldList{
      Field("Name", &clip::File::name),
      Field("Path", &clip::File::path),
      Field("Size", &clip::File::size),
      Field("Directory", &clip::File::directory),
  };
};
template <>
struct Fields<clip::Snapshot> {
  using S = clip::Snapshot;
  static constexpr auto kList = FieldList{
      Field("source_application", &S::source_application, kOmitEmpty),
      Field("CopyID", &S::copy_id, kOmitEmpty),
      Field("Parts", &S::parts, kEmptyAsNull),
      Field("Files", &S::files, kEmptyAsNull),
  };
};
}  // namespace zuvi::base::json

namespace zuvi::clip {

// The local API gives Snapshot a codec of its own that calls Encode and Decode. Marshal<Snapshot>
// there and here would be two different functions under one name, and the linker keeps only one of
// them, so these go through the field list directly.
std::string Encode(const Snapshot& s) {
  std::string out;
  // Strings, integers, booleans and bytes only: writing cannot fail.
  if (!base::json::internal::WriteRecord(out, s, nullptr)) return "";
  return out;
}

base::Result<Snapshot> Decode(std::string_view json) {
  ZUVI_ASSIGN_OR_RETURN(base::json::Value doc, base::json::Parse(json, base::json::kLenient));
  return Decode(doc);
}

base::Result<Snapshot> Decode(const base::json::Value& doc) {
  Snapshot out{};
  if (doc.is_null()) return out;
  ZUVI_RETURN_IF_ERROR(base::json::internal::ReadRecord(
      doc, out, base::json::internal::ReadContext{base::json::kLenient.strict}, nullptr));
  return out;
}

}  // namespace zuvi::clip
