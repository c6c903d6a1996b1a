// vazez: the background service of one profile.
//
//   vazez                      standalone
//   vazez --desktop-owned      owned by the desktop: standard input is the owner pipe; its end
//                              stops the service, the release line makes it standalone
//   vazez --login <state dir>  started at login for that state directory
//
// Environment: ZUVI_HOME (state directory), ZUVI_SOCK (socket), ZUVI_DESKTOP_DAEMON_LOG=1
// (log to desktop-daemon.log in the state directory). Exit codes: 0 after a clean stop, 75 when
// another instance holds the data directory, 74 when desktop-daemon.log cannot be opened, 64 for
// bad arguments, 1 for any other failure to start. The clipboard is the X display's ($DISPLAY)
// when it can be reached; without one the clipboard routes answer "clipboard_unsupported".
#include <fmt/format.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "app/service/internal/daemon/daemon.h"
#include "app/service/internal/daemon/plugin_catalogue.h"
#include "app/service/internal/daemon/x11_clipboard_source.h"
#include "base/clock.h"
#include "base/fs.h"
#include "base/json.h"
#include "base/log.h"
#include "engine/core/error.h"
#include "internal/localapi/localapi.h"
#include "internal/localpaths/localpaths.h"
#include "internal/observability/startup.h"
#include "platform/process.h"
#include "platform/std_error.h"
#include "platform/unix_socket.h"

#ifdef ZUVI_LAN_LOOPBACK_FOR_TESTING
#include "internal/landirect/endpoint.h"
#include "internal/landirect/testing.h"
#include "internal/wire/testing.h"
#endif

namespace zuvi {
namespace {

constexpr int kExitUsage = 64;
constexpr int kExitLogUnavailable = 74;
constexpr int kExitInUse = 75;
constexpr std::string_view kReleaseLine = "hdvd-tpfgnct-jnrjumi-xuuajdmchv-o3";
constexpr std::string_view kDaemonLogName = "desktop-daemon.log";

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

// Appends one formatted line per record to the daemon log.
class FileLogger final : public base::Logger {
 public:
  explicit FileLogger(base::File f) : f_(std::move(f)) {}
  int fd() const { return f_.fd(); }
  bool Enabled(base::LogLevel level) const override { return level >= base::LogLevel::kInfo; }
  void Log(base::LogLevel level, std::string_view message,
           std::span<const base::LogAttr> attrs) override {
    std::string line = base::FormatLogLine(base::RealClock().Now(), level, message, attrs) + "\n";
    std::lock_guard lock(mu_);
    (void)f_.Write(base::AsBytes(line));
  }

 private:
  std::mutex mu_;
  base::File f_;
};

struct Args {
  bool owned = false;
  bool login = false;
  std::string login_dir;
};

bool ParseArgs(int argc, char** argv, Args& out) {
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--desktop-owned") {
      out.owned = true;
    } else if (a == "--login" && i + 1 < argc && argv[i + 1][0] != '\0') {
      out.login = true;
      out.login_dir = argv[++i];
    } else {
      return false;
    }
  }
  return !(out.owned && out.login);
}

// Follows the owner pipe: its end stops the service, the release line hands it over.
void FollowOwner(platform::PipeReader& in, daemon::Service& svc) {
  std::string pending;
  std::array<uint8_t, 256> buf;
  while (true) {
    base::Result<size_t> n = in.Read(buf);
    if (!n) break;
    pending.append(reinterpret_cast<const char*>(buf.data()), *n);
    for (size_t nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n')) {
      std::string line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line == kReleaseLine) {
        svc.SetMode(daemon::kModeStandalone);
        return;  // no longer owned: the pipe's end means nothing now
      }
    }
    if (pending.size() > 4096) pending.clear();
  }
  if (svc.mode() == daemon::kModeDesktop) svc.RequestStop();
}

// What a second service of a profile in use says: the profile, and the process of the service
// that holds it when that one answers on the socket as this profile's.
std::string InUseMessage(const std::string& state_dir, const std::string& directory,
                         const std::string& socket) {
  constexpr int64_t kAskMs = 2'000;
  std::string holder = "another process";
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), kAskMs);
  api::Reply<api::Instance> inst = api::Client(socket).Service(ctx);
  if (inst.ok() && (inst->directory == directory || inst->directory == state_dir)) {
    holder = fmt::format("the service of process {} (answering on {})", inst->pid, socket);
  }
  return fmt::format("the profile {} is in use by {}", state_dir, holder);
}

