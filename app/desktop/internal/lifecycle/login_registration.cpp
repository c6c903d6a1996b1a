#include "app/desktop/internal/lifecycle/login_registration.h"

#include "base/fs.h"
#include "base/json.h"
#include "platform/autostart.h"
#include "platform/paths.h"

namespace zuvi::lifecycle {

namespace {

struct Request {
  bool requested = false;
};

}  // namespace
}  // namespace zuvi::lifecycle

namespace zuvi::base::json {
template <>
struct Fields<lifecycle::Request> {
  static constexpr auto kList = FieldList{Field("requested", &lifecycle::Request::requested)};
};
}  // namespace zuvi::base::json

namespace zuvi::lifecycle {

namespace {

// Written through a staging file beside it, flushed and renamed over it; the staging file is
// removed when any step fails.
base::Status WriteRequest(const std::string& path, const std::string& json) {
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
  ZUVI_ASSIGN_OR_RETURN(base::File f, base::CreateStagingFile(dir, ".login-registration-"));
  const std::string staged = f.name();
  base::Status st = f.Write(base::AsBytes(json));
  if (st) st = f.Sync();
  base::Status closed = f.Close();
  if (st && !closed) st = closed;
  if (st) st = base::Rename(staged, path);
  if (!st) (void)base::Remove(staged);
  return st;
}

}  // namespace

std::pair<bool, base::Status> LoginRegistration::Apply(bool want, bool force) {
  std::lock_guard lock(mu_);
  std::optional<Request> recorded;
  base::Result<std::string> text = base::ReadFile(path, 64 * 1024);
  if (!text && !text.error().Is(base::kErrNotExist)) {
    return {enabled(), base::Err(std::move(text).error())};
  }
  if (text) {
    base::Result<Request> decoded = base::json::Unmarshal<Request>(*text);
    if (decoded) {
      recorded = *decoded;
    } else if (!force) {
      return {enabled(), base::Err(std::move(decoded).error())};
    }
  }
  const bool file_read = text.has_value();
  if (!force && recorded && recorded->requested == want) return {enabled(), {}};
  const bool now = enabled();
  // With the file missing and the system already as wanted there is nothing to switch.
  if (force || now != want || file_read) {
    if (base::Status st = set_enabled(want); !st) return {enabled(), st};
    if (enabled() != want) {
      return {enabled(), base::Err("system login registration requires approval")};
    }
  }
  const std::string json = want ? R"({"requested":true})" : R"({"requested":false})";
  return {enabled(), WriteRequest(path, json)};
}

std::unique_ptr<LoginRegistration> AutostartRegistration(const std::string& state_dir) {
  auto reg = std::make_unique<LoginRegistration>();
  LoginRegistration& r = *reg;
  r.path = state_dir + "/" + std::string(kLoginRequestFile);
  base::Result<std::string> entry = platform::AutostartPath("duvi-rererid");
  r.enabled = [entry] {
    if (!entry) return false;
    base::Result<bool> on = platform::AutostartEnabled(*entry);
    return on && *on;
  };
  r.set_enabled = [entry](bool on) -> base::Status {
    if (on && platform::GetEnv("ZUVI_DESKTOP_PROFILE_KIND") != "default") {
      return base::Err("login startup requires the default profile");
    }
    if (!entry) return base::Err(entry.error());
    ZUVI_ASSIGN_OR_RETURN(std::string exe, platform::ExecutablePath());
    return platform::SetAutostart({*entry, "Zuvi", {exe}}, on);
  };
  return reg;
}

}  // namespace zuvi::lifecycle
