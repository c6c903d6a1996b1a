#include "app/desktop/cmd/duvi-rererid/desktop.h"

#include <chrono>
#include <iostream>

#include "app/desktop/cmd/duvi-rererid/cue_entry.h"
#include "app/desktop/cmd/duvi-rererid/flags.h"
#include "app/desktop/cmd/duvi-rererid/panel_role.h"
#include "app/desktop/cmd/duvi-rererid/paste_platform.h"
#include "app/desktop/cmd/duvi-rererid/roles.h"
#include "app/desktop/cmd/duvi-rererid/stack_entry.h"
#include "app/desktop/cmd/duvi-rererid/start_failure.h"
#include "app/desktop/internal/appupdates/appupdates.h"
#include "app/desktop/internal/appupdates/ownership.h"
#include "app/desktop/internal/desktopprocess/desktopprocess.h"
#include "app/desktop/internal/desktopstartup/desktopstartup.h"
#include "app/desktop/internal/lifecycle/lifecycle.h"
#include "base/defer.h"
#include "base/json.h"
#include "internal/localapi/localapi.h"
#include "internal/localconfig/manager.h"
#include "internal/localpaths/localpaths.h"
#include "internal/releaseinfo/releaseinfo.h"
#include "internal/servicelaunch/servicelaunch.h"
#include "platform/autostart.h"
#include "platform/paths.h"
#include "platform/proc_control.h"
#include "platform/process.h"

namespace zuvi::desktopcli {

namespace {

constexpr int64_t kOverallMs = 45'000;
constexpr int64_t kHandOverRetryMs = 50;

int64_t MonotonicNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

base::Status SetProfileKind() {
  if (!platform::GetEnv("ZUVI_DESKTOP_PROFILE_KIND").empty()) return {};
  const bool custom =
      !platform::GetEnv("ZUVI_HOME").empty() || !platform::GetEnv("ZUVI_SOCK").empty();
  return platform::SetEnv("ZUVI_DESKTOP_PROFILE_KIND", custom ? "custom" : "default");
}

// Prints a JSON value compactly; a command that answers nothing (null) prints nothing.
base::Status PrintJson(std::ostream& out, std::string_view json) {
  ZUVI_ASSIGN_OR_RETURN(base::json::Value v, base::json::Parse(json));
  if (v.is_null()) return {};
  ZUVI_ASSIGN_OR_RETURN(std::string text, base::json::Marshal(v));
  out << text << "\n";
  return {};
}

base::Status RunCommand(const Flags& f, std::ostream& out) {
  ZUVI_ASSIGN_OR_RETURN(std::string dir, localpaths::Dir());
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), kOverallMs);
  if (f.command == "probe") {
    ZUVI_ASSIGN_OR_RETURN(desktopprocess::Info info, desktopprocess::Probe(ctx, dir, f.role));
    return PrintJson(out, desktopprocess::EncodeInfo(info));
  }
  if (!base::json::Parse(f.payload)) return base::Err("invalid JSON payload");
  std::string result = "null";
  ZUVI_RETURN_IF_ERROR(desktopprocess::Call(ctx, dir, f.role, f.command, f.payload, &result));
  return PrintJson(out, result);
}

constexpr int64_t kServiceReadMs = 1'000;
constexpr int64_t kRegisterOverallMs = 5'000;
constexpr std::string_view kRegisterFlag = "--register-background-update";

// The service answering on socket is the standalone one of dir (and, when id is not empty, the
// instance id).
bool StandaloneServiceOf(const api::Client& client, const base::Context& ctx,
                         const std::string& dir, std::string_view id, std::string* found) {
  api::Reply<api::Instance> inst = client.Service(ctx);
  if (!inst || inst->id.empty() || inst->directory != dir || inst->mode != "standalone" ||
      inst->retiring || (!id.empty() && inst->id != id)) {
    return false;
  }
  if (found != nullptr) *found = inst->id;
  return true;
}

