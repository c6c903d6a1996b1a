#include "app/desktop/internal/desktopui/live/live.h"

#include <utility>

#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/live/live_internal.h"
#include "base/random.h"

namespace zuvi::desktopui {
namespace {

constexpr std::string_view kQueueFull = "操作正在处理中，请稍后重试。";
// The tasks that run as long as the model: the worker and the event follower.
constexpr size_t kResidentTasks = 2;

// The worker: jobs one at a time in queue order, each apply function handed to the UI thread.
void Work(const std::shared_ptr<LiveCore>& core) {
  while (true) {
    base::Result<Job> job = core->jobs.Receive(core->ctx);
    if (!job) return;
    Apply apply = (*job)(core->ctx);
    // Unfinished until its apply function waits in results, and no longer once the window is
    // woken for it.
    const bool post = static_cast<bool>(apply);
    if (post && !core->results.Send(core->ctx, std::move(apply)).has_value()) return;
    core->unfinished_jobs.fetch_sub(1, std::memory_order_acq_rel);
    if (post) core->Wake();
  }
}

void RaiseAndWake(LiveCore& core, Signal& s) {
  if (s.Raise()) core.Wake();
}

void OnEvent(LiveCore& core, const api::Event& e) {
  const std::string& k = e.kind;
  if (k == "sent" || k == "history") {
    RaiseAndWake(core, core.ops_changed);
    RaiseAndWake(core, core.changed);
  } else if (k == "operations") {
    RaiseAndWake(core, core.ops_changed);
  } else if (k == "audit") {
    RaiseAndWake(core, core.audit_changed);
  } else if (k == "code" || k == "peers" || k == "config" || k == "peer-up" || k == "pending" ||
             k == "channel" || k == "received" || k == "peer-down" || k == "candidates") {
    RaiseAndWake(core, core.changed);
  }
}

// The event follower. Recovery is raised once per loss of the stream (an open stream ending, or
// the first attempt failing), not on every failed reconnect: each raise cancels the load in
// flight, and the retry after a failed load brings the history back anyway.
void Follow(const std::shared_ptr<LiveCore>& core) {
  bool first = true;
  while (!core->ctx.Done()) {
    bool opened = false;
    base::Status st = core->client->Events(core->ctx, [&](const api::Event& e) {
      opened = true;
      OnEvent(*core, e);
    });
    if (core->ctx.Done()) return;
    // A stream that delivered events, or ended without an error, was open: its end is a loss.
    // A failed reconnect during an outage is not a new loss.
    if (st.has_value()) opened = true;
    // The delay's timer exists before anything can observe the raise, so a test clock that
    // moves on seeing it always ends the delay.
    auto [delay, stop] = base::WithTimeout(core->ctx, kReconnectDelayMs);
    if (opened || first) RaiseAndWake(*core, core->recovery);
    first = false;
    core->reconnect_waits.fetch_add(1, std::memory_order_acq_rel);
    base::Event never;
    (void)never.Wait(delay);
    stop();
  }
}

}  // namespace

// ---- LiveCore ----

LiveCore::LiveCore(const base::Context& parent, std::shared_ptr<LiveClient> c)
    : LiveCore(base::WithCancel(parent), std::move(c), parent.clock()) {}

LiveCore::LiveCore(std::pair<base::Context, base::CancelFunc> live, std::shared_ptr<LiveClient> c,
                   base::Clock& cl)
    : ctx(std::move(live.first)), cancel(std::move(live.second)), client(std::move(c)), clock(cl) {}

bool LiveCore::Post(const base::Context& wait_ctx, Apply apply) {
  if (!results.Send(wait_ctx, std::move(apply)).has_value()) return false;
  Wake();
  return true;
}

// ---- TaskGroup ----

void TaskGroup::Spawn(std::function<void()> fn) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread t([fn = std::move(fn), done] {
    fn();
    done->store(true, std::memory_order_release);
  });
  std::lock_guard<std::mutex> lock(mu_);
  tasks_.push_back({std::move(t), std::move(done)});
}