std::string EngineCode(const base::Error& err) {
  const engine::Error* e = engine::FindError(err);
  return e == nullptr ? std::string() : e->code;
}

// The profile's loggers: the daemon log when the desktop asks for it, else standard error.
struct Loggers {
  std::unique_ptr<FileLogger> file;
  std::unique_ptr<base::StderrLogger> stderr_logger;
};

constexpr std::string_view kStartFailed = "vazez failed to start";

// Says why the service failed (event: what failed), in the log and on standard error, which the
// desktop that started the service reads. A profile in use is said plainly, without the logger's
// frame.
void SayFailure(const Loggers& loggers, std::string_view event, const std::string& why,
                bool plain) {
  base::LogAttr attrs[] = {{"error", why}};
  if (loggers.file) {
    loggers.file->Log(base::LogLevel::kError, event, attrs);
    std::fprintf(stderr, "vazez: %s\n", why.c_str());
  } else if (plain) {
    std::fprintf(stderr, "vazez: %s\n", why.c_str());
  } else {
    loggers.stderr_logger->Log(base::LogLevel::kError, event, attrs);
  }
}

// The socket path fits a socket address; else why not, with the variable to change.
base::Status CheckSocketPath(const std::string& path, bool from_sock_env) {
  base::Status fits = platform::CheckDirectSocketPath(path);
  if (fits) return fits;
  return base::Err(fits.error().message() + (from_sock_env ? "; set ZUVI_SOCK to a shorter path"
                                                           : "; choose a shorter profile directory "
                                                             "or set ZUVI_SOCK to a shorter path"));
}

// Opens the service and serves until it is stopped; up is set once the service is open.
int Serve(const Args& args, daemon::ServiceOptions opts, const Loggers& loggers, bool& up) {
  // The clipboard of the display when one can be reached; without it everything else is served.
  // Opened only once the profile is ours: its spool of waiting copies lies in the profile.
  opts.open_clipboard = [logger = opts.logger, spool = opts.state_dir + "/capture-spool"] {
    return daemon::OpenX11Clipboard("", *logger, spool);
  };

  base::Context ctx = base::Context::Background();
  const std::string state_dir = opts.state_dir;
  const std::string directory = opts.directory;
  const std::string socket = opts.socket_path;
  base::Result<std::unique_ptr<daemon::Service>> svc = daemon::Service::Open(ctx, std::move(opts));
  if (!svc) {
    const bool in_use = svc.error().Is(daemon::kErrDataDirInUse);
    const std::string why =
        in_use ? InUseMessage(state_dir, directory, socket) : svc.error().message();
    SayFailure(loggers, kStartFailed, why, in_use);
    return in_use ? kExitInUse : 1;
  }
  up = true;
  // Up: what is written to standard error from now on belongs in the log (the desktop reads the
  // pipe it gave only until the service answers).
  if (loggers.file) {
    if (base::Status moved = platform::ReplaceStandardError(loggers.file->fd()); !moved) {
      base::LogAttr attrs[] = {{"reason", moved.error().message()}};
      loggers.file->Log(base::LogLevel::kWarn, "standard error stays where it was", attrs);
    }
  }
  std::unique_ptr<platform::PipeReader> owner;
  std::thread owner_thread;
  if (args.owned) {
    owner = std::make_unique<platform::PipeReader>(0);
    owner_thread = std::thread([&] { FollowOwner(*owner, **svc); });
  }
  (*svc)->Wait(ctx);
  base::Status closed = (*svc)->Shutdown();
  if (owner) {
    (void)owner->Close();
    owner_thread.join();
  }
  return closed ? 0 : 1;
}

