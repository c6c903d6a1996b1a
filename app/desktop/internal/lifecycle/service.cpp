#include <algorithm>
#include <cctype>
#include <thread>

#include "app/desktop/internal/lifecycle/lifecycle.h"
#include "base/defer.h"
#include "base/fs.h"
#include "base/text.h"
#include "internal/observability/startup.h"
#include "internal/serviceautostart/serviceautostart.h"
#include "internal/servicelaunch/servicelaunch.h"
#include "platform/child_exit.h"
#include "platform/output_tail.h"
#include "platform/paths.h"
#include "platform/proc_control.h"
#include "platform/process.h"
#include "platform/unix_socket.h"

namespace zuvi::lifecycle {

namespace {

constexpr int64_t kAcquireMs = 30'000;
constexpr int64_t kProbeMs = 1'000;
constexpr int64_t kRetryMs = 100;
// A start refused because the profile is in use is tried again after a pause that grows to this.
constexpr int64_t kInUseRetryCapMs = 2'000;
// The last lines of the service's standard error kept, and how long its end is waited for once
// the service has exited.
constexpr size_t kSaidLines = 32;
constexpr size_t kSaidLineBytes = 1'024;
constexpr int64_t kSaidDrainMs = 1'000;
constexpr int64_t kStopWaitMs = 12'000;
constexpr int64_t kForcedWaitMs = 5'000;
constexpr int64_t kLoginCheckMs = 5'000;

api::Reply<api::Instance> ProbeService(const base::Context& ctx, const api::Client& client) {
  auto [probe_ctx, cancel] = base::WithTimeout(ctx, kProbeMs);
  return client.Service(probe_ctx);
}

// The service's environment: ours, with the four variables it is given replacing any inherited
// variable of the same name in any letter case.
std::vector<std::string> ServiceEnv(const std::string& state_dir, const std::string& socket,
                                    bool startup_log) {
  const std::pair<std::string, std::string> set[] = {
      {"ZUVI_HOME", state_dir},
      {"ZUVI_SOCK", socket},
      {"ZUVI_DESKTOP_DAEMON_LOG", "1"},
      {"ZUVI_DESKTOP_STARTUP_LOG", startup_log ? "1" : "0"}};
  auto upper = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  };
  std::vector<std::string> env;
  for (std::string& e : platform::Environ()) {
    const std::string name = upper(e.substr(0, e.find('=')));
    bool replaced = false;
    for (const auto& [key, value] : set) replaced = replaced || name == key;
    if (!replaced) env.push_back(std::move(e));
  }
  for (const auto& [key, value] : set) env.push_back(key + "=" + value);
  return env;
}

// What the service said last on its standard error, without its name: the cause of its exit. A
// cause of several lines (a damaged database's findings) is kept whole, from the line that begins
// with the service's name; words said without the name are taken from the last line said.
std::string LastWords(const std::vector<std::string>& lines) {
  constexpr std::string_view kName = "vazez: ";
  size_t first = lines.size();
  for (size_t i = lines.size(); i-- > 0;) {
    if (lines[i].starts_with(kName)) {
      first = i;
      break;
    }
    if (first == lines.size() && !base::TrimSpace(lines[i]).empty()) first = i;
  }
  std::string words;
  for (size_t i = first; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    if (i == first && line.starts_with(kName)) line.remove_prefix(kName.size());
    if (!words.empty()) words += '\n';
    words += line;
  }
  return std::string(base::TrimSpace(words));
}

bool ExitedWith(const base::Error& err, int code) {
  const platform::ChildExitDetail* d = err.As<platform::ChildExitDetail>();
  return d != nullptr && d->code() == code;
}

// Ends a phase of the start-up journal with a status.
void EndPhase(const startuptrace::EndFunc& end, const base::Status& st) {
  end(st ? nullptr : &st.error());
}

}  // namespace

// Builds and starts one service child.
class Starter {
 public:
  static base::Result<std::unique_ptr<Process>> Start(const base::Context& ctx,
                                                      const std::string& state_dir,
                                                      const std::string& socket,
                                                      const std::string& exe, bool owned,
                                                      bool measured);
};

