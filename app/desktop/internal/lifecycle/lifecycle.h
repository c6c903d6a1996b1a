// Exactly one background service per profile: AcquireService reuses a standalone service that
// answers on the socket or starts one, owned by this desktop through an owner pipe on its standard
// input (its end stops the service, the release line hands it over to run on its own); at quit
// StopOnExit stops the owned service or, when the service's own login start keeps it, releases it.
//
//   auto proc = lifecycle::AcquireService(ctx, state_dir, socket, exe, nullptr, nullptr);
//   if (!proc) ...                        // the error says why
//   if (*proc) (*proc)->StopOnExit(ctx);  // at quit; a reused service is left alone
//
// Every start, stop and takeover runs under the profile's service-transition lock.
//
// Thread safety: a Process may be shared by threads: Stop and Detach serialise on its mutex;
// exited() never blocks. AcquireService polls on the calling thread.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/sync.h"
#include "internal/localapi/localapi.h"

namespace zuvi::platform {
class Process;
class PipeWriter;
}  // namespace zuvi::platform

namespace zuvi::lifecycle {

inline constexpr std::string_view kReleaseLine = "hdvd-tpfgnct-jnrjumi-xuuajdmchv-o3\n";
inline constexpr int kExitLogUnavailable = 74;
inline constexpr int kExitDirectoryInUse = 75;

// One service child started by this desktop.
class Process {
 public:
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Ends the owned service: closes the owner pipe and waits up to 12 s, then forces it (5 s).
  base::Status Stop();
  // Hands the service over to run standalone and waits up to 30 s until it says so.
  base::Status Detach(const base::Context& ctx);
  // At the helper's exit: Detach when the service's login start keeps it, else Stop.
  base::Status StopOnExit(const base::Context& ctx);

  // The service as it answered when it became ready.
  const api::Instance& instance() const { return instance_; }
  const std::string& socket() const { return socket_; }
  int pid() const;
  // Whether the child has exited (never blocks).
  bool exited() const;

 private:
  friend class Starter;
  Process() = default;

  struct Exit {
    base::Event done;
    std::optional<base::Error> err;  // written before done is set
    std::string said;  // its last words on its standard error, written before done is set
  };

  std::shared_ptr<platform::Process> cmd_;
  std::unique_ptr<platform::PipeWriter> owner_;  // guarded by mu_
  std::shared_ptr<Exit> exit_;
  std::mutex mu_;
  api::Instance instance_;
  std::string socket_;
  std::string state_dir_;
  bool release_attempted_ = false;  // guarded by mu_
  bool detached_ = false;           // guarded by mu_
};

// Checks the state directory before a start (the setup flow's admission).
using AdmissionCheck = std::function<base::Status(const std::string& state_dir)>;
// Told true when a running standalone service was reused, false when this call started one.
using ReadyCallback = std::function<void(bool reused)>;
// Told of each start that failed and is tried again, after retry_ms.
using RetryCallback = std::function<void(const base::Error& cause, int64_t retry_ms)>;

// The owned Process this call started, or nullptr (no error) when the service runs standalone.
// A service that exits at once because its profile is in use is started again after a pause
// that doubles from 100 ms up to 2 s, within the acquisition's 30 s. A start that fails says why
// with the service's own words (the last it wrote on its standard error).
base::Result<std::unique_ptr<Process>> AcquireService(
    const base::Context& ctx, const std::string& state_dir, const std::string& socket,
    const std::string& service_exe, const AdmissionCheck& admission, const ReadyCallback& ready,
    const RetryCallback& retried = nullptr);

// Whether the service's login start for this profile is enabled; only the profile's default
// socket is ever inspected.
base::Result<bool> CliLoginEnabled(const base::Context& ctx, const std::string& state_dir,
                                   const std::string& socket);

// Switches the service's desktop clipboard bridge on; a service that cannot reach the clipboard
// ("clipboard_unsupported") is not an error.
base::Status EnableDesktopClipboard(const base::Context& ctx, const std::string& socket);

}  // namespace zuvi::lifecycle