int Run(int argc, char** argv) {
  Args args;
  if (!ParseArgs(argc, argv, args)) {
    std::fprintf(stderr, "usage: vazez [--desktop-owned | --login <state directory>]\n");
    return kExitUsage;
  }
  observability::SetEngineCodeReader(&EngineCode);

  daemon::ServiceOptions opts;
  if (args.login) {
    opts.state_dir = args.login_dir;
    opts.directory = args.login_dir;
  } else {
    base::Result<std::string> dir = localpaths::Dir();
    if (!dir) {
      std::fprintf(stderr, "vazez: %s\n", dir.error().message().c_str());
      return 1;
    }
    opts.state_dir = *dir;
    std::string home = Env("ZUVI_HOME");
    opts.directory = home.empty() ? *dir : home;
  }
  std::string sock = Env("ZUVI_SOCK");
  opts.socket_path =
      sock.empty() ? opts.state_dir + "/" + std::string(localpaths::kSocketName) : sock;
  opts.mode = std::string(args.owned ? daemon::kModeDesktop : daemon::kModeStandalone);
  opts.login = args.login;
  opts.plugin_catalogue = Env(std::string(daemon::kPluginCatalogueEnv).c_str());
#ifdef ZUVI_LAN_LOOPBACK_FOR_TESTING
  // The test build's peer-to-peer plugin probes its sessions every ZUVI_P2P_KEEPALIVE_MS
  // milliseconds, so that a test of a lost link waits for a few short probes.
  if (const std::string keepalive = Env("ZUVI_P2P_KEEPALIVE_MS"); !keepalive.empty()) {
    if (keepalive.find_first_not_of("0123456789") != std::string::npos) {
      std::fprintf(stderr, "vazez: ZUVI_P2P_KEEPALIVE_MS is not a number of milliseconds\n");
      return kExitUsage;
    }
    opts.p2p_settings["keepalive_ms"] = base::json::Value::Number(keepalive);
  }
#endif

  Loggers loggers;
  if (Env("ZUVI_DESKTOP_DAEMON_LOG") == "1") {
    base::Status made = base::MkdirAll(opts.state_dir, 0700);
    base::Result<base::File> f =
        made ? base::File::Open(opts.state_dir + "/" + std::string(kDaemonLogName),
                                base::OpenMode::kWrite | base::OpenMode::kCreate, 0600)
             : base::Result<base::File>(base::Err(made.error()));
    if (f) {
      if (base::Result<int64_t> end = f->Seek(0, base::SeekFrom::kEnd); !end) {
        f = base::Err(std::move(end).error());
      }
    }
    if (!f) {
      // The cause alone: the exit code says which file it is.
      std::fprintf(stderr, "vazez: %s\n", f.error().message().c_str());
      return kExitLogUnavailable;
    }
    loggers.file = std::make_unique<FileLogger>(std::move(*f));
    opts.logger = loggers.file.get();
  } else {
    loggers.stderr_logger = std::make_unique<base::StderrLogger>(base::LogLevel::kWarn);
    opts.logger = loggers.stderr_logger.get();
  }

  // Before the database is opened: a socket no client can reach is no service.
  if (base::Status fits = CheckSocketPath(opts.socket_path, !sock.empty()); !fits) {
    SayFailure(loggers, kStartFailed, fits.error().message(), false);
    return 1;
  }
  // No exception ends the process unsaid: the service is closed as the stack unwinds.
  bool up = false;
  std::string why;
  try {
    return Serve(args, std::move(opts), loggers, up);
  } catch (const std::exception& e) {
    why = std::string("unexpected error: ") + e.what();
  } catch (...) {
    why = "unexpected error of an unknown kind";
  }
  SayFailure(loggers, up ? "vazez stopped on an error" : kStartFailed, why, false);
  return 1;
}

}  // namespace
}  // namespace zuvi

int main(int argc, char** argv) {
#ifdef ZUVI_LAN_LOOPBACK_FOR_TESTING
  // The test build of the service (vazez-loopback-lan, never installed) lets LAN direct run
  // between two services on 127.0.0.1; the product accepts only private LAN addresses.
  zuvi::landirect::SetInterfaceSource([] {
    return std::vector<zuvi::landirect::InterfaceRecord>{{"lo", {"127.0.0.1/8"}}};
  });
  zuvi::landirect::testing::AllowLoopbackForTesting(true);
  zuvi::wire::testing::AllowLoopbackLANForTesting(true);
#endif
  // Before the log is open, an exception is said on standard error.
  try {
    return zuvi::Run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vazez: unexpected error: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "vazez: unexpected error of an unknown kind\n");
  }
  return 1;
}
