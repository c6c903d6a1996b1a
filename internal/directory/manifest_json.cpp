#include "base/json.h"
#include "base/text.h"
#include "internal/directory/directory.h"

namespace zuvi::base::json {
template <>
struct Fields<directory::Root> {
  static constexpr auto kList = FieldList{
      Field("name", &directory::Root::name),
      Field("directory", &directory::Root::directory),
  };
};
template <>
struct Fields<directory::Entry> {
  using E = directory::Entry;
  static constexpr auto kList = FieldList{
      Field("root", &E::root), Field("path", &E::path), Field("directory", &E::directory),
      Field("file", &E::file), Field("size", &E::size), Field("sha256", &E::sha256, kOmitEmpty),
  };
};
template <>
struct Fields<directory::Manifest> {
  static constexpr auto kList = FieldList{
      Field("roots", &directory::Manifest::roots),
      Field("entries", &directory::Manifest::entries),
  };
};
}  // namespace zuvi::base::json

namespace zuvi::directory {

base::Result<Manifest> Decode(std::string_view bytes, std::span<const int64_t> file_sizes) {
  if (bytes.empty() || bytes.size() > kMaxManifestBytes || !base::ValidUTF8(bytes)) {
    return base::Err(kErrInvalidManifestSize);
  }
  auto m = base::json::Unmarshal<Manifest>(bytes, base::json::kStrict);
  if (!m) {
    if (m.error().Is(base::json::kErrTrailingData)) return base::Err(kErrInvalidManifestSuffix);
    return base::Err(kErrInvalidManifest);
  }
  ZUVI_RETURN_IF_ERROR(Validate(*m, file_sizes));
  return std::move(*m);
}

std::string Encode(const Manifest& manifest) { return base::json::Marshal(manifest).value_or(""); }

}  // namespace zuvi::directory
