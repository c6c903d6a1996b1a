// The role processes of the desktop executable: their identities, their single-instance locks,
// the private IPC between them, and starting, probing and retiring them.
//
// Every role (helper, gui, quick-panel, cue, stack, update) owns a local stream socket named after
// the profile and the role, and a lock file in the profile's `desktop-runtime` directory. A caller
// connects, sends one JSON request (its identity, a command, a payload) and reads one JSON
// response. Both ends check that the other runs this very executable file: the socket's peer
// credentials name the process, its executable must resolve to our own path and hash to our own
// SHA-256. A process whose executable file was replaced on disk (an update) stops taking part.
//
//   auto owner = desktopprocess::Acquire(ctx, state_dir, "gui", handler);   // take the role
//   if (!owner && owner.error().Is(desktopprocess::kErrAlreadyRunning)) ... // forward instead
//   std::string result;
//   desktopprocess::Call(ctx, state_dir, "gui", "activate", std::nullopt, &result);
//
// Sockets lie in $XDG_RUNTIME_DIR when it is set, else in `desktop-runtime`; a stale socket file
// is removed only by the process that holds the role's lock.
//
// Thread safety: every function may be called from any thread at once. An Owner's Close may be
// called from any thread, more than once; its handler is called concurrently from several
// connections and guards its own state.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/sync.h"

namespace zuvi::platform {
class UnixListener;
class UnixConn;
class Standby;
}  // namespace zuvi::platform

namespace zuvi::desktopprocess {

using Role = std::string;

inline const base::ErrorKind kErrAlreadyRunning{"desktop role already running"};
inline const base::ErrorKind kErrUnavailable{"desktop role unavailable"};
inline const base::ErrorKind kErrPreviousBuild{"desktop role belongs to a previous build"};

inline constexpr std::string_view kProbeCommand = "__probe";
inline constexpr std::string_view kRuntimeDirName = "desktop-runtime";
inline constexpr size_t kMaxPayloadBytes = 524288;
inline constexpr size_t kMaxRecordBytes = 1048576;
inline constexpr int64_t kExchangeDeadlineMs = 30'000;

// helper, gui, quick-panel, cue, stack or update (exact).
bool ValidRole(std::string_view role);
// The roles other than helper.
bool ViewRole(std::string_view role);

// A role's identity on the IPC.
struct Info {
  Role role;                  // an owner's own role; for a caller, the role it addresses
  int64_t pid = 0;            // the process that built the record
  std::string started_at;     // RFC 3339 in UTC, up to nine fractional digits
  std::string profile;        // the state directory, absolute and resolved
  std::string binary_path;    // the running executable, resolved
  std::string binary_sha256;  // its SHA-256, lower-case hex
  bool operator==(const Info&) const = default;
};

// The JSON of an Info, and back.
std::string EncodeInfo(const Info& info);
base::Result<Info> DecodeInfo(std::string_view json);

// This process's identity for role and state_dir.
base::Result<Info> Identity(std::string_view state_dir, std::string_view role);
// Same role, profile, executable path and hash (process ID and start time are not compared).
bool SameIdentity(const Info& a, const Info& b);

// The private runtime directory of state_dir (created 0700; a link or non-directory refused).
base::Result<std::string> RuntimeDir(std::string_view state_dir);
// The socket path of role for a runtime directory.
std::string Endpoint(std::string_view runtime_dir, std::string_view role);

// Whether role's socket file is there for state_dir (absolute and resolved): a role serves it, or
// one that died left it. A hint that asks nothing of the process behind it and creates nothing.
bool EndpointPresent(std::string_view state_dir, std::string_view role);

// Releases a role lock.
using Unlock = std::function<void()>;
// The non-blocking exclusive lock on path; kErrAlreadyRunning when another holder has it.
base::Result<Unlock> LockFile(const std::string& path);

// Sends one command to role. payload: JSON text (nullopt: null); result: where the result's JSON
// text goes (left untouched when the answer carries none), or nullptr.
base::Status Call(const base::Context& ctx, std::string_view state_dir, std::string_view role,
                  std::string_view command, std::optional<std::string_view> payload,
                  std::string* result);
// The running owner's identity; retries every 10 ms while a verified owner drops the connection
// without answering.
base::Result<Info> Probe(const base::Context& ctx, std::string_view state_dir,
                         std::string_view role);

// A command handler's result: JSON text, optionally with an action to run once the reply was
// written (told whether it went out without a write error and without an error text).
struct Reply {
  std::string json = "null";
  std::function<void(bool delivered)> after;
};
// Runs after(delivered) once the reply was written.
Reply ReplyWithCompletion(std::string json, std::function<void(bool)> after);
// Runs fn only when the reply was delivered.
Reply ReplyAfter(std::string json, std::function<void()> fn);

// Handles one command (never __probe) on the owner's context.
using Handler = std::function<base::Result<Reply>(
    const base::Context& ctx, const std::string& command, const std::string& payload)>;

struct Bounds;

class Owner {
 public:
  ~Owner();
  Owner(const Owner&) = delete;
  Owner& operator=(const Owner&) = delete;

