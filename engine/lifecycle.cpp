#include "engine/lifecycle.h"

#include <filesystem>
#include <vector>

#include "base/fs.h"
#include "engine/content/content_store.h"
#include "engine/core/error.h"
#include "engine/core/inbox.h"
#include "engine/pairing/pairing.h"
#include "engine/received/received_items.h"

namespace zuvi::engine {
namespace {

constexpr int64_t kStartFailureWaitMs = 10'000;

base::Error ContextEnded(const base::Status& st) { return CtxErr(st.error()); }

}  // namespace

LifecycleController::LifecycleController(Core& core) : core_(core) {}

LifecycleController::~LifecycleController() {
  bool begun;
  {
    std::lock_guard lock(core_.mu());
    begun = close_begun_;
  }
  const base::Context bg = base::Context::Background(*core_.clock);
  if (!begun) {
    (void)Close(bg);
  } else {
    (void)closed_.Wait(bg);
  }
  // The jthreads join here: neither does more than return once closed_ is set.
}

base::Result<CallGuard> LifecycleController::Enter(const base::Context& ctx) {
  if (ctx.Done()) return base::Err(ContextEnded(ctx.Err()));
  use_.lock_shared();
  if (closing_.load(std::memory_order_acquire)) {
    use_.unlock_shared();
    return base::Err(ErrClosed());
  }
  return CallGuard(&use_);
}

void LifecycleController::SetLifeLocked(Lifecycle life) {
  core_.life = life;
  core_.events->PublishLocked({event_kinds::kLifecycle});
}

void LifecycleController::SyncPeerStates() {
  PeerRunState state;
  {
    std::lock_guard lock(core_.mu());
    state = {core_.runtime, net_gen_, net_up_};
  }
  core_.nb.peers->SyncPeerStates(state);
}

void LifecycleController::ResetSendCtxLocked() {
  if (send_cancel_) (*send_cancel_)();
  send_cancel_.reset();
  send_ctx_.reset();
  if (!run_ctx_) return;
  auto [ctx, cancel] = base::WithCancel(*run_ctx_);
  send_ctx_ = ctx;
  send_cancel_ = cancel;
  // Sends started while sync is off must fail at once.
  if (!core_.settings->ValueLocked().sync.enabled) cancel();
}

base::Result<uint64_t> LifecycleController::AdvancePeerRuntimeGeneration(const base::Context& ctx) {
  ZUVI_ASSIGN_OR_RETURN(auto stored, core_.storage->Meta(kMetaRuntimeGeneration));
  uint64_t next = 1;
  if (stored.has_value()) {
    if (stored->size() != 8) return base::Err("invalid stored runtime generation");
    uint64_t value = 0;
    for (uint8_t b : *stored) value = (value << 8) | b;
    if (value == 0) return base::Err("invalid stored runtime generation");
    if (value == UINT64_MAX) return base::Err("runtime generation exhausted");
    next = value + 1;
  }
  uint8_t bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(next >> (56 - 8 * i));
  ZUVI_RETURN_IF_ERROR(core_.storage->SetMetaDurable(ctx, kMetaRuntimeGeneration, bytes));
  return next;
}

base::Status LifecycleController::StartRun(const base::Context& ctx) {
  std::shared_ptr<base::Event> previous;
  {
    std::lock_guard lock(core_.mu());
    previous = run_done_;
  }
  if (previous) {
    if (base::Status st = previous->Wait(ctx); !st) return base::Err(ContextEnded(st));
  }
  bool generation_failed = false;
  std::shared_ptr<base::Event> done;
  base::Context run_ctx = base::Context::Background(*core_.clock);
  {
    std::lock_guard lock(core_.mu());
    if (stop_req_ || core_.runtime != RuntimeState::kActive) {
      return Fail(codes::kInvalidState, "the engine cannot run now");
    }
    uint64_t generation = 0;
    if (core_.nb.peers->SupportsRuntimeGeneration()) {
      auto advanced = AdvancePeerRuntimeGeneration(ctx);
      if (advanced) {
        generation = *advanced;
      } else {
        generation_failed = true;
      }
    }
    auto [c, cancel] = base::WithCancel(base::Context::Background(*core_.clock));
    run_ctx = c;
    run_ctx_ = c;
    run_cancel_ = cancel;
    run_done_ = std::make_shared<base::Event>();
    done = run_done_;
    ResetSendCtxLocked();
    core_.runtime_generation.store(generation);
    net_up_ = true;
  }
  if (generation_failed)
    core_.hooks.Logf(base::LogLevel::kWarn, "peer runtime generation unavailable");
  core_.nb.enrichment->Start(run_ctx);
  done->Set();
  SyncPeerStates();
  core_.nb.relay->Reconcile();
  return {};
}

base::Status LifecycleController::StopRun(const base::Context& ctx) {
  std::optional<base::CancelFunc> cancel;
  std::shared_ptr<base::Event> done;
  {
    std::lock_guard lock(core_.mu());
    cancel = std::exchange(run_cancel_, std::nullopt);
    done = run_done_;
    run_ctx_.reset();
    if (send_cancel_) (*send_cancel_)();
    send_cancel_.reset();
    send_ctx_.reset();
    core_.runtime_generation.store(0);
    net_up_ = false;
  }
  if (cancel) {
    (*cancel)();
    // Commits in flight hold the gate shared; taking it once waits them out.
    std::unique_lock<std::shared_mutex> drain(commit_gate_);
  }
  core_.nb.relay->Stop();
  core_.nb.enrichment->Stop();
  if (cancel && done) {
    if (base::Status st = done->Wait(ctx); !st) return base::Err(ContextEnded(st));
  }
  return {};
}

void LifecycleController::BeginStop() {
  std::lock_guard lock(core_.mu());
  switch (core_.life) {
    case Lifecycle::kCreated:
      stop_req_ = true;
      SetLifeLocked(Lifecycle::kStopped);
      stopped_.Set();
      break;
    case Lifecycle::kStarting:
    case Lifecycle::kRunning:
      stop_req_ = true;
      // Its cancelled diagnostic follows on the caller's way out.
      core_.clipboard->KillTicketLocked();
      SetLifeLocked(Lifecycle::kStopping);
      teardown_thread_ = std::jthread([this] { Teardown(); });
      break;
    default:
      break;
  }
}

void LifecycleController::Teardown() {
  const base::Context bg = base::Context::Background(*core_.clock);
  std::shared_ptr<base::Event> start_done;
  {
    std::lock_guard lock(core_.mu());
    if (start_cancel_) (*start_cancel_)();
    start_done = start_done_;
  }
  if (start_done) (void)start_done->Wait(bg);
  (void)StopRun(bg);
  (void)ops_.Wait(bg);
  {
    std::lock_guard lock(core_.mu());
    core_.nb.received->StopTimerLocked();
  }
  core_.nb.history_timers->Disarm();
  if (core_.pairing) core_.pairing->Stop();
  SyncPeerStates();
  {
    std::lock_guard lock(core_.mu());
    SetLifeLocked(Lifecycle::kStopped);
    stopped_.Set();
  }
  core_.hooks.Logf(base::LogLevel::kInfo, "engine stopped");
}

base::Status LifecycleController::Start(const base::Context& ctx) {
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard, Enter(ctx));
  if (core_.migration_mode) {
    return Fail(codes::kInvalidState, "an offline migration session cannot start");
  }
  base::Context start_ctx = ctx;
  base::CancelFunc start_cancel;
  bool active = false;
  {
    std::lock_guard lock(core_.mu());
    if (core_.life != Lifecycle::kCreated) {
      return Fail(codes::kInvalidState, "the engine was already started");
    }
    auto [c, cancel] = base::WithCancel(ctx);
    start_ctx = c;
    start_cancel = cancel;
    start_cancel_ = cancel;
    start_done_ = std::make_shared<base::Event>();
    SetLifeLocked(Lifecycle::kStarting);
    active = core_.runtime == RuntimeState::kActive;
  }
  base::Status st;
  if (active) st = StartRun(start_ctx);
  std::shared_ptr<base::Event> done;
  {
    std::lock_guard lock(core_.mu());
    done = start_done_;
    if (st) {
      if (stop_req_) {
        st = Fail(codes::kCancelled, "the engine was stopped while starting");
      } else {
        SetLifeLocked(Lifecycle::kRunning);
      }
    }
  }
  if (st) core_.nb.history_timers->Arm();
  done->Set();
  if (!st) {
    RequestStop(ctx);
    base::Error err = AsError(st.error());
    const Error record = ErrorOf(err);
    core_.hooks.Logf(base::LogLevel::kWarn, "start failed", {{"code", record.code}});
    if (record.code != codes::kCancelled && record.code != codes::kTimeout) {
      auto [wait_ctx, cancel_wait] = base::WithTimeout(ctx, kStartFailureWaitMs);
      (void)stopped_.Wait(wait_ctx);
      cancel_wait();
    }
    start_cancel();
    return base::Err(std::move(err));
  }
  core_.nb.plugins->NotifyObservers("app.started", {""});
  core_.hooks.Logf(base::LogLevel::kInfo, "engine started");
  start_cancel();
  return {};
}