void TaskGroup::Reap() {
  std::vector<Task> finished;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (size_t i = 0; i < tasks_.size();) {
      if (tasks_[i].done->load(std::memory_order_acquire)) {
        finished.push_back(std::move(tasks_[i]));
        tasks_.erase(tasks_.begin() + static_cast<std::ptrdiff_t>(i));
      } else {
        ++i;
      }
    }
  }
  for (Task& t : finished) t.thread.join();
}

void TaskGroup::JoinAll() {
  while (true) {
    std::vector<Task> all;
    {
      std::lock_guard<std::mutex> lock(mu_);
      all.swap(tasks_);
    }
    if (all.empty()) return;
    for (Task& t : all) t.thread.join();
  }
}

size_t TaskGroup::running() const {
  std::lock_guard<std::mutex> lock(mu_);
  return tasks_.size();
}

// ---- Desktop ----

Desktop::Desktop(const base::Context& parent, std::shared_ptr<LiveClient> client)
    : d_(std::make_unique<ViewState>()) {
  d_->live = std::make_unique<LiveState>();
  auto core = std::make_shared<LiveCore>(parent, std::move(client));
  d_->live->core = core;
  // The hook holds the core weakly: the core owns the context that holds the hook.
  std::weak_ptr<LiveCore> weak = core;
  core->ctx
      .OnDone([weak] {
        if (std::shared_ptr<LiveCore> c = weak.lock()) StopWake(*c);
      })
      .Detach();
  core->tasks.Spawn([core] { Work(core); });
  core->tasks.Spawn([core] { Follow(core); });
}

bool Desktop::Idle() const {
  const LiveCore& core = *d_->live->core;
  return core.unfinished_jobs.load(std::memory_order_acquire) == 0 && core.results.size() == 0 &&
         core.tasks.running() == kResidentTasks && !core.changed.pending() &&
         !core.ops_changed.pending() && !core.audit_changed.pending() && !core.recovery.pending();
}

Desktop::~Desktop() { Close(); }

void Desktop::Close() {
  if (closed_) return;
  closed_ = true;
  LiveCore& core = *d_->live->core;
  core.cancel();
  core.jobs.Close();
  core.results.Close();
  core.tasks.JoinAll();
  // Jobs and results that never ran may hold the model itself: drop them, or they keep it alive.
  while (core.jobs.TryReceive()) {
  }
  while (core.results.TryReceive()) {
  }
}

void Desktop::BindWake(std::weak_ptr<Waker> waker) {
  LiveCore& core = *d_->live->core;
  std::lock_guard<std::mutex> lock(core.wake_mu);
  if (core.ctx.Done()) return;
  core.wake_services = std::move(waker);
}

void Desktop::Poll() {
  if (closed_) return;
  PollLive(*d_);
}

void Desktop::AfterFrame() {
  if (!first_history_frame_) return;
  const LiveState& live = *d_->live;
  if (d_->page != "history" || !live.connected || !live.loaded || d_->window_hidden) return;
  if (LiveQueryKey(*d_) != live.displayed_key) return;
  std::function<void()> fire = std::move(first_history_frame_);
  first_history_frame_ = nullptr;
  fire();
}

void Desktop::SetPreferredLanguages(std::vector<std::string> languages) {
  d_->preferred_languages = std::move(languages);
}

void Desktop::SetPendingCountChanged(std::function<void(int)> callback) {
  d_->pending_count_changed = std::move(callback);
  d_->last_pending_count = -1;
}

void Desktop::SetMigrationOpener(std::function<void()> open) {
  d_->live->open_migration = std::move(open);
}

void Desktop::SetQuickPanelOpener(std::function<void(std::string_view theme)> opener) {
  if (!opener) {
    d_->commands.Handle<cmd::OpenQuickPanel>(nullptr);
    return;
  }
  ViewState* v = d_.get();
  d_->commands.Handle<cmd::OpenQuickPanel>([v, opener = std::move(opener)] { opener(v->theme); });
}

void Desktop::SetRestarter(
    std::function<void(bool full, std::function<void(base::Status)> done)> restart) {
  d_->live->restart_app = std::move(restart);
}

