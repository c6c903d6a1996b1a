#include "internal/servicelaunch/servicelaunch.h"

#include <algorithm>
#include <memory>

#include "base/fs.h"
#include "internal/localpaths/localpaths.h"
#include "platform/child_exit.h"
#include "platform/file_lock.h"
#include "platform/paths.h"

namespace zuvi::servicelaunch {

base::Result<std::string> Sibling() {
  ZUVI_ASSIGN_OR_RETURN(std::string exe, platform::ExecutablePath());
  ZUVI_ASSIGN_OR_RETURN(std::string resolved, localpaths::EvalSymlinks(exe));
  const size_t slash = resolved.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : resolved.substr(0, slash);
  return dir + "/" + std::string(kServiceName);
}

base::Status CheckExecutable(std::string_view path) {
  base::Result<base::FileInfo> info = base::Stat(path);
  if (!info)
    return base::Err(base::Wrap(std::move(info).error(), "locate vazez beside this program"));
  if (info->IsDir()) return base::Err("vazez is not an executable file");
  return {};
}

namespace {

base::Result<Unlock> LockWith(const base::Context& ctx, std::string_view state_dir) {
  auto lock = std::make_shared<platform::FileLock>(std::string(state_dir) + "/" +
                                                   std::string(kTransitionLockName));
  ZUVI_RETURN_IF_ERROR(lock->Lock(ctx));
  return Unlock([lock] { (void)lock->Unlock(); });
}

}  // namespace

base::Result<Unlock> Lock(std::string_view state_dir) {
  return LockWith(base::Context::Background(), state_dir);
}

base::Result<Unlock> LockContext(const base::Context& ctx, std::string_view state_dir) {
  // The file lock's wait honours the context itself, so a lock is never obtained after the
  // caller gave up and nothing is left holding it.
  ZUVI_RETURN_IF_ERROR(ctx.Err());
  base::Result<Unlock> unlock = LockWith(ctx, state_dir);
  if (!unlock && ctx.Done()) return base::Err(ctx.Err().error());
  return unlock;
}

namespace {

base::Status WaitWith(const base::Context& ctx, const std::function<base::Result<bool>()>& probe,
                      base::Chan<int>* wake) {
  const int64_t start = ctx.clock().Now();
  for (int64_t tick = 1;; ++tick) {
    ZUVI_ASSIGN_OR_RETURN(bool done, probe());
    if (done) return {};
    // The next tick after now; ticks missed by a slow probe are dropped, as a ticker drops them.
    const int64_t now = ctx.clock().Now();
    int64_t next = start + tick * kPollMs;
    while (next <= now) next = start + (++tick) * kPollMs;
    if (wake == nullptr) {
      ZUVI_RETURN_IF_ERROR(ctx.SleepFor(next - now));
      continue;
    }
    auto [until_tick, cancel] = base::WithTimeout(ctx, next - now);
    base::Result<int> woken = wake->Receive(until_tick);
    ZUVI_RETURN_IF_ERROR(ctx.Err());
    if (woken) {
      --tick;  // this tick is still to come
    } else if (woken.error().Is(base::kErrClosed)) {
      wake = nullptr;  // nothing more will come: the ticks alone from here
      ZUVI_RETURN_IF_ERROR(ctx.SleepFor(std::max<int64_t>(0, next - ctx.clock().Now())));
    }
  }
}

}  // namespace

base::Status Wait(const base::Context& ctx, const std::function<base::Result<bool>()>& probe) {
  return WaitWith(ctx, probe, nullptr);
}

base::Status Wait(const base::Context& ctx, const std::function<base::Result<bool>()>& probe,
                  base::Chan<int>& wake) {
  return WaitWith(ctx, probe, &wake);
}

int64_t Backoff(int64_t first_ms, int failures, int64_t cap_ms) {
  int64_t pause = first_ms;
  for (int i = 0; i < failures && pause < cap_ms; ++i) pause *= 2;
  return std::min(pause, cap_ms);
}

std::optional<base::Error> ExitError(const base::Result<int>& rc) {
  if (!rc) return rc.error();
  if (*rc == 0) return std::nullopt;
  if (*rc > 0) return platform::ChildExitError(*rc);
  return base::Error("child process killed by signal " + std::to_string(-*rc));
}

void ConfigureProcess(platform::SpawnOptions& options) { options.outlive_parent = true; }

}  // namespace zuvi::servicelaunch
