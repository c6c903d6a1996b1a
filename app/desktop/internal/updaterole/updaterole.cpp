#include "app/desktop/internal/updaterole/updaterole.h"

#include <iostream>
#include <memory>
#include <mutex>
#include <optional>

#include "app/desktop/internal/appupdates/appupdates.h"
#include "app/desktop/internal/appupdates/update_source.h"
#include "app/desktop/internal/desktopprocess/desktopprocess.h"
#include "base/json.h"
#include "base/sync.h"
#include "internal/desktopupdate/desktopupdate.h"
#include "internal/localapi/localapi.h"
#include "platform/process.h"

template <>
struct zuvi::base::json::Fields<zuvi::updaterole::UpdateCheck> {
  using T = zuvi::updaterole::UpdateCheck;
  static constexpr auto kList = FieldList{Field("version", &T::version), Field("notes", &T::notes)};
};

namespace zuvi::updaterole {

namespace {

// The installation lock, released once.
class HeldLock {
 public:
  explicit HeldLock(desktopprocess::Unlock unlock) : unlock_(std::move(unlock)) {}
  ~HeldLock() { Release(); }
  void Release() {
    if (unlock_) std::exchange(unlock_, nullptr)();
  }

 private:
  desktopprocess::Unlock unlock_;
};

void Log(std::string_view what, const base::Status& st) {
  if (st) {
    std::cerr << "update: " << what << "\n";
  } else {
    std::cerr << "update: " << what << ": " << st.error().message() << "\n";
  }
}

class Role {
 public:
  explicit Role(const Options& o)
      : o_(o),
        client_(o.socket),
        source_(&client_, o.current_version, o.key, /*cached=*/false, "", [&] {
          desktopupdate::Settings s;
          s.temp_dir = o.temp_dir;
          return s;
        }()) {}

  base::Status Serve() {
    auto [ctx, quit] = base::WithCancel(base::Context::Background());
    ctx_ = ctx;
    quit_ = quit;
    base::Result<std::unique_ptr<desktopprocess::Owner>> owner =
        desktopprocess::Acquire(ctx, o_.dir, "update",
                                [this](const base::Context& c, const std::string& command,
                                       const std::string&) { return Handle(c, command); });
    if (!owner) {
      if (owner.error().Is(desktopprocess::kErrAlreadyRunning)) return {};
      return base::Err(std::move(owner).error());
    }
    base::Event never;
    (void)never.Wait(ctx);
    base::Status closed = (*owner)->Close();
    (void)installs_.Wait(base::Context::Background());
    return closed;
  }

 private:
  base::Result<desktopprocess::Reply> Handle(const base::Context& ctx, const std::string& command) {
    if (command == "status") return desktopprocess::Reply{o_.status_json, nullptr};
    if (command == "quit") {
      return desktopprocess::ReplyAfter("null", [this] {
        if (!installing()) quit_();  // an installation quits when it has ended
      });
    }
    if (command == "check") {
      ZUVI_ASSIGN_OR_RETURN(desktopupdate::UpdateManifest sel, Check(ctx));
      const UpdateCheck found = Newer(sel) ? UpdateCheck{sel.version, sel.notes} : UpdateCheck{};
      ZUVI_ASSIGN_OR_RETURN(std::string json, base::json::Marshal(found));
      return desktopprocess::Reply{json, nullptr};
    }
    if (command == "install") return BeginInstall(ctx);
    return base::Err("unknown update command");
  }

  bool installing() {
    std::lock_guard lock(mu_);
    return installing_;
  }

  // The service answers a build that is not newer as well (so that the desktop sees it is up to
  // date): only a newer one is ever offered or installed.
  bool Newer(const desktopupdate::UpdateManifest& sel) const {
    std::optional<desktopupdate::NumberedVersion> next =
        desktopupdate::ParseNumberedVersion(sel.version);
    std::optional<desktopupdate::NumberedVersion> current =
        desktopupdate::ParseNumberedVersion(o_.current_version);
    return next && current && *next > *current;
  }

  // Asks the service to look for an update now; the selection it answers with is what an
  // installation opens.
  base::Result<desktopupdate::UpdateManifest> Check(const base::Context& ctx) {
    if (o_.key.empty()) return base::Err(kErrUnsupported);
    ZUVI_ASSIGN_OR_RETURN(std::string manifest, source_.Manifest(ctx, false));
    base::Result<desktopupdate::UpdateManifest> sel = desktopupdate::ParseUpdateManifest(manifest);
    if (!sel) return base::Err(desktopupdate::kErrInvalidDaemonSelection);
    return sel;
  }

