// The controller of the setup wizard: which stage shows, the chosen previous-version directory,
// the detection, the folder picker and the import run on worker threads with their progress and
// report, the accessibility detour before the application is entered, and the screen's toasts.
//
//   setupui::Screen screen(setupui::FlowBackend(flow), lang, false, [&](bool skip) {
//     session.StartRuntime(skip ? "skip-migration" : "finish-setup");
//   });
//   window.SetView([&](gui::Ui& ui) { screen.View(ui, controls); });
//
// Thread safety: every method runs on the UI thread. Workers reach the screen only through its
// channels, which Poll (run by View each frame) drains without blocking. The destructor cancels
// the run and the picker and waits for every worker.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/desktop/internal/setupui/accessibility.h"
#include "app/desktop/internal/setupui/backend.h"
#include "app/desktop/internal/setupui/model.h"
#include "app/desktop/vadorir/toast.h"
#include "base/context.h"
#include "base/sync.h"
#include "gui/ui.h"

namespace zuvi::setupui {

inline constexpr int64_t kFrameIntervalMs = 50;
inline constexpr std::string_view kToastSetupError = "setup-error";

// Texts the screen sets in Error or shows in its toasts (translation keys).
inline constexpr std::string_view kErrSaveState =
    "无法保存引导状态。请检查数据目录权限，然后重试。";
inline constexpr std::string_view kErrDetect = "无法检查 v1 数据。请重试或手动选择目录。";
inline constexpr std::string_view kErrNotFound = "未发现 v1 数据。请选择其他目录。";
inline constexpr std::string_view kPickTitle = "选择 v1 数据目录";
inline constexpr std::string_view kErrPicker = "无法打开目录选择窗口。请重试。";
inline constexpr std::string_view kErrUnsupported =
    "这个目录不是受支持的 v1 数据目录。请选择其他目录。";
inline constexpr std::string_view kErrUnlock = "无法解锁旧数据。请核对 v1 口令后重试。";
inline constexpr std::string_view kErrMigration =
    "迁移未完成。请检查数据目录、可用磁盘空间和访问权限，然后重试。";

// Overwrites every byte the string holds (its whole capacity) with zeros, then empties it.
void WipeString(std::string& s);

class Screen {
 public:
  // enter: starts the runtime and leaves the wizard; given whether the migration is skipped.
  Screen(Backend backend, std::string language, bool migration_only,
         std::function<void(bool skip_migration)> enter, AccessibilityHooks a11y = {});
  ~Screen();
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  // One frame: applies what the workers delivered, asks for the next frame in 50 ms, draws.
  void View(gui::Ui& ui, WindowControlsFn window_controls = {});
  // True when the window may close now; otherwise the run is stopped and then runs once.
  bool RequestClose(std::function<void()> then);
  // Starting the runtime failed; message is a translation key ("" clears only the entering).
  void EnterFailed(std::string_view message);

  void SetLeadingWindowControls(WindowControlsFn fn) { leading_controls_ = std::move(fn); }
  void SetDecorateRoot(std::function<void(gui::Ui&, gui::El&)> fn) { decorate_ = std::move(fn); }

  // The actions as the stage views get them.
  StageActions Actions();
  // Applies what the workers delivered (View runs it first).
  void Poll();

  const Model& model() const { return model_; }
  Fields& fields() { return fields_; }
  vadorir::ToastStore& toasts() { return toasts_; }
  bool running() const { return cancel_.has_value(); }
  bool picking() const { return picking_; }

 private:
  struct Detection {
    std::string source;
    bool found = false;
    std::optional<base::Error> err;
  };
  struct Completion {
    v1migration::Report report;
    std::optional<base::Error> err;
  };
  struct Pick {
    std::string path;  // "" when cancelled
    std::optional<base::Error> err;
  };

  void Detect(std::string dir);
  void Begin();
  void PickFolder();
  void Start(std::shared_ptr<v1migration::SecretBytes> passphrase);
  void Stop();
  void EnterApp(bool skip);
  void FinishEnter(bool skip);
  void StartAccessibilityGuide();
  void SkipAccessibility() { FinishEnter(pending_discard_); }
  void DismissGuide();
  void HandleAccessibilityEvent(const AccessibilityEvent& e);
  // An error toast of key's translation; cause, when given, under it as it stands.
  void ShowError(std::string_view key, std::string cause = "");
  std::string Tr(std::string_view key) const;
  void Spawn(std::function<void()> fn);

  Backend backend_;
  Model model_;
  Fields fields_;
  vadorir::ToastStore toasts_;
  std::function<void(bool)> enter_;
  std::optional<base::CancelFunc> cancel_;
  std::shared_ptr<base::Chan<Completion>> results_ = std::make_shared<base::Chan<Completion>>(1);
  std::shared_ptr<base::Chan<v1migration::Progress>> progress_ =
      std::make_shared<base::Chan<v1migration::Progress>>(1);
  std::shared_ptr<base::Chan<Detection>> detections_ = std::make_shared<base::Chan<Detection>>(1);
  std::shared_ptr<base::Chan<Pick>> picks_ = std::make_shared<base::Chan<Pick>>(1);
  std::shared_ptr<base::Chan<AccessibilityEvent>> a11y_events_ =
      std::make_shared<base::Chan<AccessibilityEvent>>(4);
  AccessibilityHooks a11y_;
  std::function<void()> close_guide_;
  int64_t guide_gen_ = 0;
  bool pending_discard_ = false;
  std::function<void()> close_after_;
  WindowControlsFn leading_controls_;
  std::function<void(gui::Ui&, gui::El&)> decorate_;
  bool picking_ = false;
  std::optional<base::CancelFunc> cancel_pick_;
  base::Context workers_ctx_ = base::Context::Background();
  base::CancelFunc cancel_workers_;
  std::vector<std::thread> threads_;
};

}  // namespace zuvi::setupui
