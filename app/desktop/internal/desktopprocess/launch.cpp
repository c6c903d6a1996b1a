#include <memory>
#include <thread>

#include "app/desktop/internal/desktopprocess/bounds.h"
#include "app/desktop/internal/desktopprocess/desktopprocess.h"
#include "app/desktop/internal/desktopprocess/endpoint_watch.h"
#include "app/desktop/internal/desktopprocess/identity.h"
#include "app/desktop/internal/desktopprocess/ipc.h"
#include "app/desktop/internal/desktopprocess/retire.h"
#include "base/defer.h"
#include "base/fs.h"
#include "internal/servicelaunch/servicelaunch.h"
#include "platform/child_exit.h"
#include "platform/paths.h"
#include "platform/proc_control.h"
#include "platform/process.h"
#include "platform/process_standby.h"
#include "platform/unix_socket.h"

namespace zuvi::desktopprocess {

namespace {

constexpr int64_t kRetireWaitMs = 5'000;

// The role's process: the standby started when it can be, else a new one.
base::Result<std::unique_ptr<platform::Process>> StartRoleProcess(
    platform::Standby* standby, const platform::SpawnOptions& opts) {
  if (standby != nullptr) {
    if (base::Result<std::unique_ptr<platform::Process>> started = standby->Start(opts)) {
      return started;
    }
  }
  return platform::Spawn(opts);
}

}  // namespace

base::Result<Launched> LaunchEnvWithExit(const base::Context& ctx, std::string_view state_dir,
                                         std::string_view socket, std::string_view role,
                                         std::vector<std::string> env,
                                         const std::vector<std::string>& extra_args) {
  return LaunchWithin(Bounds{}, ctx, state_dir, socket, role, std::move(env), extra_args);
}

base::Result<Launched> LaunchWithin(const Bounds& bounds, const base::Context& ctx,
                                    std::string_view state_dir, std::string_view socket,
                                    std::string_view role, std::vector<std::string> env,
                                    const std::vector<std::string>& extra_args,
                                    platform::Standby* standby) {
  ZUVI_RETURN_IF_ERROR(ctx.Err());
  base::Result<Info> probed = Probe(ctx, state_dir, role);
  if (probed) return Launched{nullptr, std::move(*probed)};
  if (!probed.error().Is(kErrUnavailable)) return base::Err(std::move(probed).error());

  Unlock install_unlock;
  base::Defer release([&] {
    if (install_unlock) install_unlock();
  });
  if (role == "helper") {
    // An update installation and a helper start never overlap.
    ZUVI_ASSIGN_OR_RETURN(install_unlock, HoldUpdateInstallation(ctx, state_dir));
    probed = Probe(ctx, state_dir, role);
    if (probed) return Launched{nullptr, std::move(*probed)};
    if (!probed.error().Is(kErrUnavailable)) return base::Err(std::move(probed).error());
  }

  ZUVI_ASSIGN_OR_RETURN(std::string exe, platform::ExecutablePath());
  platform::SpawnOptions opts;
  opts.argv = {exe, "--role", std::string(role)};
  for (const std::string& a : extra_args) opts.argv.push_back(a);
  for (std::string& e : env) {
    if (e.starts_with("ZUVI_HOME=") || e.starts_with("ZUVI_SOCK=")) continue;
    opts.env.push_back(std::move(e));
  }
  opts.env.push_back("ZUVI_HOME=" + std::string(state_dir));
  opts.env.push_back("ZUVI_SOCK=" + std::string(socket));
  // The child lives on its own once ready: the launcher may exit long before it.
  opts.outlive_parent = true;

  ZUVI_ASSIGN_OR_RETURN(std::string runtime, RuntimeDir(state_dir));
  ZUVI_ASSIGN_OR_RETURN(base::File log,
                        platform::OpenAppendLog(runtime + "/" + std::string(role) + ".log"));
  ZUVI_ASSIGN_OR_RETURN(base::File null_in, base::File::Open("/dev/null", base::OpenMode::kRead));
  opts.stdin_fd = null_in.fd();
  opts.stdout_fd = log.fd();
  opts.stderr_fd = log.fd();
  if (ctx.Done()) return base::Err(ctx.Err().error());
  // Watched from before the child can create it.
  std::unique_ptr<EndpointWatch> watch = EndpointWatch::Start(state_dir, role);
  base::Result<std::unique_ptr<platform::Process>> spawned = StartRoleProcess(standby, opts);
  (void)log.Close();
  (void)null_in.Close();
  if (!spawned) return base::Err(std::move(spawned).error());
  std::shared_ptr<platform::Process> child = std::move(*spawned);
  const int child_pid = child->pid();

  auto exit = std::make_shared<ExitSignal>();
  std::thread([child, exit] {
    exit->error = servicelaunch::ExitError(child->Wait());
    exit->exited.Set();
  }).detach();

  auto [ready_ctx, cancel] = base::WithTimeout(ctx, bounds.ready_ms);
  Info answered;
  auto poll = [&]() -> base::Result<bool> {
    base::Result<Info> p = Probe(ready_ctx, state_dir, role);
    if (p) {
      answered = std::move(*p);
      return true;
    }
    if (!p.error().Is(kErrUnavailable)) return base::Err(std::move(p).error());
    if (exit->exited.IsSet()) {
      if (exit->error) {
        return base::Err(base::Wrap(*exit->error, "desktop role exited before readiness"));
      }
      return base::Err("desktop role exited before readiness");
    }
    return false;
  };
  base::Status ready = watch ? servicelaunch::Wait(ready_ctx, poll, watch->appeared())
                             : servicelaunch::Wait(ready_ctx, poll);
  watch.reset();
  if (!ready) {
    (void)child->Kill();
    return base::Err(std::move(ready).error());
  }
  if (answered.pid != child_pid) return Launched{nullptr, std::move(answered)};
  return Launched{std::move(exit), std::move(answered)};
}

base::Result<Info> LaunchEnv(const base::Context& ctx, std::string_view state_dir,
                             std::string_view socket, std::string_view role,
                             std::vector<std::string> env,
                             const std::vector<std::string>& extra_args) {
  ZUVI_ASSIGN_OR_RETURN(
      Launched l, LaunchEnvWithExit(ctx, state_dir, socket, role, std::move(env), extra_args));
  return std::move(l.info);
}

base::Result<Info> Launch(const base::Context& ctx, std::string_view state_dir,
                          std::string_view socket, std::string_view role,
                          const std::vector<std::string>& extra_args) {
  return LaunchEnv(ctx, state_dir, socket, role, ProcessEnvironment(), extra_args);
}

base::Result<Info> LaunchFrom(const base::Context& ctx, platform::Standby* standby,
                              std::string_view state_dir, std::string_view socket,
                              std::string_view role, const std::vector<std::string>& extra_args) {
  ZUVI_ASSIGN_OR_RETURN(Launched l, LaunchWithin(Bounds{}, ctx, state_dir, socket, role,
                                                 ProcessEnvironment(), extra_args, standby));
  return std::move(l.info);
}

base::Result<bool> RetireStale(const base::Context& ctx, std::string_view state_dir,
                               std::string_view role) {
  if (!ViewRole(role)) return base::Err("stale retirement is limited to view roles");
  ZUVI_ASSIGN_OR_RETURN(Info self, Identity(state_dir, role));
  ZUVI_ASSIGN_OR_RETURN(std::string runtime, RuntimeDir(self.profile));
  base::Result<std::unique_ptr<platform::UnixConn>> conn = DialRole(ctx, runtime, role);
  if (!conn) return false;
  base::Result<bool> retired = RetireStalePeer(ctx, **conn, self);
  (*conn)->Close();
  if (!retired || !*retired) return retired;
  auto [wait_ctx, cancel] = base::WithTimeout(ctx, kRetireWaitMs);
  base::Status gone = servicelaunch::Wait(wait_ctx, [&]() -> base::Result<bool> {
    base::Result<Info> p = Probe(wait_ctx, state_dir, role);
    return !p && p.error().Is(kErrUnavailable);
  });
  if (!gone) return base::Err(std::move(gone).error());
  return true;
}

base::Result<Unlock> HoldUpdateInstallation(const base::Context& ctx, std::string_view state_dir) {
  ZUVI_ASSIGN_OR_RETURN(std::string runtime, RuntimeDir(state_dir));
  Unlock unlock;
  ZUVI_RETURN_IF_ERROR(servicelaunch::Wait(ctx, [&]() -> base::Result<bool> {
    base::Result<Unlock> lock = LockFile(runtime + "/install.lock");
    if (lock) {
      unlock = std::move(*lock);
      return true;
    }
    if (lock.error().Is(kErrAlreadyRunning)) return false;
    return base::Err(std::move(lock).error());
  }));
  return unlock;
}

base::Result<bool> BackgroundRoleOwnsLock(std::string_view state_dir) {
  ZUVI_ASSIGN_OR_RETURN(std::string runtime, RuntimeDir(state_dir));
  base::Result<Unlock> lock = LockFile(RoleLockPath(runtime, "helper"));
  if (lock) {
    (*lock)();
    return false;
  }
  if (lock.error().Is(kErrAlreadyRunning)) return true;
  return base::Err(std::move(lock).error());
}

}  // namespace zuvi::desktopprocess