void Desktop::SetServiceStopper(std::function<void(std::function<void(base::Status)> done)> stop) {
  d_->live->stop_service_and_quit = std::move(stop);
}

void Desktop::SetLoginStatus(std::function<std::pair<bool, std::string>()> status,
                             std::function<void()> retry) {
  d_->live->login_status = std::move(status);
  d_->live->retry_login = std::move(retry);
}

void Desktop::ShowToast(std::string_view status, std::string_view title,
                        vadorir::ToastOptions options) {
  if (title.empty()) return;
  options.Status = std::string(status);
  d_->toasts.Show(title, std::move(options));
}

// ---- jobs ----

bool Enqueue(LiveState& live, Job job) {
  return EnqueueWithin(live, std::move(job), kMutationTimeoutMs);
}

bool EnqueueWithin(LiveState& live, Job job, int64_t timeout_ms) {
  LiveCore& core = *live.core;
  if (core.ctx.Done()) return false;
  Job wrapped = [job = std::move(job), timeout_ms](const base::Context& ctx) -> Apply {
    auto [child, cancel] = base::WithTimeout(ctx, timeout_ms);
    Apply apply = job(child);
    cancel();
    return apply;
  };
  core.unfinished_jobs.fetch_add(1, std::memory_order_acq_rel);
  if (core.jobs.TrySend(wrapped)) return true;
  core.unfinished_jobs.fetch_sub(1, std::memory_order_acq_rel);
  live.message = std::string(kQueueFull);
  return false;
}

// ---- the busy mutation ----

void StartBusy(LiveState& live) {
  live.busy = true;
  live.busy_since = live.Now();
  live.message.clear();
}

void EndBusy(LiveState& live) {
  live.busy = false;
  live.busy_since = 0;
}

bool ShowBusy(const LiveState& live) {
  if (!live.busy) return false;
  if (live.busy_since == 0) return true;
  return live.Now() - live.busy_since >= kBusyThresholdMs;
}

void ShowLiveError(ViewState& v, const base::Error& err, LiveAsk ask, std::string_view toast_id) {
  v.live->message = LiveErrorMessage(err, ask);
  vadorir::ToastOptions o;
  o.ID = std::string(toast_id);
  v.toasts.Error(Tr(v, v.live->message), std::move(o));
}

bool MutateWithinOnSuccess(ViewState& v, MutationJob job, int64_t timeout_ms,
                           std::function<void(ViewState&)> on_success, LiveAsk ask) {
  LiveState& live = *v.live;
  if (live.busy) return false;
  InvalidateSearch(live);
  StartBusy(live);
  Job wrapped = [job = std::move(job), on_success = std::move(on_success),
                 ask](const base::Context& ctx) -> Apply {
    base::Status st = job(ctx);
    return [st = std::move(st), on_success, ask](ViewState& view) {
      LiveState& l = *view.live;
      EndBusy(l);
      l.next_refresh = 0;
      if (!st.has_value()) {
        ShowLiveError(view, st.error(), ask);
        return;
      }
      l.message.clear();
      if (on_success) on_success(view);
    };
  };
  if (EnqueueWithin(live, std::move(wrapped), timeout_ms)) return true;
  EndBusy(live);
  return false;
}

bool ServiceAway(const LiveState& live) { return live.loaded && !live.connected; }

bool CodeServiceUnavailable(const base::Error& err) {
  // The service names this cause only in its text: its reason is the channel's own "unavailable".
  const api::Error* e = api::FindError(err);
  return e != nullptr && e->reason == "unavailable" &&
         e->message.starts_with("the pairing code service is unavailable");
}

bool NoPairingAddress(const base::Error& err) {
  const api::Error* e = api::FindError(err);
  return e != nullptr && e->reason == "unavailable" &&
         e->message.starts_with("the backend has no address to offer yet");
}

