#include "app/desktop/cmd/duvi-rererid/roles.h"

#include <atomic>
#include <exception>
#include <functional>
#include <mutex>

#include "app/desktop/cmd/duvi-rererid/desktop.h"
#include "app/desktop/internal/desktopprocess/desktopprocess.h"
#include "app/desktop/internal/lifecycle/lifecycle.h"
#include "base/defer.h"
#include "base/json.h"
#include "base/sync.h"
#include "internal/localapi/localapi.h"
#include "internal/localpaths/localpaths.h"
#include "internal/observability/crash_output.h"
#include "internal/observability/exceptions.h"
#include "internal/observability/startup.h"
#include "internal/servicelaunch/servicelaunch.h"

namespace zuvi::desktopcli {

namespace {

std::atomic<bool> g_background{false};

constexpr int64_t kPanicReportMs = 1'500;
constexpr int64_t kStopOnExitMs = 30'000;

// The helper: owns the role, acquires the service, serves its commands until "quit".
class Helper {
 public:
  explicit Helper(std::string dir, std::string socket)
      : dir_(std::move(dir)), socket_(std::move(socket)) {}

  base::Status Run() {
    auto [root, close_log] = observability::WithStartupLog(base::Context::Background(), dir_,
                                                           "tray");
    auto [ctx, quit] = base::WithCancel(root);
    quit_ = quit;
    base::Result<std::unique_ptr<desktopprocess::Owner>> owner = desktopprocess::Acquire(
        ctx, dir_, "helper",
        [this](const base::Context&, const std::string& command, const std::string& payload) {
          return Handle(command, payload);
        });
    if (!owner) {
      close_log();
      // Another helper runs this profile: it takes the start.
      if (owner.error().Is(desktopprocess::kErrAlreadyRunning)) return {};
      return base::Err(std::move(owner).error());
    }
    std::unique_ptr<lifecycle::Process> proc;
    base::Status service = AcquireService(ctx, proc);
    {
      std::lock_guard lock(mu_);
      service_error_ = service ? "" : service.error().message();
      owned_ = proc != nullptr;
    }
    base::Event never;
    (void)never.Wait(ctx);  // until quit
    base::Status stopped;
    if (proc) {
      auto [stop_ctx, cancel] = base::WithTimeout(base::Context::Background(), kStopOnExitMs);
      stopped = proc->StopOnExit(stop_ctx);
    }
    (void)(*owner)->Close();
    close_log();
    return stopped;
  }

 private:
  base::Status AcquireService(const base::Context& ctx, std::unique_ptr<lifecycle::Process>& out) {
    ZUVI_ASSIGN_OR_RETURN(std::string exe, servicelaunch::Sibling());
    ZUVI_ASSIGN_OR_RETURN(out, lifecycle::AcquireService(ctx, dir_, socket_, exe, nullptr,
                                                         nullptr));
    if (base::Status on = lifecycle::EnableDesktopClipboard(ctx, socket_); !on) {
      if (out) (void)out->Stop();
      out.reset();
      return on;
    }
    return {};
  }

  base::Result<desktopprocess::Reply> Handle(const std::string& command, const std::string&) {
    if (command == "startup" || command == "background") return desktopprocess::Reply{};
    if (command == "status") {
      std::lock_guard lock(mu_);
      std::string out = "{\"service_owned\":";
      out += owned_ ? "true" : "false";
      out += ",\"service_error\":";
      base::json::AppendString(out, service_error_);
      out += ",\"background\":";
      out += BackgroundFlag() ? "true" : "false";
      return desktopprocess::Reply{out + "}", nullptr};
    }
    if (command == "quit") return desktopprocess::ReplyAfter("null", [q = quit_] { q(); });
    return base::Err("unknown helper command: " + command);
  }

  std::string dir_;
  std::string socket_;
  base::CancelFunc quit_;
  std::mutex mu_;
  std::string service_error_;  // guarded by mu_
  bool owned_ = false;         // guarded by mu_
};

base::Status RunEntry(const std::string& role, config::Manager& manager,
                      const std::string& dir) {
  (void)manager;
  if (role == "helper") {
    ZUVI_ASSIGN_OR_RETURN(std::string socket, localpaths::Socket());
    return Helper(dir, socket).Run();
  }
  if (desktopprocess::ValidRole(role)) {
    return base::Err("the desktop role " + role + " is not available in this build");
  }
  return base::Err("unknown desktop role");
}

}  // namespace

void SetBackgroundFlag(bool background) { g_background = background; }
bool BackgroundFlag() { return g_background.load(); }

std::string CrashName(const std::string& role) {
  if (role == "helper") return "tray";
  if (role == "quick-panel") return "quick_panel";
  if (role == "stack") return "stack";
  if (role == "update") return "update";
  return "gui";  // gui, cue and anything unknown
}

void ReportDesktopPanic(const std::string& state_dir, const std::string& crash_name,
                        const std::string& message) {
  observability::ExceptionReport report =
      observability::BuildPanicReport("desktop", crash_name, message, 2);
  if (base::Result<std::string> socket = localpaths::Socket()) {
    api::Client client(*socket);
    auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), kPanicReportMs);
    if (base::Result<std::string> json = base::json::Marshal(report)) {
      if (client.SendException(ctx, base::json::Raw{*json})) return;
    }
  }
  (void)observability::WritePendingException(state_dir, report);
}

base::Status RunRole(const std::string& role, config::Manager& manager) {
  const std::string crash = CrashName(role);
  base::Result<std::string> dir = localpaths::Dir();
  if (!dir) return RunEntry(role, manager, "");
  std::function<void()> undo = [] {};
  if (auto installed = observability::InstallCrashOutput(*dir, crash)) undo = *installed;
  base::Defer run_undo(undo);
  try {
    return RunEntry(role, manager, *dir);
  } catch (const std::exception& e) {
    ReportDesktopPanic(*dir, crash, e.what());
    throw;
  } catch (...) {
    ReportDesktopPanic(*dir, crash, "unknown exception");
    throw;
  }
}

}  // namespace zuvi::desktopcli
