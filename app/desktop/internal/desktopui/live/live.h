// The main window's `Desktop`: the view state with its live model of the service. Service calls
// run on the model's own threads (one worker for jobs, the event follower, short loaders); their
// results come back as apply functions that `Poll` runs on the UI thread at the start of a frame.
//
//   Desktop d(ctx, NewApiLiveClient(api::Client(socket)));
//   d.BindWake(waker);   // every frame, before Poll
//   d.Poll();            // every frame, also while the window is hidden
//   ... draw d.view() ...
//   d.Close();           // cancels the model and joins every thread it started
//
// Thread safety: every method of Desktop, and every function below taking a ViewState or a
// LiveState, runs on the UI thread. Wake (LiveCore) may be called from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/desktop/internal/desktopui/live/live_client.h"
#include "app/desktop/internal/desktopui/live/live_state.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "base/context.h"
#include "base/error.h"

namespace zuvi::desktopui {

inline constexpr int64_t kMutationTimeoutMs = 15'000;
inline constexpr int64_t kBusyThresholdMs = 120;
inline constexpr int64_t kReconnectDelayMs = 1'000;

class Desktop {
 public:
  // Starts the worker and the event follower at once; the first Poll starts the first history
  // load. Time comes from parent's clock.
  Desktop(const base::Context& parent, std::shared_ptr<LiveClient> client);
  ~Desktop();
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  ViewState& view() { return *d_; }
  const ViewState& view() const { return *d_; }
  LiveState& live() { return *d_->live; }

  // The per-frame pump (also used to prewarm before the first frame).
  void Poll();
  void Prewarm() { Poll(); }
  // Stores the window's redraw handle for this frame (weakly).
  void BindWake(std::weak_ptr<Waker> waker);
  // Cancels the live context and joins every thread of the model. Idempotent.
  void Close();
  bool HistoryReady() const { return d_->live->loaded; }
  // No service call in flight (a job, a load or a host call), no answer waiting for Poll and no
  // event from the service waiting to be looked at: a frame now shows everything read so far,
  // unless it starts another read.
  bool Idle() const;

  // Calls the one-shot callback on the first visible frame that shows the current history result.
  void OnFirstHistoryFrame(std::function<void()> callback) {
    first_history_frame_ = std::move(callback);
  }
  // The shell calls this after drawing a frame.
  void AfterFrame();

  void SetPreferredLanguages(std::vector<std::string> languages);
  void SetPendingCountChanged(std::function<void(int)> callback);
  void SetMigrationOpener(std::function<void()> open);
  // The main window's action that opens the quick panel: calls opener with the window's theme.
  void SetQuickPanelOpener(std::function<void(std::string_view theme)> opener);
  void SetRestarter(std::function<void(bool full, std::function<void(base::Status)> done)> restart);
  void SetServiceStopper(std::function<void(std::function<void(base::Status)> done)> stop);
  void SetLoginStatus(std::function<std::pair<bool, std::string>()> status,
                      std::function<void()> retry);
  void SetWindowHidden(bool hidden) { d_->window_hidden = hidden; }
  // The picture reader of the detail loader. REQUIRES: before the first Poll.
  void SetPictureSource(std::shared_ptr<PictureSource> pictures) {
    d_->live->core->pictures = std::move(pictures);
  }

  // The typed preview loader of the detail reads. REQUIRES: before the first Poll.
  void SetPreviewLoader(PreviewLoader loader) { d_->live->core->previews = std::move(loader); }

  // A toast from outside the view (start-up code); nothing for an empty title.
  void ShowToast(std::string_view status, std::string_view title,
                 vadorir::ToastOptions options = {});
  void ShowErrorToast(std::string_view title) { ShowToast("error", title); }

 private:
  std::unique_ptr<ViewState> d_;
  std::function<void()> first_history_frame_;
  bool closed_ = false;
};

// ---- jobs ----
// Queues a job with the mutation time limit. False when the live context has ended or the queue
// is full (then message says so).
bool Enqueue(LiveState& live, Job job);
bool EnqueueWithin(LiveState& live, Job job, int64_t timeout_ms);

// ---- the busy mutation ----
// What a failed request asked for, which chooses the words of its message: the pairing texts
// answer a device task or a request that does not say (kAny), never a copy or an edit of the
// history, whose reasons mean something else there.
enum class LiveAsk { kAny, kCopy, kHistoryEdit };
// Says a failed service call as a failed mutation does: the live message and its error toast,
// under toast_id.
inline constexpr std::string_view kLiveMessageToast = "live-message";
void ShowLiveError(ViewState& v, const base::Error& err, LiveAsk ask = LiveAsk::kAny,
                   std::string_view toast_id = kLiveMessageToast);
using MutationJob = std::function<base::Status(const base::Context&)>;
// False when a mutation was already busy or the queue refused the job (nothing runs then).
bool MutateWithinOnSuccess(ViewState& v, MutationJob job, int64_t timeout_ms,
                           std::function<void(ViewState&)> on_success, LiveAsk ask = LiveAsk::kAny);
inline void Mutate(ViewState& v, MutationJob job) {
  MutateWithinOnSuccess(v, std::move(job), kMutationTimeoutMs, nullptr);
}
void StartBusy(LiveState& live);
void EndBusy(LiveState& live);
bool ShowBusy(const LiveState& live);

// The service answered this window before and its last history load could not reach it (the
// service stopped, restarts or hangs): the window says it is connecting again until a load reaches
// the service once more.
bool ServiceAway(const LiveState& live);

// The user message for a failed service call (untranslated).
std::string LiveErrorMessage(const base::Error& err, LiveAsk ask = LiveAsk::kAny);
// Whether a pairing code could not be made because the service reaches no pairing-code service
// (the channel itself runs; only its full ticket can pair then).
bool CodeServiceUnavailable(const base::Error& err);
inline constexpr std::string_view kCodeServiceUnavailableText =
    "配对码服务当前不可用，请改用完整票据配对。";
// Whether a pairing code or ticket could not be made because the channel has no network address
// to offer yet (this device is on no network): the channel itself runs.
bool NoPairingAddress(const base::Error& err);
inline constexpr std::string_view kNoPairingAddressText =
    "本机还没有可用于配对的网络地址，请连接网络后重试。";
// 32 lower-case hexadecimal digits from 16 random bytes.
std::string NewRequestID();

// ---- the poll loop's parts, also called by the workspaces ----
void PollLive(ViewState& v);
void MarkAuditDirty(ViewState& v);

}  // namespace zuvi::desktopui