base::Result<std::unique_ptr<Process>> Starter::Start(const base::Context& ctx,
                                                      const std::string& state_dir,
                                                      const std::string& socket,
                                                      const std::string& exe, bool owned,
                                                      bool measured) {
  ZUVI_RETURN_IF_ERROR(ctx.Err());
  startuptrace::EndFunc spawn_end = [](const base::Error*) {};
  if (measured) spawn_end = observability::StartupPhase(ctx, "service_spawn");

  std::unique_ptr<Process> p(new Process());
  p->socket_ = socket;
  p->state_dir_ = state_dir;
  platform::SpawnOptions opts;
  opts.argv = {exe};
  if (owned) opts.argv.emplace_back("--desktop-owned");
  servicelaunch::ConfigureProcess(opts);
  opts.env = ServiceEnv(state_dir, socket, measured);
  base::Result<base::File> null_fd = base::File::Open("/dev/null", base::OpenMode::kReadWrite);
  if (!null_fd) {
    EndPhase(spawn_end, base::Err(null_fd.error()));
    return base::Err(std::move(null_fd).error());
  }
  opts.stdin_fd = null_fd->fd();
  opts.stdout_fd = null_fd->fd();
  opts.stderr_fd = null_fd->fd();
  // Its standard error says why a start failed (the service points it at its log once it is up).
  base::Result<platform::Pipe> said = platform::MakePipe();
  if (said) opts.stderr_fd = said->writer->fd();
  std::unique_ptr<platform::PipeReader> owner_read;
  if (owned) {
    base::Result<platform::Pipe> pipe = platform::MakePipe();
    if (!pipe) {
      EndPhase(spawn_end, base::Err(pipe.error()));
      return base::Err(std::move(pipe).error());
    }
    owner_read = std::move(pipe->reader);
    p->owner_ = std::move(pipe->writer);
    // The service's standard input; every other descriptor of ours is close-on-exec, so only our
    // copy of the write end keeps the pipe open.
    opts.stdin_fd = owner_read->fd();
  }
  base::Result<std::unique_ptr<platform::Process>> spawned = platform::Spawn(opts);
  owner_read.reset();
  std::shared_ptr<platform::OutputTail> tail;
  if (said) {
    // The child has its own copy; ours goes so that the pipe ends with the child's.
    (void)said->writer->Close();
    tail =
        std::make_shared<platform::OutputTail>(std::move(said->reader), kSaidLines, kSaidLineBytes);
  }
  if (!spawned) {
    if (p->owner_) (void)p->owner_->Close();
    EndPhase(spawn_end, base::Err(spawned.error()));
    return base::Err(std::move(spawned).error());
  }
  p->cmd_ = std::move(*spawned);
  p->exit_ = std::make_shared<Process::Exit>();
  std::thread([cmd = p->cmd_, exit = p->exit_, tail] {
    exit->err = servicelaunch::ExitError(cmd->Wait());
    if (tail) exit->said = LastWords(tail->Finish(kSaidDrainMs));
    exit->done.Set();
  }).detach();
  spawn_end(nullptr);

  startuptrace::EndFunc ready_end = [](const base::Error*) {};
  if (measured) ready_end = observability::StartupPhase(ctx, "service_ready");
  api::Client client(socket);
  auto [ready_ctx, cancel] = base::WithTimeout(ctx, kAcquireMs);
  bool mismatch_noted = false;
  const int pid = p->cmd_->pid();
  base::Status ready = servicelaunch::Wait(ready_ctx, [&]() -> base::Result<bool> {
    if (p->exit_->done.IsSet()) {
      const std::optional<base::Error>& err = p->exit_->err;
      // The service's own words on why, when it said any.
      const std::string said = p->exit_->said.empty() ? "" : ": " + p->exit_->said;
      if (err && ExitedWith(*err, kExitLogUnavailable)) {
        return base::Err("vazez could not open desktop-daemon.log" + said);
      }
      if (err) {
        base::Error e("vazez exited before readiness: " + err->message() + said +
                      "; see desktop-daemon.log");
        if (const auto* d = err->As<platform::ChildExitDetail>()) {
          e.WithDetail(std::make_shared<const platform::ChildExitDetail>(d->code()));
        }
        return base::Err(std::move(e));
      }
      return base::Err("vazez exited before readiness" + said + "; see desktop-daemon.log");
    }
    api::Reply<api::Instance> inst = ProbeService(ready_ctx, client);
    if (!inst) return false;
    const std::string_view want = owned ? api::kModeDesktop : api::kModeStandalone;
    if (inst->pid == pid && inst->directory == state_dir && inst->mode == want) {
      p->instance_ = inst.value;
      return true;
    }
    if (measured && !mismatch_noted) {
      mismatch_noted = true;
      observability::StartupStatus(ctx, "service_ready", "waiting", "identity_mismatch");
    }
    return false;
  });
  EndPhase(ready_end, ready);
  if (!ready) {
    (void)p->Stop();
    return base::Err(std::move(ready).error());
  }
  if (!owned) {
    // Runs on its own; its waiter thread keeps watching it.
    p->detached_ = true;
    return std::unique_ptr<Process>();
  }
  return p;
}