std::string LiveErrorMessage(const base::Error& err, LiveAsk ask) {
  const bool device_task = ask == LiveAsk::kAny;
  if (device_task && CodeServiceUnavailable(err)) {
    return std::string(kCodeServiceUnavailableText);
  }
  if (device_task && NoPairingAddress(err)) return std::string(kNoPairingAddressText);
  std::string reason = api::ReasonOf(err);
  struct Row {
    std::string_view reason, message;
    bool device = false;           // the words of pairing and channels, for a device task only
    LiveAsk only = LiveAsk::kAny;  // the words of this ask only; kAny: of every ask
  };
  static constexpr Row kTable[] = {
      {"expired", "配对码或票据已过期，请让对方刷新后重试。", true},
      {"invalid", "配对码或票据格式无效，请检查后重试。", true},
      {"timeout", "连接超时，请确认双方网络可达后重试。", true},
      {"conflict", "数据已变化。请刷新后重试。"},
      {"incomplete", "请输入完整的 6 位配对码或完整票据。", true},
      {"unavailable", "对应同步渠道当前不可用，请检查插件运行状态。", true},
      {"unsupported", "当前选择的本地同步渠道与该票据不兼容，请切换为对应的同步渠道。", true},
      {"unsupported", "这条历史的内容无法放回剪贴板。", false, LiveAsk::kCopy},
      {"source_changed", "这条历史引用的文件或文件夹已移动或更改，无法放回剪贴板。", false,
       LiveAsk::kCopy},
      {"rate-limited", "尝试次数过多，请稍后再试。", true},
      {"identity_mismatch", "设备身份校验不匹配，请核对指纹或重新配对。", true},
      {"action_apply_failed", "动作结果已保存到历史记录。未能复制到剪贴板。"},
      {"config_apply_failed", "设置已保存，但未能生效。请检查设置后重试。"},
  };
  for (const Row& r : kTable) {
    if (r.reason != reason || (r.device && !device_task)) continue;
    if (r.only != LiveAsk::kAny && r.only != ask) continue;
    return std::string(r.message);
  }
  if (ask == LiveAsk::kCopy) return "未能复制到剪贴板。请重试。";
  return "操作未能确认完成。请刷新数据后检查结果。";
}

std::string NewRequestID() { return base::RandomHex(16); }

// ---- poll ----

// The audit pages, once shown, read the trail again when next due; before that they read it as
// they open.
void MarkAuditDirty(ViewState& v) { v.commands.RunIfHandled<cmd::AuditChanged>(v); }

void PollLive(ViewState& v) {
  LiveState& live = *v.live;
  LiveCore& core = *live.core;
  // Apply functions queued before this frame; ones posted while these run wait for the next.
  for (size_t n = core.results.size(); n > 0; --n) {
    std::optional<Apply> apply = core.results.TryReceive();
    if (!apply) break;
    if (*apply) (*apply)(v);
  }
  core.tasks.Reap();
  bool changed = core.changed.Take();
  if (core.ops_changed.Take()) live.ops_dirty = true;
  if (core.audit_changed.Take()) MarkAuditDirty(v);
  if (core.recovery.Take()) {
    live.history_invalid = true;
    InvalidateSearch(live);
    live.ops_dirty = true;
    MarkAuditDirty(v);
    live.next_refresh = 0;
  } else if (changed) {
    live.next_refresh = 0;
  }
  v.commands.RunIfHandled<cmd::LoadOperations>(v);
  LoadCatalogue(v);
  LoadSidebarCounts(v);

  std::string key = LiveQueryKey(v);
  if (live.loading && key != live.key) InvalidateSearch(live);
  if (key != live.key) {
    if (!live.foreground_loading) live.loading_since = live.Now();
    live.foreground_loading = true;
  }
  int64_t now = live.Now();
  if (!live.loading && !live.busy) {
    if (key != live.key || live.jump != HistoryEdge::kNone ||
        (now > live.next_refresh && now >= live.page_retry)) {
      LoadHistory(v, false);
    } else {
      RetryPage(v);
    }
  }
  LoadDetail(v);

  v.commands.RunIfHandled<cmd::KeepInvitationFresh>(v);
  ScheduleWake(v);
}

}  // namespace zuvi::desktopui