  const Info& info() const { return info_; }
  // Stops serving, waits for the running handlers and releases the lock. The listener's close
  // error on the first call; later calls return at once.
  base::Status Close();

 private:
  friend base::Result<std::unique_ptr<Owner>> AcquireWithin(const Bounds&, const base::Context&,
                                                            std::string_view, std::string_view,
                                                            Handler);
  Owner() = default;
  void Serve();
  void HandleConnection(std::unique_ptr<platform::UnixConn> conn);
  void CloseListener();

  Info info_;
  Handler handler_;
  std::unique_ptr<platform::UnixListener> listener_;
  std::once_flag listener_once_;
  base::Context ctx_ = base::Context::Background();
  base::CancelFunc cancel_;
  base::CallbackHandle stop_listener_;
  Unlock unlock_;
  std::once_flag close_once_;
  base::WaitGroup workers_;
  std::atomic<int> slots_{0};
};

// Takes role for this process: its lock, then its socket, then serves it. kErrAlreadyRunning when
// a running owner answers. A helper of an older build is retired first. handler may be empty:
// every command but __probe is then answered "desktop role command unavailable".
base::Result<std::unique_ptr<Owner>> Acquire(const base::Context& ctx, std::string_view state_dir,
                                             std::string_view role, Handler handler);

// Closed when a launched child has exited; its exit error, if any, is readable then.
struct ExitSignal {
  base::Event exited;
  std::optional<base::Error> error;  // written before exited is set
};

struct Launched {
  std::shared_ptr<ExitSignal> exit;  // null when nothing was started here
  Info info;
};

// Starts role as a child of this executable ("--role", role, extra args) unless it answers
// already, then waits up to 30 s for it to answer. env: the child's environment before ZUVI_HOME
// and ZUVI_SOCK are set to state_dir and socket.
base::Result<Launched> LaunchEnvWithExit(const base::Context& ctx, std::string_view state_dir,
                                         std::string_view socket, std::string_view role,
                                         std::vector<std::string> env,
                                         const std::vector<std::string>& extra_args);
base::Result<Info> LaunchEnv(const base::Context& ctx, std::string_view state_dir,
                             std::string_view socket, std::string_view role,
                             std::vector<std::string> env,
                             const std::vector<std::string>& extra_args);
base::Result<Info> Launch(const base::Context& ctx, std::string_view state_dir,
                          std::string_view socket, std::string_view role,
                          const std::vector<std::string>& extra_args);

// Launch, where the role's process is standby (a copy of this process waiting to run its entry,
// see platform/process_standby.h) started as the spawn would start this executable, when it can
// be; else a new process, as Launch starts it. standby may be null.
base::Result<Info> LaunchFrom(const base::Context& ctx, platform::Standby* standby,
                              std::string_view state_dir, std::string_view socket,
                              std::string_view role, const std::vector<std::string>& extra_args);

// Ends a view role served by a replaced or different build of this executable and waits up to
// 5 s until it no longer answers. False without error when nothing serves it or it runs this
// build.
base::Result<bool> RetireStale(const base::Context& ctx, std::string_view state_dir,
                               std::string_view role);

// Waits (polling every 50 ms until ctx ends) for the update installation lock and holds it.
base::Result<Unlock> HoldUpdateInstallation(const base::Context& ctx, std::string_view state_dir);

// Whether another process holds the helper's lock.
base::Result<bool> BackgroundRoleOwnsLock(std::string_view state_dir);

// The process environment as "KEY=value" entries.
std::vector<std::string> ProcessEnvironment();

}  // namespace zuvi::desktopprocess
