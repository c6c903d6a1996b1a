#include "app/desktop/internal/updaterole/updaterole.h"

#include <iostream>
#include <memory>
#include <mutex>
#include <optional>

#include "app/desktop/internal/appupdates/appupdates.h"
#include "app/desktop/internal/desktopprocess/desktopprocess.h"
#include "app/desktop/internal/updaterole/installer.h"
#include "base/json.h"
#include "base/sync.h"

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
  explicit Role(const Options& o) : o_(o), installer_(o) {}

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
      ZUVI_ASSIGN_OR_RETURN(Selection sel, installer_.Select(ctx, false));
      const UpdateCheck found = installer_.Newer(sel.update)
                                    ? UpdateCheck{sel.update.version, sel.update.notes}
                                    : UpdateCheck{};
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

  base::Result<desktopprocess::Reply> BeginInstall(const base::Context& ctx) {
    if (!installer_.Enabled()) return base::Err(kErrUnsupported);
    // One installation per run, also once it has let go of the lock to start the new program.
    if (installing()) return base::Err(desktopprocess::kErrAlreadyRunning);
    ZUVI_ASSIGN_OR_RETURN(std::string runtime, desktopprocess::RuntimeDir(o_.dir));
    // Another installer (or a helper being launched) holds the lock: this one stands back.
    ZUVI_ASSIGN_OR_RETURN(desktopprocess::Unlock unlock,
                          desktopprocess::LockFile(runtime + "/install.lock"));
    auto lock = std::make_shared<HeldLock>(std::move(unlock));
    ZUVI_ASSIGN_OR_RETURN(Selection sel, installer_.Select(ctx, false));
    // The helper stays undisturbed.
    if (!installer_.Newer(sel.update)) return base::Err(appupdates::kErrNotNewer);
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
  void Install(HeldLock& lock, const Selection& sel) {
    base::Status st = installer_.Install(
        ctx_, sel, [this](const base::Context& c) { return installer_.PrepareHelper(c, nullptr); });
    Log("install " + sel.update.version, st);
    lock.Release();  // the new program's launch waits for it
    if (st) {
      base::Status started = installer_.StartNewProgram(ctx_, {"--background"});
      Log("start the new program", started);
      if (started) return;
      auto [c, cancel] = base::WithTimeout(ctx_, o_.restart_ms);
      base::Result<desktopprocess::Unlock> again =
          desktopprocess::HoldUpdateInstallation(c, o_.dir);
      base::Status back = appupdates::Restore(o_.install_dir);
      if (again) (*again)();
      Log("restore the previous program", back);
    }
    Log("start the helper again", installer_.StartHelper(ctx_));
  }

  const Options o_;
  Installer installer_;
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
