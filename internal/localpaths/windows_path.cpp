#include "internal/localpaths/localpaths.h"

namespace zuvi::localpaths {

namespace {

char UpperDrive(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

}  // namespace

std::optional<std::string> NormalizeWindowsFinalPath(std::string_view path) {
  constexpr std::string_view kExtendedUNC = "\\\\?\\UNC\\";
  constexpr std::string_view kExtended = "\\\\?\\";
  if (path.starts_with(kExtendedUNC)) {
    std::string out = "\\\\";
    out += path.substr(kExtendedUNC.size());
    return out;
  }
  if (path.starts_with(kExtended)) {
    std::string rest(path.substr(kExtended.size()));
    if (rest.size() >= 2 && rest[1] == ':') {
      rest[0] = UpperDrive(rest[0]);
      return rest;
    }
    return std::nullopt;  // a volume GUID or device path has no drive-letter form
  }
  std::string out(path);
  if (out.size() >= 2 && out[1] == ':') out[0] = UpperDrive(out[0]);
  return out;
}

}  // namespace zuvi::localpaths
