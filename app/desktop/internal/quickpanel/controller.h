// The engine behind every action of the quick paste panel. It holds the paste target captured when
// the panel opened, runs one action at a time (copy, plain paste, paste, paste and keep open)
// against the clipboard applier and the paste platform, hands the focus back to the target, waits
// until pasting is safe, sends the paste keystroke, and keeps the state and the one message line
// that the panel draws.
//
//   auto c = Controller::Create({.context = ctx, .clipboard = applier, .platform = platform,
//                                .dispatch = post_to_ui, .visible = show, .changed = redraw});
//   c->Open();                                    // captures the target
//   c->Start(history_id, /*plain=*/false, /*paste=*/true, /*keep_open=*/false);
//   ... draw c->Busy(), c->CanPaste(), c->TargetName(), c->FailureMessage()
//
// An action's prepare and apply stages run on a background task (options.spawn); their result
// comes back through options.dispatch. The paste waits at most 1 s after handing the focus back,
// polling every 20 ms on the options' clock, and compares the clipboard mark once, right before
// the keystroke. Every new action and every Open, Cancel and Dismiss advances a generation;
// results and timers of an older generation are dropped.
//
// Ownership: made with Create and held by a shared_ptr; tasks and timers hold weak references, so
// a controller may be destroyed while an action runs (its late result is then dropped).
//
// Thread safety: every method is called on the UI thread (the thread options.dispatch runs
// functions on). options.telemetry may also be called from the background task.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/desktop/internal/quickpanel/platform.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "internal/observability/quick_panel.h"

namespace zuvi::api {
class Client;
}

namespace zuvi::quickpanel {

// Puts a history item on the clipboard and answers whether the clipboard still carries it.
class ClipboardApplier {
 public:
  virtual ~ClipboardApplier() = default;
  // (clipboard mark, error). client: the controller's client (may be null), for appliers that
  // talk to the service with the caller's client.
  virtual std::pair<std::string, base::Status> Apply(const base::Context& ctx,
                                                     const api::Client* client,
                                                     std::string_view history_id, bool plain) = 0;
  virtual bool Matches(std::string_view mark) = 0;
  // Releases what the applier holds; the applier is not used afterwards.
  virtual void Close() {}
};

// An applier that can apply a text stored only on this device.
class LocalOnlyApplier {
 public:
  virtual ~LocalOnlyApplier() = default;
  virtual std::pair<std::string, base::Status> ApplyLocalOnly(const base::Context& ctx,
                                                              const api::Client* client,
                                                              std::string_view history_id,
                                                              bool plain) = 0;
};

struct ControllerOptions {
  base::Context context = base::Context::Background();  // every action derives from it
  const api::Client* client = nullptr;                  // passed through to the applier
  std::shared_ptr<ClipboardApplier> clipboard;          // required
  std::shared_ptr<Platform> platform;                   // required
  std::function<void(std::function<void()>)> dispatch;  // runs a function on the UI thread
  std::function<void(bool)> visible;                    // shows or hides the panel; may be empty
  std::function<void()> changed;                        // asks the view to redraw; may be empty
  std::function<void(observability::QuickPanelSample)> telemetry;  // may be empty
  // Runs a function on a short-lived background task; empty: a detached thread.
  std::function<void(std::function<void()>)> spawn;
  base::Clock* clock = nullptr;  // timers and durations; null: the context's clock
};

class Controller : public std::enable_shared_from_this<Controller> {
 public:
  static std::shared_ptr<Controller> Create(ControllerOptions options);
  ~Controller();
  Controller(const Controller&) = delete;
  Controller& operator=(const Controller&) = delete;

  // Captures the target through the platform and opens for it.
  void Open();
  // Opens for a target captured elsewhere (a target with ID 0 and no error: none found).
  void OpenWithTarget(base::Result<Target> captured);
  // Starts an action on a picked item. Returns only an immediate refusal: the operation-in-progress
  // error while busy, the target-unavailable error for an empty ID, the target's error for a paste
  // without a usable target.
  base::Status Start(std::string_view history_id, bool plain, bool paste, bool keep_open);
  // The same for a merged text just stored on this device; on_complete gets true exactly when the
  // action finished without error (it is dropped without a call when the action is abandoned).
  base::Status StartLocalOnly(std::string_view history_id, bool paste, bool keep_open,
                              std::function<void(bool)> on_complete);
  // Counts the outcome of a plugin action the panel ran on the service: result "succeeded" or
  // "failed" with reason, as the telemetry of the panel's own actions.
  void ReportPluginAction(const std::string& result, const std::string& reason);
  // Abandons a running action; the panel stays open and the message line stays.
  void Cancel();
  // Closes the panel, handing the focus back to the target when return_focus is set.
  void Dismiss(bool return_focus);

  bool Busy() const { return busy_; }
  bool CanPaste() const { return can_paste_; }
  bool Sent() const { return sent_; }
  const std::string& TargetName() const { return target_name_; }
  const std::string& Message() const { return message_; }
  const Target& CurrentTarget() const { return target_; }
  // The message line when the last action failed; empty after a copy or a sent paste.
  std::string FailureMessage() const;

 private:
  struct ActionTelemetry {
    std::string kind;
    int64_t started_ns = 0;
    std::optional<int64_t> focus_return_ns;  // set when the focus is handed back
    bool done = false;
  };

  explicit Controller(ControllerOptions options);

  base::Status StartAction(std::string_view history_id, bool plain, bool paste, bool keep_open,
                           bool local_only, std::function<void(bool)> on_complete);
  base::Status CheckPasteTarget(const std::string& kind);
  void HandleApplied(const base::Context& action_ctx, uint64_t generation, const std::string& mark,
                     const base::Status& err, bool paste, bool keep_open);
  void Await(uint64_t generation, const std::string& mark, int64_t deadline_ms, bool keep_open);
  void AfterKeepOpenPaste(uint64_t generation);
  void Finish(const base::Status& err, bool sent);
  void Invalidate();
  void FinishActionTelemetry(const base::Status& err);
  void After(int64_t delay_ms, std::function<void(Controller&)> fn);
  void Changed();
  void Emit(observability::QuickPanelSample sample) const;
  int64_t NowNs() const { return clock_->MonotonicNanos(); }

  ControllerOptions options_;
  base::Clock* clock_;
  base::Status capture_err_;
  Target target_;
  uint64_t generation_ = 0;
  base::CancelFunc cancel_;
  bool has_cancel_ = false;
  std::unique_ptr<ActionTelemetry> active_action_;
  std::function<void(bool)> on_complete_;
  bool busy_ = false;
  bool can_paste_ = false;
  bool sent_ = false;
  std::string target_name_;
  std::string message_;
};

// The action name of start's flags: "copy", "plain_paste", "paste_keep_open" or "paste".
std::string ActionKind(bool plain, bool paste, bool keep_open);
// (result, reason) of a failed action for telemetry.
std::pair<std::string, std::string> ActionErrorTelemetry(const base::Error& err);

}  // namespace zuvi::quickpanel