Process::~Process() = default;

int Process::pid() const { return cmd_ ? cmd_->pid() : 0; }

bool Process::exited() const { return exit_ && exit_->done.IsSet(); }

base::Status Process::Stop() {
  std::lock_guard lock(mu_);
  if (detached_) return {};
  if (release_attempted_) {
    return base::Err("service ownership release is unconfirmed; query the original generation");
  }
  if (owner_) {
    (void)owner_->Close();
    owner_.reset();
  } else {
    (void)cmd_->Kill();
  }
  auto wait = [&](int64_t ms) {
    auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), ms);
    return exit_->done.Wait(ctx).has_value();
  };
  if (wait(kStopWaitMs)) {
    if (exit_->err) return base::Err(*exit_->err);
    return {};
  }
  (void)cmd_->Kill();
  if (wait(kForcedWaitMs)) return base::Err("vazez required forced shutdown");
  return base::Err("vazez did not terminate");
}

base::Status Process::Detach(const base::Context& ctx) {
  std::lock_guard lock(mu_);
  if (detached_) return {};
  std::optional<base::Error> write_err;
  if (!release_attempted_) {
    ZUVI_RETURN_IF_ERROR(ctx.Err());
    if (!owner_) return base::Err("service has no exclusive desktop owner pipe");
    release_attempted_ = true;
    base::Status wrote = owner_->Write(base::AsBytes(kReleaseLine));
    (void)owner_->Close();
    owner_.reset();
    if (!wrote) write_err = std::move(wrote).error();
  }
  api::Client client(socket_);
  auto [poll_ctx, cancel] = base::WithTimeout(ctx, kAcquireMs);
  base::Status confirmed = servicelaunch::Wait(poll_ctx, [&]() -> base::Result<bool> {
    if (exit_->done.IsSet()) return base::Err("owned service exited before release confirmation");
    api::Reply<api::Instance> inst = ProbeService(poll_ctx, client);
    if (!inst) return false;
    if (inst->id != instance_.id || inst->pid != instance_.pid ||
        inst->directory != instance_.directory) {
      return base::Err("service generation changed during ownership release");
    }
    if (inst->retiring) return base::Err("owned service is retiring");
    if (inst->mode == api::kModeStandalone) return true;
    if (inst->mode == api::kModeDesktop) return false;
    return base::Err("service ownership mode changed during release");
  });
  if (confirmed) {
    detached_ = true;
    return {};
  }
  if (write_err) return base::Err(base::Join({*write_err, confirmed.error()}));
  return confirmed;
}

base::Status Process::StopOnExit(const base::Context& ctx) {
  ZUVI_ASSIGN_OR_RETURN(servicelaunch::Unlock unlock,
                        servicelaunch::LockContext(ctx, instance_.directory));
  base::Defer release(unlock);
  base::Result<bool> enabled = CliLoginEnabled(ctx, instance_.directory, socket_);
  const bool keep =
      enabled ? *enabled : serviceautostart::Reused(instance_.directory, instance_.id);
  return keep ? Detach(ctx) : Stop();
}

base::Result<bool> CliLoginEnabled(const base::Context& ctx, const std::string& state_dir,
                                   const std::string& socket) {
  if (socket != state_dir + "/zuvi.sock") return false;
  auto [check_ctx, cancel] = base::WithTimeout(ctx, kLoginCheckMs);
  ZUVI_ASSIGN_OR_RETURN(serviceautostart::Registration reg,
                        serviceautostart::Inspect(check_ctx, state_dir));
  return reg.enabled;
}

