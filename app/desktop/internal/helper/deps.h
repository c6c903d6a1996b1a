// What the helper's runtime reaches outside its own process: the owned service, the service's
// local API, the other roles' IPC and the profile's setup state. Each is a small record of
// functions so that tests give fakes; the Real* constructors give the implementations over
// lifecycle, the local API client and desktopprocess.
//
// Thread safety: the records are immutable after construction and their functions may be called
// from any thread at once; an OwnedService is shared by the runtime's threads under its own lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/desktop/internal/desktopprocess/desktopprocess.h"
#include "base/context.h"
#include "base/error.h"
#include "internal/localapi/localapi.h"

namespace zuvi::helper {

// The service process this helper started and owns.
class OwnedService {
 public:
  virtual ~OwnedService() = default;
  // Whether the process has exited (never blocks).
  virtual bool Exited() const = 0;
  virtual int64_t Pid() const = 0;
  virtual base::Status Stop() = 0;
  virtual base::Status StopOnExit(const base::Context& ctx) = 0;
  virtual base::Status Detach(const base::Context& ctx) = 0;
};

using AdmissionCheck = std::function<base::Status(const std::string& state_dir)>;

// What a start does when the service exits at once because another process holds the profile
// (exit code 75, `zuvi.lock`).
enum class WhileInUse {
  // Starts it again after short pauses within the acquisition's time: a service that is retiring
  // lets go of the profile within moments.
  kWait,
  // Fails with the service's own words at once, for the caller's own pauses to space the starts.
  kGiveUp,
};

struct ServiceOps {
  // Reuses or starts the service; the owned process, or nullptr when it runs standalone.
  // on_ready(reused) after a successful acquisition.
  std::function<base::Result<std::unique_ptr<OwnedService>>(
      const base::Context&, const AdmissionCheck&, const std::function<void(bool reused)>&,
      WhileInUse)>
      acquire;
  // GET /v1/service.
  std::function<base::Result<api::Instance>(const base::Context&)> inspect;
  // POST /v1/desktop/clipboard/enable, its error unchanged (the caller reads the reason).
  std::function<base::Status(const base::Context&)> enable_clipboard;
};

struct RoleOps {
  std::function<base::Status(const base::Context&, std::string_view role, std::string_view command,
                             std::optional<std::string_view> payload, std::string* result)>
      call;
  std::function<base::Result<desktopprocess::Info>(const base::Context&, std::string_view role)>
      probe;
  // Starts role unless it answers: extra environment entries and arguments.
  std::function<base::Result<desktopprocess::Launched>(const base::Context&, std::string_view role,
                                                       const std::vector<std::string>& env,
                                                       const std::vector<std::string>& args)>
      launch;
  std::function<base::Result<bool>(const base::Context&, std::string_view role)> retire;
};

// The profile's first-run setup. A build without a setup flow never requires setup.
struct SetupOps {
  std::function<base::Result<bool>(const std::string& dir)> required;
  // "setup", "migration" or "normal".
  std::function<base::Result<std::string>(const std::string& dir)> kind;
  AdmissionCheck admission;
  // Both wait for the profile's transition lock until the context ends.
  std::function<base::Status(const base::Context&, const std::string& dir, bool skip_migration)>
      complete;
  std::function<base::Status(const base::Context&, const std::string& dir)> begin_migration;
};

// log, when given, gets one line for each start of the service that failed and is tried again.
ServiceOps RealServiceOps(std::string dir, std::string socket, std::string executable,
                          std::function<void(std::string_view line)> log = {});
RoleOps RealRoleOps(std::string dir, std::string socket);
// The setup state of this build: no first-run flow, so setup is never required and a migration
// from the desktop cannot begin ("desktop migration is not available in this build").
SetupOps NoSetupFlow();
// The setup state of the profile on disk, reopened by every call: setup is required until the
// wizard finishes it, and a migration begun from the desktop is recorded for the wizard.
SetupOps FlowSetupOps();

}  // namespace zuvi::helper