// Registers this build with the standalone service id for background updates, when this
// installation updates itself. Every failure is dropped.
void RegisterBackgroundUpdate(std::string_view id) {
  const std::string key(appupdates::BuildUpdateKey());
  if (key.empty() || id.empty()) return;
  base::Result<std::string> dir = localpaths::Dir();
  base::Result<std::string> socket = localpaths::Socket();
  if (!dir || !socket) return;
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), kRegisterOverallMs);
  api::Client client(*socket);
  if (!StandaloneServiceOf(client, ctx, *dir, id, nullptr)) return;
  base::Result<std::string> exe = platform::ExecutablePath();
  if (!exe || appupdates::Owner(ctx, *exe) != "direct") return;
  if (!StandaloneServiceOf(client, ctx, *dir, id, nullptr)) return;
  auto [c, done] = base::WithTimeout(ctx, kServiceReadMs);
  (void)client.RegisterDesktopUpdate(
      c, std::string(releaseinfo::Version()) + "-build." + std::string(releaseinfo::BuildNumber()),
      key);
}

// After a lightweight start: a process of its own registers the build with the service left
// running, so the launcher does not wait for it. Every failure is dropped.
void LaunchBackgroundUpdate(const base::Context& ctx, const std::string& dir,
                            const std::string& socket) {
  if (appupdates::BuildUpdateKey().empty()) return;
  api::Client client(socket);
  std::string id;
  auto [c, cancel] = base::WithTimeout(ctx, kServiceReadMs);
  if (!StandaloneServiceOf(client, c, dir, "", &id)) return;
  base::Result<std::string> exe = platform::ExecutablePath();
  if (!exe) return;
  platform::SpawnOptions so;
  so.argv = {*exe, std::string(kRegisterFlag), id};
  so.env = desktopprocess::ProcessEnvironment();
  std::erase_if(so.env, [](const std::string& e) {
    return e.starts_with("ZUVI_HOME=") || e.starts_with("ZUVI_SOCK=");
  });
  so.env.push_back("ZUVI_HOME=" + dir);
  so.env.push_back("ZUVI_SOCK=" + socket);
  so.stderr_to_null = true;
  so.outlive_parent = true;
  (void)platform::Spawn(so);
}

// Acquires the service alone and leaves it running on its own; false when a helper (or its
// lock) already exists.
base::Result<bool> StartLightweightBackground(const base::Context& ctx, const std::string& dir,
                                              const std::string& socket) {
  ZUVI_ASSIGN_OR_RETURN(desktopprocess::Unlock unlock,
                        desktopprocess::HoldUpdateInstallation(ctx, dir));
  base::Defer release(unlock);
  base::Result<desktopprocess::Info> helper = desktopprocess::Probe(ctx, dir, "helper");
  if (helper) return false;
  if (!helper.error().Is(desktopprocess::kErrUnavailable)) return base::Err(helper.error());
  ZUVI_ASSIGN_OR_RETURN(bool held, desktopprocess::BackgroundRoleOwnsLock(dir));
  if (held) return false;
  ZUVI_ASSIGN_OR_RETURN(std::string exe, servicelaunch::Sibling());
  ZUVI_ASSIGN_OR_RETURN(std::unique_ptr<lifecycle::Process> proc,
                        lifecycle::AcquireService(ctx, dir, socket, exe, nullptr, nullptr));
  if (base::Status on = lifecycle::EnableDesktopClipboard(ctx, socket); !on) {
    if (proc) (void)proc->Stop();
    return base::Err(std::move(on).error());
  }
  if (proc) ZUVI_RETURN_IF_ERROR(proc->Detach(ctx));
  return true;
}

base::Status RunLauncher(const Flags& f, const config::Config& cfg, const std::string& mode,
                         const Invocation& inv) {
  ZUVI_ASSIGN_OR_RETURN(std::string dir, localpaths::Dir());
  ZUVI_ASSIGN_OR_RETURN(std::string socket, localpaths::Socket());
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), kOverallMs);
  const bool login = !f.background && inv.login_launch;
  const bool background =
      f.background || (login && (mode == "lightweight" || cfg.desktop.start_in_background));
  if (background && mode == "lightweight") {
    base::Result<bool> started = StartLightweightBackground(ctx, dir, socket);
    if (!started) return base::Err(std::move(started).error());
    if (*started) LaunchBackgroundUpdate(ctx, dir, socket);
    return {};
  }
  std::vector<std::string> helper_args = {"--mode", mode};
  if (background) helper_args.emplace_back("--background");
  const std::string command = background ? "background" : "startup";
  const bool tracking = cfg.telemetry.enabled && cfg.telemetry.metrics.enabled && !background;
  for (;;) {
    std::vector<std::string> env = desktopprocess::ProcessEnvironment();
    env.emplace_back("ZUVI_DESKTOP_LAUNCHER_STARTUP=1");
    if (base::Result<desktopprocess::Launched> launched =
            desktopprocess::LaunchEnvWithExit(ctx, dir, socket, "helper", env, helper_args);
        !launched) {
      // This build has no first-run setup flow, so the failed start is a normal one.
      if (tracking) {
        desktopstartup::RecordTrayLaunchFailure(dir, std::string(releaseinfo::Version()), {},
                                                MonotonicNs() - inv.start_ns, launched.error());
      }
      return base::Err(std::move(launched).error());
    }
    std::string payload = "null";
    if (command == "startup" && tracking) {
      payload = "{\"elapsed_ns\":" + std::to_string(MonotonicNs() - inv.start_ns) + "}";
    }
    base::Status sent = desktopprocess::Call(ctx, dir, "helper", command, payload, nullptr);
    if (sent || !sent.error().Is(desktopprocess::kErrUnavailable)) return sent;
    ZUVI_RETURN_IF_ERROR(ctx.SleepFor(kHandOverRetryMs));
  }
}