  base::Result<desktopprocess::Reply> BeginInstall(const base::Context& ctx) {
    if (o_.key.empty()) return base::Err(kErrUnsupported);
    // One installation per run, also once it has let go of the lock to start the new program.
    if (installing()) return base::Err(desktopprocess::kErrAlreadyRunning);
    ZUVI_ASSIGN_OR_RETURN(std::string runtime, desktopprocess::RuntimeDir(o_.dir));
    // Another installer (or a helper being launched) holds the lock: this one stands back.
    ZUVI_ASSIGN_OR_RETURN(desktopprocess::Unlock unlock,
                          desktopprocess::LockFile(runtime + "/install.lock"));
    auto lock = std::make_shared<HeldLock>(std::move(unlock));
    ZUVI_ASSIGN_OR_RETURN(desktopupdate::UpdateManifest sel, Check(ctx));
    if (!Newer(sel)) return base::Err(appupdates::kErrNotNewer);  // the helper stays undisturbed
    {
      std::lock_guard guard(mu_);
      installing_ = true;
    }
    installs_.Add(1);
    return desktopprocess::ReplyWithCompletion("null", [this, lock, sel](bool delivered) {
      if (delivered) Install(*lock, sel);
      lock->Release();
      {
        std::lock_guard guard(mu_);
        installing_ = false;
      }
      if (delivered) quit_();
      installs_.Done();
    });
  }

  // Prepares the helper, installs and starts the new program; on failure the previous program
  // is put back and its helper started again.
  void Install(HeldLock& lock, const desktopupdate::UpdateManifest& sel) {
    appupdates::PreparedSource source(
        [this](const base::Context& c, bool prerelease) { return source_.Manifest(c, prerelease); },
        [this](const base::Context& c, std::string_view url) { return source_.Open(c, url); },
        [this](const base::Context& c) { return PrepareHelper(c); });
    base::Status st;
    base::Result<std::unique_ptr<desktopupdate::ArchiveFile>> archive = source.Open(ctx_, sel.url);
    if (!archive) {
      st = base::Err(archive.error());
    } else {
      appupdates::InstallRequest req;
      req.install_dir = o_.install_dir;
      req.current_version = o_.current_version;
      req.version = sel.version;
      req.target = o_.target;
      req.key = o_.key;
      req.artifact.DownloadURL = sel.url;
      req.artifact.Size = sel.size;
      req.artifact.SHA256 = sel.sha256;
      req.artifact.Signature = sel.signature;
      st = appupdates::Install(ctx_, **archive, req);
      (void)(*archive)->Close();
    }
    Log("install " + sel.version, st);
    lock.Release();  // the new program's launch waits for it
    if (st) {
      base::Status started = StartNewProgram();
      Log("start the new program", started);
      if (started) return;
      auto [c, cancel] = base::WithTimeout(ctx_, o_.restart_ms);
      base::Result<desktopprocess::Unlock> again =
          desktopprocess::HoldUpdateInstallation(c, o_.dir);
      base::Status back = appupdates::Restore(o_.install_dir);
      if (again) (*again)();
      Log("restore the previous program", back);
    }
    StartHelper();
  }

  base::Status PrepareHelper(const base::Context& ctx) {
    auto [c, cancel] = base::WithTimeout(ctx, o_.prepare_ms);
    base::Status st =
        desktopprocess::Call(c, o_.dir, "helper", "prepare-update", std::nullopt, nullptr);
    // No helper runs: nothing is in the installer's way (and none starts while the lock is held).
    if (!st && st.error().Is(desktopprocess::kErrUnavailable) && !c.Done()) return {};
    return st;
  }

  // The installed program's launcher, in the background; it must hand over and exit cleanly.
  base::Status StartNewProgram() {
    platform::SpawnOptions so;
    so.argv = {o_.install_dir + "/" + o_.program, "--background"};
    so.env = desktopprocess::ProcessEnvironment();
    so.stdout_fd = 2;
    so.stderr_fd = 2;
    so.outlive_parent = true;
    ZUVI_ASSIGN_OR_RETURN(std::unique_ptr<platform::Process> proc, platform::Spawn(so));
    auto [c, cancel] = base::WithTimeout(ctx_, o_.restart_ms);
    if (base::Status exited = proc->WaitExited(c); !exited) {
      (void)proc->Kill();
      (void)proc->Wait();
      return base::Err("the new program did not start in time");
    }
    ZUVI_ASSIGN_OR_RETURN(int code, proc->Wait());
    if (code != 0)
      return base::Err("the new program failed to start: exit " + std::to_string(code));
    return {};
  }

  // The installation did not happen: the helper comes back in the background.
  void StartHelper() {
    auto [c, cancel] = base::WithTimeout(ctx_, o_.restart_ms);
    base::Result<desktopprocess::Launched> launched = desktopprocess::LaunchEnvWithExit(
        c, o_.dir, o_.socket, "helper", desktopprocess::ProcessEnvironment(), {"--background"});
    base::Status st =
        launched ? desktopprocess::Call(c, o_.dir, "helper", "background", std::nullopt, nullptr)
                 : base::Status(base::Err(launched.error()));
    Log("start the helper again", st);
  }

  const Options o_;
  api::Client client_;
  desktopupdate::DaemonSource source_;
  base::Context ctx_ = base::Context::Background();
  base::CancelFunc quit_;
  std::mutex mu_;
  bool installing_ = false;  // guarded by mu_
  base::WaitGroup installs_;
};

}  // namespace

base::Status Run(const Options& options) {
  Role role(options);
  return role.Serve();
}

}  // namespace zuvi::updaterole