base::Result<std::unique_ptr<Process>> AcquireService(
    const base::Context& parent, const std::string& state_dir, const std::string& socket,
    const std::string& service_exe, const AdmissionCheck& admission, const ReadyCallback& ready,
    const RetryCallback& retried) {
  ZUVI_RETURN_IF_ERROR(servicelaunch::CheckExecutable(service_exe));
  // No service is reached, or can serve, at a path a socket address cannot hold.
  ZUVI_RETURN_IF_ERROR(platform::CheckDirectSocketPath(socket));
  auto [ctx, cancel] = base::WithTimeout(parent, kAcquireMs);

  startuptrace::EndFunc lock_end = observability::StartupPhase(ctx, "transition_lock");
  base::Result<servicelaunch::Unlock> unlock = servicelaunch::LockContext(ctx, state_dir);
  EndPhase(lock_end, unlock ? base::Status() : base::Status(base::Err(unlock.error())));
  if (!unlock) return base::Err(std::move(unlock).error());
  base::Defer release(*unlock);

  if (admission) {
    startuptrace::EndFunc end = observability::StartupPhase(ctx, "profile_admission");
    base::Status admitted = admission(state_dir);
    EndPhase(end, admitted);
    ZUVI_RETURN_IF_ERROR(admitted);
  }

  api::Client client(socket);
  std::optional<startuptrace::EndFunc> retirement_end;
  base::Status final_status;
  struct EndRetirement {
    std::optional<startuptrace::EndFunc>& end;
    base::Status& status;
    ~EndRetirement() {
      if (end) EndPhase(*end, status);
    }
  } end_retirement{retirement_end, final_status};
  auto finish = [&](base::Result<std::unique_ptr<Process>> r) {
    final_status = r ? base::Status() : base::Status(base::Err(r.error()));
    return r;
  };
  auto reject = [&](std::string_view reason, std::string message) {
    observability::StartupStatus(ctx, "existing_service", "rejected", reason);
    return finish(base::Err(std::move(message)));
  };

  // The starts refused because the profile is in use, in a row, and the last one's error.
  int in_use = 0;
  std::optional<base::Error> last_start;
  for (bool first = true;; first = false) {
    std::optional<std::string> wait_reason;
    int64_t pause_ms = kRetryMs;
    startuptrace::EndFunc probe_end = [](const base::Error*) {};
    if (!retirement_end) probe_end = observability::StartupPhase(ctx, "existing_service");
    api::Reply<api::Instance> inst = ProbeService(ctx, client);
    const bool not_running = !inst && inst.error().Is(api::kErrServiceNotRunning);
    EndPhase(probe_end, not_running ? base::Status() : inst.status);

    if (inst) {
      if (inst->directory != state_dir) {
        return reject("profile_mismatch", "socket belongs to a different state directory");
      }
      if (inst->mode == api::kModeDesktop) {
        if (!inst->retiring) {
          return reject("desktop_owned",
                        "a desktop already owns this service; retry after it exits");
        }
        wait_reason = "retiring";
      } else if (inst->mode == api::kModeStandalone) {
        if (!inst->retiring) {
          observability::StartupStatus(ctx, "existing_service", "reused", "standalone");
          if (ready) ready(true);
          return finish(std::unique_ptr<Process>());
        }
        wait_reason = "retiring";
      } else if (inst->mode == api::kModeCLITemporary) {
        return reject("cli_temporary",
                      "a zuvi command is using a temporary service; retry after it finishes");
      } else {
        return reject("unknown_mode", "unrecognized service ownership mode");
      }
    } else if (!not_running) {
      return finish(base::Err(base::Wrap(inst.error(), "inspect existing vazez")));
    } else {
      startuptrace::EndFunc check_end = [](const base::Error*) {};
      if (first) check_end = observability::StartupPhase(ctx, "cli_login_check");
      base::Result<bool> enabled = CliLoginEnabled(ctx, state_dir, socket);
      // A platform whose login registration cannot be read has nothing to find: not a failure.
      const bool unreadable = !enabled && enabled.error().Is(base::kErrUnsupported);
      check_end(enabled || unreadable ? nullptr : &enabled.error());
      const bool owned = !(enabled && *enabled);
      base::Result<std::unique_ptr<Process>> started =
          Starter::Start(ctx, state_dir, socket, service_exe, owned, first);
      if (!started && ExitedWith(started.error(), kExitDirectoryInUse)) {
        wait_reason = "directory_in_use";
        // Whatever holds the profile may hold it for long: each start waits longer than the last.
        pause_ms = servicelaunch::Backoff(kRetryMs, in_use++, kInUseRetryCapMs);
        last_start = started.error();
        if (retried) retried(started.error(), pause_ms);
      } else {
        if (started && ready) ready(false);
        return finish(std::move(started));
      }
    }

    if (!retirement_end) {
      retirement_end = observability::StartupPhase(ctx, "service_retirement");
      observability::StartupStatus(ctx, "service_retirement", "waiting", *wait_reason);
    }
    if (base::Status slept = ctx.SleepFor(pause_ms); !slept) {
      // The last start's refusal says what kept the service from starting.
      base::Error waited = last_start ? base::Join({slept.error(), *last_start}) : slept.error();
      return finish(base::Err(base::Wrap(std::move(waited), "wait for service retirement")));
    }
  }
}

base::Status EnableDesktopClipboard(const base::Context& ctx, const std::string& socket) {
  api::Client client(socket);
  base::Status st = client.EnableDesktopClipboard(ctx);
  if (!st && api::ReasonOf(st) == "clipboard_unsupported") return {};
  return st;
}

}  // namespace zuvi::lifecycle