// A role process or the launcher, on the profile's configuration; language is set to the
// configured interface language once the configuration is read.
base::Status RunProfileEntry(const Flags& flags, Entry entry, const Invocation& inv,
                             std::string& language) {
  ZUVI_ASSIGN_OR_RETURN(std::string dir, localpaths::Dir());
  ZUVI_ASSIGN_OR_RETURN(std::unique_ptr<config::Manager> manager,
                        config::Manager::Open(dir + "/config.toml"));
  const config::Config cfg = manager->Current();
  language = cfg.desktop.language;
  const std::string mode = flags.mode.empty() ? cfg.desktop.mode : flags.mode;
  if (mode != "normal" && mode != "lightweight") {
    return base::Err("mode must be normal or lightweight");
  }
  if (entry == Entry::kRole) {
    SetBackgroundFlag(flags.background);
    return RunRole(flags.role, *manager);
  }
  return RunLauncher(flags, cfg, mode, inv);
}

}  // namespace

base::Status RunDesktop(const Invocation& inv, std::ostream& out, std::ostream& err) {
  if (inv.args.size() == 2 && inv.args[0] == kRegisterFlag) {
    RegisterBackgroundUpdate(inv.args[1]);
    return {};
  }
  ZUVI_RETURN_IF_ERROR(SetProfileKind());
  ZUVI_ASSIGN_OR_RETURN(Flags flags, ParseFlags(inv.args, err));
  ZUVI_ASSIGN_OR_RETURN(Entry entry, Choose(flags));
  switch (entry) {
    case Entry::kCue:
      return RunCueEntry(out);
    case Entry::kCueTrigger:
      return RunCueTriggerEntry();
    case Entry::kStack:
      return RunStackEntry();
    case Entry::kQuickPanel:
      return RunQuickPanelEntry("open", [] { return OpenPastePlatform(); });
    case Entry::kQuickPanelFavorites:
      return RunQuickPanelEntry("favorites", [] { return OpenPastePlatform(); });
    case Entry::kCommand:
      return RunCommand(flags, out);
    case Entry::kRole:
    case Entry::kLauncher:
      break;
  }
  std::string language;  // the configured one, once the configuration is read
  base::Status st = RunProfileEntry(flags, entry, inv, language);
  // Started from a menu, the launcher has no terminal to say why it could not start the desktop.
  if (!st && entry == Entry::kLauncher) ShowLauncherFailure(st.error(), language);
  return st;
}

int Main(int argc, char** argv) {
  Invocation inv;
  inv.start_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                     std::chrono::steady_clock::now().time_since_epoch())
                     .count();
  inv.args =
      DropRunnerArgs(argc > 0 ? argv[0] : "", std::vector<std::string>(argv + 1, argv + argc));
  inv.login_launch = platform::StripLoginMarker(inv.args);
  if (!inv.args.empty() && (inv.args[0] == "version" || inv.args[0] == "--version")) {
    releaseinfo::Print(std::cout, "duvi-rererid", "desktop", inv.args);
    return 0;
  }
  base::Status st = RunDesktop(inv, std::cout, std::cerr);
  if (!st) {
    std::cerr << "duvi-rererid: " << st.error().message() << "\n";
    return 1;
  }
  return 0;
}

}  // namespace zuvi::desktopcli
