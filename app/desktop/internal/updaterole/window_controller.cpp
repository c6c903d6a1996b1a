#include "app/desktop/internal/updaterole/window_controller.h"

#include <atomic>

#include "internal/desktopupdate/desktopupdate.h"

namespace zuvi::updaterole {

namespace {

using updatewindow::UpdateStage;

constexpr int64_t kWorkMs = 45'000;
constexpr int64_t kRaiseMs = 1'000;

}  // namespace

WindowController::WindowController(Host& host, UpdateServices& services, base::Context ctx,
                                   base::CancelFunc cancel)
    : host_(host), services_(services), ctx_(std::move(ctx)), cancel_(std::move(cancel)) {}

WindowController::~WindowController() {
  cancel_();
  for (Worker& w : workers_) w.thread.join();
}

bool WindowController::RefusesClose() const {
  return update_done_ != nullptr && model_.Stage == UpdateStage::kInstalling;
}

void WindowController::Spawn(std::function<void()> fn) {
  // Raise requests come with every focus change: finished threads are reaped here.
  std::erase_if(workers_, [](Worker& w) {
    if (!w.finished->load()) return false;
    w.thread.join();
    return true;
  });
  auto finished = std::make_shared<std::atomic<bool>>(false);
  std::thread t([fn = std::move(fn), finished] {
    fn();
    finished->store(true);
  });
  workers_.push_back(Worker{std::move(t), std::move(finished)});
}

void WindowController::QuitAll() {
  cancel_();
  host_.Quit();
}

void WindowController::Check(bool user) {
  user_ = user_ || user;
  if (user) {
    host_.Show(true);
    Raise();
  }
  if (checking_ || update_done_ != nullptr) return;
  model_.Stage = UpdateStage::kChecking;
  host_.Redraw();
  checking_ = true;
  const bool cached = !user;
  Spawn([this, cached] {
    auto [c, done] = base::WithTimeout(ctx_, kWorkMs);
    const bool auto_download = services_.AutomaticDownloads(c);
    base::Result<std::optional<Selection>> found = services_.Check(c, cached);
    host_.Post([this, found = std::move(found), auto_download]() mutable {
      Checked(std::move(found), auto_download);
    });
  });
}

void WindowController::Checked(base::Result<std::optional<Selection>> found, bool auto_download) {
  checking_ = false;
  // The offer looked only at the service's pending result; the user asked meanwhile and gets a
  // fresh check instead of an error.
  if (user_ && !found && found.error().Is(desktopupdate::kErrNoPending)) {
    Check(true);
    return;
  }
  candidate_ = found ? *found : std::nullopt;
  if (!user_ && !candidate_) {
    QuitAll();  // an offer with nothing to offer ends silently
    return;
  }
  model_ = updatewindow::Model{UpdateStage::kUpToDate, "", "", auto_download};
  if (!found) {
    const bool disabled = found.error().Is(kErrUpdatesDisabled);
    model_.Stage = disabled ? UpdateStage::kUnavailable : UpdateStage::kFailed;
    if (!disabled) services_.LogFailure("check for updates", found.error());
  } else if (candidate_) {
    model_.Stage = UpdateStage::kAvailable;
    model_.Version = candidate_->update.version;
    model_.Notes = candidate_->update.notes;
    if (!user_ && model_.AutomaticDownloads) {
      Download();
      return;
    }
  }
  host_.Show(false);
  Raise();
  host_.Redraw();
}

void WindowController::Action(std::string_view action) {
  if (action == updatewindow::kClose || action == updatewindow::kLater) {
    QuitAll();
  } else if (action == updatewindow::kRetry) {
    Check(true);
  } else if (action == updatewindow::kSkip) {
    Spawn([this, version = model_.Version] {
      auto [c, done] = base::WithTimeout(ctx_, kWorkMs);
      base::Status st = services_.SkipVersion(c, version);
      if (!st) {
        services_.LogFailure("skip version", st.error());
        return;
      }
      host_.Post([this] { QuitAll(); });
    });
  } else if (action == updatewindow::kDownload) {
    user_ = true;
    Download();
  } else if (action == updatewindow::kRestart) {
    if (model_.Stage != UpdateStage::kReadyToRestart || ctx_.Done() || confirm_ == nullptr) return;
    user_ = true;
    model_.Stage = UpdateStage::kInstalling;
    host_.Redraw();
    confirm_->Set();
  } else if (action == updatewindow::kAutomaticDownloads) {
    SaveAutomaticDownloads();
  }
}

void WindowController::SaveAutomaticDownloads() {
  if (saving_pref_) return;
  saving_pref_ = true;
  const bool old = model_.AutomaticDownloads;
  model_.AutomaticDownloads = !old;
  host_.Redraw();
  Spawn([this, old] {
    auto [c, done] = base::WithTimeout(ctx_, kWorkMs);
    base::Result<bool> kept = services_.SetAutomaticDownloads(c, !old);
    if (!kept) services_.LogFailure("save the automatic-download preference", kept.error());
    host_.Post([this, old, kept] {
      saving_pref_ = false;
      model_.AutomaticDownloads = kept ? *kept : old;
      host_.Redraw();
    });
  });
}

void WindowController::Download() {
  if (update_done_ != nullptr || saving_pref_ || !candidate_) return;
  update_done_ = std::make_shared<base::Event>();
  confirm_ = std::make_shared<base::Event>();
  model_.Stage = UpdateStage::kDownloading;
  host_.Redraw();
  Spawn([this, fresh = user_, candidate = *candidate_, done = update_done_] {
    std::optional<Selection> update = candidate;
    if (fresh) {
      // The user asked: look again, so that what is installed is the newest (a failed look keeps
      // the update already found).
      auto [c, cancel] = base::WithTimeout(ctx_, kWorkMs);
      if (base::Result<std::optional<Selection>> again = services_.Check(c, false)) {
        update = std::move(*again);
      }
    }
    base::Status st;
    if (update) {
      st = services_.Install(ctx_, *update,
                             [this](const base::Context& c) { return ConfirmInstall(c); });
    }
    host_.Post([this, st, with = update.has_value()] { Installed(st, with); });
    done->Set();
  });
}

base::Status WindowController::ConfirmInstall(const base::Context& ctx) {
  auto taken = std::make_shared<base::Event>();
  auto confirm = std::make_shared<std::shared_ptr<base::Event>>();
  host_.Post([this, ctx, taken, confirm] {
    *confirm = confirm_;
    if (!ctx.Done() && confirm_ != nullptr) {
      model_.Stage = UpdateStage::kReadyToRestart;
      host_.Show(user_);
      Raise();
      host_.Redraw();
    }
    taken->Set();
  });
  ZUVI_RETURN_IF_ERROR(taken->Wait(ctx));
  if (*confirm == nullptr) return base::Err(base::kCanceled);
  return (*confirm)->Wait(ctx);
}

void WindowController::Installed(base::Status st, bool with_candidate) {
  update_done_.reset();
  confirm_.reset();
  if (ctx_.Done()) return;
  // "restart" makes the user's: an offer's download the user confirmed relaunches too.
  if (!user_) {
    QuitAll();
    return;
  }
  if (!st) {
    services_.LogFailure("install the update", st.error());
    model_.Stage = UpdateStage::kFailed;
  } else if (with_candidate) {
    if (base::Status relaunched = services_.Relaunch(); relaunched) {
      QuitAll();
      return;
    } else {
      services_.LogFailure("relaunch", relaunched.error());
      model_.Stage = UpdateStage::kFailed;
    }
  } else {
    model_.Stage = UpdateStage::kUpToDate;
  }
  host_.Redraw();
}

void WindowController::Raise() {
  if (!host_.Visible()) return;
  Spawn([this, handle = host_.NativeHandle()] {
    auto [c, done] = base::WithTimeout(ctx_, kRaiseMs);
    services_.RequestRaise(c, handle);
  });
}

void WindowController::WaitInstall() {
  if (update_done_ != nullptr) (void)update_done_->Wait(base::Context::Background());
}

}  // namespace zuvi::updaterole
