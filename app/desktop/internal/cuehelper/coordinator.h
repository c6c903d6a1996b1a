// The action cue's coordinator inside the helper role: it decides when the cue role's window shows
// a cue, shows receive progress or clears, launches that role when needed, and holds the
// ephemeral global shortcut (default "Space") that triggers the visible cue. The shortcut is
// taken before the cue role is asked to show a cue (a role it launches shows the pill as it
// starts), so that no press of it reaches another window while the pill offers it; a press that
// comes before the role confirms the pill runs once it does.
//
//   cuehelper::Coordinator cue(std::move(deps));
//   std::thread([&] { cue.Run(ctx); });          // once the main loop runs
//   on_event = [&](const api::Event& e) { cue.Observe(e.kind, e.peer, e.info, e.time); };
//   ... at quit, on the UI thread: cue.Stop();
//
// Thread safety: every method may be called from any thread, except Stop and the posted shortcut
// applications, which run on the UI thread (deps.post_ui). One mutex guards the shared state and
// is never held across a request, a role command or a registrar call.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "internal/localapi/records_services.h"
#include "internal/localconfig/model.h"

namespace zuvi::cuehelper {

// What the coordinator needs of the service, the cue role and the helper's UI thread.
struct Deps {
  // The current desktop.cue settings; enabled reads off while the runtime is paused or retiring.
  std::function<config::DesktopCue()> config;
  // GET /v1/cue: the slot, none when there is no cue.
  std::function<base::Result<std::optional<api::CueSlot>>(const base::Context&)> read_cue;
  // GET /v1/operations?active=true.
  std::function<base::Result<std::vector<base::json::Value>>(const base::Context&)>
      active_operations;
  // POST /v1/cue/trigger.
  std::function<base::Result<api::CueTriggerResponse>(const base::Context&,
                                                      const api::CueTriggerRequest&)>
      trigger;
  // A command to the cue role; the reply's JSON in *reply. Errors carry desktopprocess's kinds.
  std::function<base::Status(const base::Context&, const std::string& command,
                             const std::optional<std::string>& payload, std::string* reply)>
      call_role;
  // Starts the cue role and waits until it answers.
  std::function<base::Status(const base::Context&)> launch_role;
  // Retires a cue role of a previous build; whether one was retired.
  std::function<base::Result<bool>(const base::Context&)> retire_stale;
  // Runs a function on the UI thread.
  std::function<void(std::function<void()>)> post_ui;
  // Runs a function on the UI thread and waits until it ran; false when ctx ended first.
  std::function<bool(const base::Context&, std::function<void()>)> invoke_ui;
  // Registers an accelerator with the global-shortcut facility (UI thread); returns the function
  // that unregisters it.
  std::function<base::Result<std::function<void()>>(const std::string& key,
                                                    std::function<void()> on_press)>
      register_key;
  // Carries out a triggered action's output (the checked open effects).
  std::function<base::Status(const std::optional<api::ActionOutput>&)> execute_output;
  // Runs a short task on a thread of its own (the trigger request).
  std::function<void(std::function<void()>)> spawn;
  // Where a press the coordinator drops is told why; may be absent.
  std::function<void(const std::string&)> log;
  base::Clock* clock = nullptr;  // null: the real clock
};

// The shortcut that should be registered: the cue it triggers, its key and until when.
struct Binding {
  std::string cue_id;
  std::string key;
  int64_t expires_ms = 0;
  bool operator==(const Binding&) const = default;
};

class Coordinator {
 public:
  explicit Coordinator(Deps deps);
  Coordinator(const Coordinator&) = delete;
  Coordinator& operator=(const Coordinator&) = delete;

  // The reconciliation loop, until ctx ends.
  void Run(const base::Context& ctx);
  // UI thread, at quit: no shortcut from now on.
  void Stop();
  void Observe(const std::string& kind, const std::string& peer, const std::string& info,
               int64_t time);
  void SetSuppressed(const std::string& reason, bool on);
  bool IsSuppressed() const;
  // The cue is no longer visible (the role, the service or a trigger said so).
  void Hidden(const std::string& cue_id);
  // Asks the loop for a pass ("cue-visible", a configuration change).
  void Wake();

  // One pass; the time (clock milliseconds) of the next pass at the latest. Loop thread.
  std::optional<int64_t> Reconcile(const base::Context& ctx);
  // The binding in force now.
  Binding CurrentBinding() const;
  // UI thread: what is registered.
  Binding registered() const { return registered_; }

 private:
  int64_t Now() const { return clock_->Now(); }
  Binding CurrentBindingLocked() const;
  void QueueApply();
  void Apply();  // UI thread
  // Takes the shortcut for the cue about to be shown, before the role is asked to show it.
  void Arm(const base::Context& ctx, const api::CueSlot& slot, const std::string& key);
  void Press(const std::string& cue_id);
  void Trigger(const std::string& cue_id);
  // Refresh with the cue ID, launching the role when none answers; the reply's cue ID.
  base::Result<std::string> Show(const base::Context& ctx, const std::string& cue_id);
  base::Result<std::string> Refresh(const base::Context& ctx, const std::string& cue_id);
  base::Result<std::string> Status(const base::Context& ctx);
  void Clear(const base::Context& ctx);

  Deps deps_;
  base::Clock* clock_;

  mutable std::mutex mu_;
  std::condition_variable wake_cv_;
  bool wake_ = false;  // guarded by mu_; pending wake-ups coalesce into one
  std::string candidate_;
  bool hidden_ = false;
  Binding desired_;
  Binding armed_;            // held while the role is asked to show the candidate
  std::string early_press_;  // the armed cue, pressed before the role confirmed it
  bool stopped_ = false;
  std::set<std::string> suppressed_;

  std::atomic<bool> queued_{false};
  Binding registered_;                // UI thread only
  std::function<void()> unregister_;  // UI thread only
  std::string shown_;                 // loop thread only: the cue the role confirmed
};

}  // namespace zuvi::cuehelper
