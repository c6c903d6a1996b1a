#include "app/desktop/internal/setupui/screen.h"

#include <utility>

#include "app/desktop/internal/i18n/i18n.h"
#include "app/desktop/internal/setupflow/flow.h"
#include "app/desktop/internal/setupui/render.h"
#include "internal/v1migration/errors.h"
#include "internal/v1migration/secret.h"

namespace zuvi::setupui {

void WipeString(std::string& s) {
  // Grow to the capacity first, so that bytes left past the end by earlier edits are wiped too.
  s.resize(s.capacity());
  v1migration::Wipe(std::span<uint8_t>(reinterpret_cast<uint8_t*>(s.data()), s.size()));
  s.clear();
}

Screen::Screen(Backend backend, std::string language, bool migration_only,
               std::function<void(bool)> enter, AccessibilityHooks a11y)
    : backend_(std::move(backend)), enter_(std::move(enter)), a11y_(std::move(a11y)) {
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  workers_ctx_ = ctx;
  cancel_workers_ = cancel;
  model_.Language = std::move(language);
  model_.MigrationOnly = migration_only;
  model_.Stage = std::string(kStageWelcome);
  std::string remembered = backend_.remembered_source ? backend_.remembered_source() : "";
  if (!remembered.empty()) {
    model_.Source = remembered;
    model_.Stage = std::string(kStageConfirm);
  } else if (migration_only || (backend_.migration_pending && backend_.migration_pending())) {
    model_.Stage = std::string(kStageConfirm);
  }
  Detect(model_.Source);
}

Screen::~Screen() {
  if (cancel_) (*cancel_)();
  if (cancel_pick_) (*cancel_pick_)();
  cancel_workers_();
  for (std::thread& t : threads_) {
    if (t.joinable()) t.join();
  }
  WipeString(fields_.Passphrase);
}

void Screen::Spawn(std::function<void()> fn) { threads_.emplace_back(std::move(fn)); }

std::string Screen::Tr(std::string_view key) const {
  return std::string(i18n::Translate(model_.Language, key));
}

void Screen::ShowError(std::string_view key, std::string cause) {
  toasts_.Error(Tr(key), vadorir::ToastOptions{.ID = std::string(kToastSetupError),
                                               .Description = std::move(cause)});
}

void Screen::Detect(std::string dir) {
  if (model_.Detecting) return;
  model_.Detecting = true;
  model_.Error.clear();
  Spawn([backend = backend_, out = detections_, dir = std::move(dir)]() mutable {
    Detection d;
    if (dir.empty()) {
      base::Result<std::string> def = backend.default_source();
      if (def) {
        dir = *def;
      } else {
        d.err = def.error();
      }
    }
    d.source = dir;
    if (!d.err) {
      base::Result<bool> found = backend.detect(dir);
      if (found) {
        d.found = *found;
      } else {
        d.err = found.error();
      }
    }
    (void)out->TrySend(d);  // room: a new detection starts only after Poll took the last one
  });
}

void Screen::Begin() {
  if (model_.Entering) return;
  if (model_.Detecting) {
    model_.PendingStart = true;
    return;
  }
  if (model_.Found) {
    model_.Stage = std::string(kStageConfirm);
    if (!backend_.select_source(model_.Source)) {
      model_.Stage = std::string(kStageInvalid);
      model_.Error = std::string(kErrSaveState);
    }
    return;
  }
  EnterApp(false);
}

void Screen::PickFolder() {
  if (running() || model_.Detecting || model_.Entering || picking_) return;
  picking_ = true;
  auto [ctx, cancel] = base::WithCancel(workers_ctx_);
  cancel_pick_ = cancel;
  platform::FolderDialogOptions options{.title = Tr(kPickTitle), .directory = model_.Source};
  Spawn([backend = backend_, out = picks_, ctx, options] {
    Pick p;
    base::Result<std::string> chosen = backend.pick_folder(ctx, options);
    if (chosen) {
      p.path = *chosen;
    } else {
      p.err = chosen.error();
    }
    (void)out->TrySend(p);  // room: one picker at a time
  });
}

void Screen::Start(std::shared_ptr<v1migration::SecretBytes> passphrase) {
  if (running() || model_.Entering) {
    passphrase->Clear();
    return;
  }
  WipeString(fields_.Passphrase);
  model_.Error.clear();
  model_.FailureCause.clear();
  if (!backend_.select_source(model_.Source)) {
    passphrase->Clear();
    model_.Stage = std::string(kStageInvalid);
    model_.Error = std::string(kErrUnsupported);
    return;
  }
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  cancel_ = cancel;
  model_.Stage = std::string(kStageCredentials);
  model_.Report = {};
  model_.Progress = {};
  model_.ConflictBeforeSource = false;
  Spawn([backend = backend_, results = results_, progress = progress_, ctx, cancel, passphrase] {
    Completion c;
    v1migration::CredentialReader reader = backend.secret_reader(ctx);
    setupflow::ProgressFn on_progress = [progress](const v1migration::Progress& p) {
      (void)progress->TryReceive();  // keep only the latest record
      v1migration::Progress latest = p;
      (void)progress->TrySend(latest);
    };
    base::Status st = backend.run(ctx, passphrase->span(), reader, on_progress, c.report);
    if (!st) c.err = st.error();
    if (ctx.Done()) {
      c.report.status = std::string(kStageCancelled);
      c.err = ctx.Err().error();
    }
    (void)results->TrySend(c);  // room: a new run starts only after Poll took the last one
    cancel();
    passphrase->Clear();
  });
}

void Screen::Stop() {
  if (!running()) return;
  model_.Stage = std::string(kStageStopping);
  (*cancel_)();
}

bool Screen::RequestClose(std::function<void()> then) {
  WipeString(fields_.Passphrase);
  DismissGuide();
  if (!running()) return true;
  close_after_ = std::move(then);
  model_.Stage = std::string(kStageStopping);
  (*cancel_)();
  return false;
}

void Screen::EnterApp(bool skip) {
  if (running() || model_.Entering) return;
  if (model_.Stage != kStageAccessibility && !model_.MigrationOnly && a11y_.Check &&
      !a11y_.Check()) {
    pending_discard_ = skip;
    WipeString(fields_.Passphrase);
    model_.Stage = std::string(kStageAccessibility);
    model_.AccessibilityGranted = false;
    model_.AccessibilityGuiding = false;
    model_.Error.clear();
    return;
  }
  FinishEnter(skip);
}

void Screen::FinishEnter(bool skip) {
  if (running() || model_.Entering) return;
  DismissGuide();
  WipeString(fields_.Passphrase);
  model_.Entering = true;
  model_.Error.clear();
  if (enter_) enter_(skip);
}

void Screen::EnterFailed(std::string_view message) {
  model_.Entering = false;
  model_.Error = std::string(message);
  if (!message.empty()) ShowError(message);
}

void Screen::DismissGuide() {
  if (!close_guide_) return;
  std::function<void()> close = std::move(close_guide_);
  close_guide_ = nullptr;
  model_.AccessibilityGuiding = false;
  close();
}

void Screen::StartAccessibilityGuide() {
  if (model_.Entering || model_.AccessibilityGranted) return;
  if (a11y_.Check && a11y_.Check()) {
    model_.AccessibilityGranted = true;
    model_.AccessibilityDismissed = false;
    return;
  }
  if (!a11y_.OpenGuide) return;
  const int64_t gen = ++guide_gen_;
  DismissGuide();
  toasts_.Dismiss(kToastA11yNotEnabled);
  auto offer = [events = a11y_events_, gen](int kind) {
    AccessibilityEvent e{kind, gen};
    (void)events->TrySend(e);  // dropped when full
  };
  AccessibilityGuideConfig config{.Language = model_.Language,
                                  .Colors = model_.Colors,
                                  .OnGranted = [offer] { offer(kA11yGranted); },
                                  .OnClosed = [offer] { offer(kA11yClosed); }};
  base::Result<std::function<void()>> opened = a11y_.OpenGuide(config);
  if (!opened) {
    toasts_.Error(Tr("无法打开系统设置，请重试。"),
                  vadorir::ToastOptions{.ID = std::string(kToastA11yError)});
    return;
  }
  close_guide_ = std::move(*opened);
  model_.AccessibilityGuiding = true;
  model_.AccessibilityDismissed = false;
}

void Screen::HandleAccessibilityEvent(const AccessibilityEvent& e) {
  if (e.gen != guide_gen_) return;
  if (e.kind == kA11yGranted) {
    model_.AccessibilityGranted = true;
    model_.AccessibilityGuiding = false;
    model_.AccessibilityDismissed = false;
    toasts_.Dismiss(kToastA11yNotEnabled);
    if (a11y_.FocusHost) a11y_.FocusHost();
    return;
  }
  if (e.kind != kA11yClosed) return;
  close_guide_ = nullptr;
  model_.AccessibilityGuiding = false;
  if (!model_.AccessibilityGranted && a11y_.Check && a11y_.Check()) {
    model_.AccessibilityGranted = true;
    model_.AccessibilityDismissed = false;
  } else if (!model_.AccessibilityGranted) {
    model_.AccessibilityDismissed = true;
    toasts_.Info(Tr("尚未开启辅助功能，可点击重新开启。"),
                 vadorir::ToastOptions{.ID = std::string(kToastA11yNotEnabled)});
  }
  if (a11y_.FocusHost) a11y_.FocusHost();
}

void Screen::Poll() {
  // Detection.
  if (std::optional<Detection> d = detections_->TryReceive()) {
    model_.Detecting = false;
    model_.Source = d->source;
    model_.Found = d->found;
    if (model_.Stage != kStageAccessibility) {
      const bool welcome = model_.Stage == kStageWelcome;
      if (d->err) {
        model_.Error = std::string(kErrDetect);
        if (!welcome) model_.Stage = std::string(kStageInvalid);
      } else if (!d->found && !welcome) {
        model_.Stage = std::string(kStageInvalid);
        model_.Error = std::string(kErrNotFound);
      }
      if (model_.PendingStart) {
        model_.PendingStart = false;
        Begin();
      }
    }
  }
  // The folder picker; a choice waits while a detection runs, so that it is not lost.
  if (picking_ && !model_.Detecting) {
    if (std::optional<Pick> p = picks_->TryReceive()) {
      picking_ = false;
      cancel_pick_.reset();
      if (p->err) {
        model_.Error = std::string(kErrPicker);
        ShowError(kErrPicker);
      } else if (!p->path.empty() && !running() && !model_.Entering) {
        model_.Stage = std::string(kStageConfirm);
        Detect(p->path);
      }
    }
  }
  // Progress.
  if (std::optional<v1migration::Progress> p = progress_->TryReceive()) {
    model_.Progress = *p;
    if (running() && model_.Stage != kStageStopping) model_.Stage = p->stage;
  }
  // Completion.
  if (std::optional<Completion> c = results_->TryReceive()) {
    cancel_.reset();
    model_.Report = c->report;
    model_.Stage = c->report.status;
    if (c->err) {
      if (c->err->Is(v1migration::kErrCredentials)) {
        model_.Stage = std::string(kStagePassword);
        model_.Error = std::string(kErrUnlock);
      } else if (c->err->Is(setupflow::kErrMigrationTargetInUse)) {
        model_.Stage = std::string(kStageConflict);
        model_.ConflictBeforeSource = setupflow::HeldBeforeSource(*c->err);
      } else if (!c->err->Is(base::kCanceled)) {
        model_.Stage = std::string(kStageFailed);
        model_.Error = std::string(kErrMigration);
        model_.FailureCause = c->err->message();
        ShowError(kErrMigration, model_.FailureCause);
      }
    }
    if (close_after_) {
      std::function<void()> then = std::move(close_after_);
      close_after_ = nullptr;
      then();
    }
  }
  // Accessibility guide events.
  while (std::optional<AccessibilityEvent> e = a11y_events_->TryReceive()) {
    HandleAccessibilityEvent(*e);
  }
}

StageActions Screen::Actions() {
  StageActions a;
  a.OnBegin = [this] { Begin(); };
  a.OnDetect = [this] { Detect(""); };
  a.OnPick = [this] { PickFolder(); };
  a.OnStart = [this] { Start(std::make_shared<v1migration::SecretBytes>()); };
  a.OnStartWithPassphrase = [this] {
    Start(std::make_shared<v1migration::SecretBytes>(std::string_view(fields_.Passphrase)));
  };
  a.OnStop = [this] { Stop(); };
  a.OnEnter = [this] {
    if (model_.Stage == kStageAccessibility) {
      FinishEnter(pending_discard_);
    } else {
      EnterApp(model_.Stage != kStageComplete);
    }
  };
  a.OnOpenAccessibilityGuide = [this] { StartAccessibilityGuide(); };
  a.OnSkipAccessibility = [this] { SkipAccessibility(); };
  return a;
}

void Screen::View(gui::Ui& ui, WindowControlsFn window_controls) {
  Poll();
  ui.RequestFrameAfter(kFrameIntervalMs);
  Model m = model_;
  m.Toasts = &toasts_;
  m.WindowControls = std::move(window_controls);
  m.LeadingWindowControls = leading_controls_;
  m.DecorateRoot = decorate_;
  Render(ui, &fields_, m, Actions());
}

}  // namespace zuvi::setupui