void LifecycleController::RequestStop(const base::Context& ctx) {
  BeginStop();
  core_.clipboard->EmitCancelledApply(ctx);
}

base::Status LifecycleController::Stop(const base::Context& ctx) {
  RequestStop(ctx);
  if (base::Status st = stopped_.Wait(ctx); !st) return base::Err(ContextEnded(st));
  return {};
}

base::Status LifecycleController::Close(const base::Context& ctx) {
  bool first = false;
  {
    std::lock_guard lock(core_.mu());
    closing_.store(true, std::memory_order_release);
    first = !close_begun_;
    close_begun_ = true;
  }
  if (first) {
    RequestStop(ctx);
    finalize_thread_ = std::jthread([this] { Finalize(); });
  }
  if (base::Status st = closed_.Wait(ctx); !st) return base::Err(ContextEnded(st));
  if (close_failure_.empty()) return {};
  return Fail(codes::kUnavailable, close_failure_);
}

void LifecycleController::Finalize() {
  const base::Context bg = base::Context::Background(*core_.clock);
  (void)stopped_.Wait(bg);
  std::jthread teardown;
  {
    std::lock_guard lock(core_.mu());
    teardown = std::move(teardown_thread_);
  }
  if (teardown.joinable()) teardown.join();  // it only logs after signalling stopped
  std::lock_guard plugin_lock(plugin_start_mu_);
  core_.nb.plugins->NotifyObservers("app.shutdown", {""});
  std::unique_lock<std::shared_mutex> no_calls(use_);  // waits for every call in flight
  std::vector<std::shared_ptr<Subscription>> subs;
  std::vector<std::shared_ptr<ContentObj>> held;
  {
    std::lock_guard lock(core_.mu());
    subs = core_.events->TakeAllLocked();
    core_.life = Lifecycle::kClosed;  // no event: subscribers are finished instead
    held = core_.nb.received->TakeAllLocked();
    core_.nb.received->StopTimerLocked();
  }
  for (const std::shared_ptr<ContentObj>& c : held) {
    if (c) core_.content->Unref(*c);
  }
  core_.nb.history_timers->Disarm();
  EventHub::FinishAll(subs);
  core_.nb.perf->Stop();
  core_.nb.plugins->Close(bg);
  core_.content->DropContent();
  if (core_.cache) core_.cache->Close();
  if (!core_.inbox_dir.empty()) {
    (void)base::RemoveAll((std::filesystem::path(core_.inbox_dir) / kReceiveDirName).string());
  }

  std::vector<base::Error> storage_errors;
  if (base::Status st = core_.nb.audit->Close(); !st) storage_errors.push_back(st.error());
  if (core_.storage) {
    if (base::Status st = core_.storage->Close(); !st) storage_errors.push_back(st.error());
  }
  std::vector<base::Error> lock_errors;
  for (auto& [id, lock] : core_.inst_locks) {
    if (base::Status st = lock.Release(); !st) lock_errors.push_back(st.error());
  }
  core_.inst_locks.clear();
  if (core_.lock.held()) {
    if (base::Status st = core_.lock.Release(); !st) lock_errors.push_back(st.error());
  }
  no_calls.unlock();

  if (!storage_errors.empty() && !lock_errors.empty()) {
    close_failure_ = "cannot confirm engine storage closure and lock release";
  } else if (!storage_errors.empty()) {
    close_failure_ = "cannot confirm engine storage closure";
  } else if (!lock_errors.empty()) {
    close_failure_ = "cannot confirm engine lock release";
  } else {
    core_.hooks.Logf(base::LogLevel::kInfo, "engine closed");
  }
  closed_.Set();
}

