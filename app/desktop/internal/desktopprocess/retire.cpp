#include "app/desktop/internal/desktopprocess/retire.h"

#include <chrono>

#include "app/desktop/internal/desktopprocess/identity.h"
#include "internal/localpaths/localpaths.h"
#include "platform/host.h"
#include "platform/proc_control.h"
#include "platform/unix_socket.h"

namespace zuvi::desktopprocess {

namespace {
constexpr int64_t kExitWaitMs = 5'000;
constexpr int64_t kStepMs = 50;
}  // namespace

base::Result<bool> RetireStalePeer(const base::Context& ctx, const platform::UnixConn& conn,
                                   const Info& expected) {
  const int pid = conn.peer().pid;
  if (pid < 0) return base::Err("desktop IPC pipe handle unavailable");
  if (pid == 0 || pid == platform::CurrentPid()) return base::Err("cannot retire current process");
  if (conn.peer().uid != platform::CurrentUid()) {
    return base::Err("desktop IPC peer executable mismatch");
  }
  ZUVI_ASSIGN_OR_RETURN(auto process, platform::ProcessHandle::Open(pid));
  ZUVI_ASSIGN_OR_RETURN(std::string image, process->Executable());
  base::Result<std::string> resolved = localpaths::EvalSymlinks(image);
  if (resolved && SamePath(*resolved, expected.binary_path)) {
    base::Result<std::string> hash = FileHash(*resolved);
    if (hash && *hash == expected.binary_sha256) return false;
  } else if (!IsReplacedExecutable(image, expected.binary_path)) {
    return base::Err("desktop IPC peer executable mismatch");
  }
  base::Status killed = process->Kill();
  if (!killed) {
    if (process->WaitExited(kStepMs)) return true;
    return base::Err(std::move(killed).error());
  }
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(kExitWaitMs)) {
    ZUVI_RETURN_IF_ERROR(ctx.Err());
    if (process->WaitExited(kStepMs)) return true;
  }
  return base::Err("timed out waiting for stale desktop role to exit");
}

}  // namespace zuvi::desktopprocess
