// `zuvi init`: the profile directory, a commented config.toml and the profile's set-up record.
#include <ostream>

#include "app/cli/cli.h"
#include "app/cli/profile.h"
#include "base/defer.h"
#include "base/fs.h"
#include "engine/climigration/state.h"
#include "internal/localconfig/parse.h"
#include "internal/localconfig/template.h"
#include "internal/servicelaunch/servicelaunch.h"

namespace zuvi::cli {

namespace {

// Marks the profile as set up unless it already is or a migration into it is pending; the
// transition lock keeps the desktop and an import from changing the record meanwhile.
base::Status MarkInitialized(const std::string& dir, std::ostream& out) {
  ZUVI_ASSIGN_OR_RETURN(auto unlock, servicelaunch::LockContext(base::Context::Background(), dir));
  base::Defer release([&unlock] { unlock(); });
  ZUVI_ASSIGN_OR_RETURN(climigration::State state, climigration::Profile(dir));
  if (state.status == "pending") {
    out << "A migration of the previous version's data into this profile is pending; run "
           "`zuvi migrate` to finish it.\n";
    return {};
  }
  if (state.Ready()) {
    out << "The profile was already set up.\n";
    return {};
  }
  ZUVI_RETURN_IF_ERROR(
      climigration::Write(dir, climigration::State{.status = "complete", .outcome = "fresh"}));
  out << "Marked the profile as set up.\n";
  return {};
}

// Why the configuration file kept at path cannot be used (not a regular file, unreadable, not
// valid); empty when it can.
std::string UnusableConfig(const std::string& path) {
  base::Result<std::string> text = base::ReadFile(path, kMaxConfigFileBytes);
  if (!text) return text.error().message();
  auto parsed = config::ParseWithMeta(*text);
  if (!parsed) return parsed.error().message();
  return "";
}

}  // namespace

int Init(std::string_view program, Io& io) {
  auto existed = ProfileExists(io.env);
  auto dir = localpaths::Dir(io.env);
  if (!dir) return Fail(program, io, dir.error());
  *io.out << (existed ? "Profile: " : "Created the profile: ") << *dir << "\n";

  const std::string config = ConfigPath(*dir);
  auto info = base::Stat(config);
  int code = kExitOK;
  if (info) {
    *io.out << "Left the existing configuration unchanged: " << config << "\n";
    if (std::string why = UnusableConfig(config); !why.empty()) {
      *io.err << program << ": the existing configuration was kept but cannot be used: " << why
              << "\n";
      code = kExitFailure;
    }
  } else if (!info.error().Is(base::kErrNotExist)) {
    return Fail(program, io, info.error());
  } else if (auto st = config::WriteTemplate(config); !st) {
    return Fail(program, io, st.error());
  } else {
    *io.out << "Wrote a commented configuration: " << config << "\n";
  }

  if (auto st = MarkInitialized(*dir, *io.out); !st) return Fail(program, io, st.error());
  return code;
}

}  // namespace zuvi::cli