base::Status LifecycleController::SetRuntimeState(const base::Context& ctx,
                                                  std::string_view state) {
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard, Enter(ctx));
  RuntimeState want;
  if (state == "active") {
    want = RuntimeState::kActive;
  } else if (state == "suspended") {
    want = RuntimeState::kSuspended;
  } else {
    return Fail(codes::kInvalidArgument, "unknown runtime state");
  }
  auto ctl = base::ContextMutexLock::Acquire(ctl_, ctx);
  if (!ctl) return base::Err(CtxErr(ctl.error()));
  bool running = false;
  {
    std::lock_guard lock(core_.mu());
    if (core_.runtime == want) return {};
    core_.runtime = want;
    if (want == RuntimeState::kSuspended) {
      // The host starts a new observation epoch when it resumes.
      core_.clipboard->ResetObservationLocked();
      core_.clipboard->KillTicketLocked();
    }
    core_.events->PublishLocked({event_kinds::kRuntime, event_kinds::kCapabilities});
    running = core_.life == Lifecycle::kRunning;
  }
  core_.clipboard->EmitCancelledApply(ctx);
  if (!running) {
    SyncPeerStates();
    return {};
  }
  base::Status st = want == RuntimeState::kSuspended ? StopRun(ctx) : StartRun(ctx);
  SyncPeerStates();
  if (!st) return base::Err(AsError(st.error()));
  return {};
}

base::Status LifecycleController::NetworkReadyLocked() const {
  if (core_.life != Lifecycle::kRunning) {
    return Fail(codes::kInvalidState, "the engine is not running");
  }
  if (core_.runtime == RuntimeState::kSuspended) {
    return Fail(codes::kSuspended, "the host suspended networking");
  }
  if (!core_.nb.peers->Any()) {
    return Fail(codes::kUnsupported, "no peer-to-peer backend is installed");
  }
  return {};
}

void LifecycleController::AdvanceNetworkGeneration() {
  {
    std::lock_guard lock(core_.mu());
    ++net_gen_;
  }
  SyncPeerStates();
}

base::Status LifecycleController::NotifyNetworkChanged(const base::Context& ctx) {
  ZUVI_ASSIGN_OR_RETURN(CallGuard guard, Enter(ctx));
  {
    std::lock_guard lock(core_.mu());
    ZUVI_RETURN_IF_ERROR(NetworkReadyLocked());
    ++net_gen_;
  }
  SyncPeerStates();
  return {};
}

}  // namespace zuvi::engine
