#include "internal/releaseinfo/releaseinfo.h"

#include <string>

#include "base/json.h"
#include "internal/releaseinfo/build_values.h"

namespace zuvi::releaseinfo {

std::string_view Version() { return ZUVI_RELEASE_VERSION; }
std::string_view BuildNumber() { return ZUVI_RELEASE_BUILD_NUMBER; }
std::string_view SourceSha() { return ZUVI_RELEASE_SOURCE_SHA; }
bool IsRelease() { return Version() != "dev"; }

namespace {

void AppendMember(std::string& out, std::string_view key, std::string_view value) {
  if (out.size() > 1) out.push_back(',');
  base::json::AppendString(out, key);
  out.push_back(':');
  base::json::AppendString(out, value);
}

}  // namespace

bool Print(std::ostream& out, std::string_view program, std::string_view product,
           std::span<const std::string> args) {
  if (args.empty()) return false;
  if (args[0] != "version" && args[0] != "--version") return false;
  if (args.size() == 2 && args[1] == "--json") {
    // Members in ascending key order.
    std::string obj = "{";
    AppendMember(obj, "build_number", BuildNumber());
    AppendMember(obj, "product", product);
    AppendMember(obj, "program", program);
    AppendMember(obj, "source_sha", SourceSha());
    AppendMember(obj, "version", Version());
    obj += "}\n";
    out << obj;
  } else {
    out << program << ' ' << Version() << " (" << BuildNumber() << ")\n";
  }
  out.flush();
  return true;
}

}  // namespace zuvi::releaseinfo
