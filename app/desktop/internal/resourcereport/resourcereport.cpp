#include "app/desktop/internal/resourcereport/resourcereport.h"

#include <algorithm>

#include "base/json.h"
#include "platform/host.h"

namespace zuvi::resourcereport {

namespace {

constexpr int64_t kMs = 1'000'000;
constexpr int64_t kSendLimitMs = 1'000;
constexpr int64_t kRegisterLimitMs = 500;
constexpr int64_t kMinFinalWindowNs = 10'000 * kMs;

std::string NormalState(std::string_view s) {
  return s == "foreground" ? "foreground" : "background";
}

}  // namespace

bool ReportingAllowed(const config::Config& cfg) {
  return cfg.telemetry.enabled && cfg.telemetry.metrics.enabled;
}

std::unique_ptr<Reporter> Reporter::New(const base::Context& ctx, Options options) {
  std::unique_ptr<Reporter> r(new Reporter(ctx, std::move(options)));
  r->sender_ = std::thread([p = r.get()] { p->SenderTask(); });
  r->sampling_ = std::thread([p = r.get()] { p->SamplingTask(); });
  return r;
}

Reporter::Reporter(const base::Context& ctx, Options o)
    : role_(o.role),
      interval_ns_((o.interval_ms > 0 ? o.interval_ms : kDefaultIntervalMs) * kMs),
      pid_(o.pid > 0 ? o.pid : platform::CurrentPid()),
      clock_(o.clock != nullptr ? *o.clock : base::RealClock()),
      client_(o.client),
      after_step_(std::move(o.after_step)) {
  if (!client_ && !o.socket.empty()) client_ = std::make_shared<api::Client>(o.socket);
  auto [root, cancel] = base::WithCancel(ctx);
  root_ctx_ = root;
  cancel_ = cancel;
  std::function<procmetrics::Snapshot()> probe = std::move(o.probe);
  if (!probe) {
    // The process's own readings, timed on the reporter's clock.
    probe = [pid = pid_, clock = &clock_] {
      procmetrics::Snapshot s = procmetrics::ReadPIDSnapshot(pid);
      s.heap_bytes = procmetrics::HeapBytes();
      s.monotonic_nanos = clock->MonotonicNanos();
      return s;
    };
  }
  sampler_ = std::make_unique<procmetrics::Sampler>(std::move(probe));
  base_time_ = NowNanos();
  ui_state_ = app_state_ = NormalState(o.initial_state);
  enabled_ = o.settings != nullptr && ReportingAllowed(o.settings->Current());
  if (enabled_) {
    epoch_ = 1;
    auto [sc, scancel] = base::WithCancel(root_ctx_);
    send_ctx_ = sc;
    send_cancel_ = scancel;
    sampler_->Prime();
  }
}

Reporter::~Reporter() { Close(); }

int64_t Reporter::NowNanos() const { return clock_.MonotonicNanos(); }

void Reporter::Wake() {
  std::lock_guard lock(sig_->mu);
  sig_->notify = true;
  sig_->cv.notify_all();
}

void Reporter::ArmTimer(int64_t ns) {
  std::lock_guard lock(sig_->mu);
  if (sig_->timer) sig_->timer->Stop();
  const uint64_t gen = ++sig_->timer_gen;
  sig_->timer_fired = false;
  std::weak_ptr<Signals> weak = sig_;
  sig_->timer = clock_.AfterFunc(ns / kMs, [weak, gen] {
    auto s = weak.lock();
    if (!s) return;
    std::lock_guard l(s->mu);
    if (s->timer_gen != gen) return;
    s->timer_fired = true;
    s->cv.notify_all();
  });
}

void Reporter::DisarmTimer() {
  std::lock_guard lock(sig_->mu);
  if (sig_->timer) sig_->timer->Stop();
  sig_->timer.reset();
  ++sig_->timer_gen;
  sig_->timer_fired = false;
}

void Reporter::ArmTicker() {
  std::lock_guard lock(sig_->mu);
  std::weak_ptr<Signals> weak = sig_;
  sig_->ticker = clock_.AfterFunc(kRegisterEveryMs, [weak] {
    auto s = weak.lock();
    if (!s) return;
    std::lock_guard l(s->mu);
    s->tick = true;
    s->cv.notify_all();
  });
}

Reporter::Taken Reporter::TakeTransitions() {
  std::lock_guard lock(state_mu_);
  Taken t{std::move(events_), overflow_};
  events_.clear();
  overflow_ = false;
  return t;
}

Reporter::Taken Reporter::TakeTransitionsUntil(int64_t until_ns) {
  std::lock_guard lock(state_mu_);
  Taken t;
  auto split = std::find_if(events_.begin(), events_.end(),
                            [&](const Transition& e) { return e.at > until_ns; });
  t.transitions.assign(events_.begin(), split);
  events_.erase(events_.begin(), split);
  // Dropped transitions were older than any held one, so they belong to this window.
  t.overflow = overflow_;
  overflow_ = false;
  return t;
}

void Reporter::SetEnabled(bool v) {
  {
    std::lock_guard lock(mu_);
    if (stopped_ || v == enabled_) return;
    enabled_ = v;
    ++epoch_;
    send_cancel_();
    send_ctx_.reset();
    send_cancel_ = base::CancelFunc();
    {
      std::lock_guard s(sampler_mu_);
      sampler_->Reset();
      if (v) {
        sampler_->Prime();
        auto [sc, scancel] = base::WithCancel(root_ctx_);
        send_ctx_ = sc;
        send_cancel_ = scancel;
      }
    }
    {
      std::lock_guard s(state_mu_);
      app_state_ = ui_state_;
      events_.clear();
      overflow_ = false;
    }
    base_time_ = NowNanos();
  }
  Wake();
}

void Reporter::SetAppState(std::string_view s) {
  if (s != "foreground" && s != "background") return;
  const int64_t at = NowNanos();
  {
    std::lock_guard lock(state_mu_);
    if (ui_closed_ || s == ui_state_) return;
    if (events_.size() >= kMaxTransitions) {
      events_.erase(events_.begin());
      overflow_ = true;
    }
    events_.push_back({ui_state_, std::string(s), at});
    ui_state_ = std::string(s);
  }
  Wake();
}

std::optional<std::string> Reporter::Resolve(const Taken& taken, int64_t start, int64_t end) const {
  if (taken.overflow || taken.transitions.size() >= 2) return std::nullopt;
  if (taken.transitions.empty()) return app_state_;
  const Transition& t = taken.transitions.front();
  const int64_t d = t.at - start, g = end - t.at;
  const int64_t tolerance = std::clamp<int64_t>(d / 10, 25 * kMs, 250 * kMs);
  if (d > 0 && g >= 0 && g <= tolerance) return t.prev;
  return std::nullopt;
}

std::string Reporter::SampleJson(const procmetrics::Delta& d, const std::string& state) const {
  using base::json::Value;
  std::vector<Value::Member> m;
  auto str = [&](const char* key, const std::string& v) {
    if (!v.empty()) m.push_back({key, Value::String(v)});
  };
  auto u64 = [&](const char* key, uint64_t v) {
    if (v != 0) m.push_back({key, Value::Number(std::to_string(v))});
  };
  auto real = [&](const char* key, double v) {
    std::string text;
    if (!base::json::AppendNumber(text, v)) text = "0";
    m.push_back({key, Value::Number(text)});
  };
  m.push_back({"process_role", Value::String(role_)});
  m.push_back({"app_state", Value::String(NormalState(state))});
  real("window_seconds", d.window_seconds);
  real("cpu_seconds", d.cpu_seconds);
  str("cpu_probe_status", d.cpu_status);
  if (d.sleep_jumped) m.push_back({"sleep_jumped", Value::Bool(true)});
  u64("memory_footprint_bytes", d.memory_footprint_bytes);
  str("memory_probe_status", d.memory_status);
  u64("go_heap_bytes", d.heap_bytes);
  u64("wakeups", d.wakeups);
  str("wakeups_probe_status", d.wakeups_status);
  u64("context_switches", d.context_switches);
  str("context_switches_probe_status", d.context_switches_status);
  return Value::Object(std::move(m)).ToJson();
}

void Reporter::SampleAndSettle(Taken taken) {
  if (enabled_ && send_ctx_) {
    procmetrics::Delta d;
    {
      std::lock_guard s(sampler_mu_);
      d = sampler_->Sample(interval_ns_);
    }
    const int64_t end = d.end_at_nanos != 0 ? d.end_at_nanos : NowNanos();
    int64_t start = base_time_;
    if (d.has_window && d.start_at_nanos > start) start = d.start_at_nanos;
    Taken more = TakeTransitionsUntil(end);
    taken.transitions.insert(taken.transitions.end(), more.transitions.begin(),
                             more.transitions.end());
    taken.overflow = taken.overflow || more.overflow;
    std::optional<std::string> state = Resolve(taken, start, end);
    if (state && d.has_window && d.window_seconds > 0) {
      Enqueue({epoch_, *send_ctx_, SampleJson(d, *state)});
    }
    base_time_ = end;
  } else {
    base_time_ = NowNanos();
  }
  if (!taken.transitions.empty()) app_state_ = taken.transitions.back().next;
}

void Reporter::Enqueue(Item item) {
  if (item.ctx.Done()) return;
  std::lock_guard lock(q_mu_);
  if (queue_.size() >= kQueueSize) queue_.pop_front();
  queue_.push_back(std::move(item));
  q_cv_.notify_all();
}

void Reporter::SamplingTask() {
  uint64_t remembered;
  {
    std::lock_guard lock(mu_);
    remembered = epoch_;
    if (enabled_) ArmTimer(interval_ns_);
  }
  Register();
  ArmTicker();
  for (;;) {
    bool wake = false, timer = false, tick = false;
    {
      std::unique_lock lock(sig_->mu);
      if (after_step_) {
        lock.unlock();
        after_step_();
        lock.lock();
      }
      (void)root_ctx_.Wait(lock, sig_->cv,
                           [&] { return sig_->notify || sig_->timer_fired || sig_->tick; });
      if (root_ctx_.Done()) break;
      std::swap(wake, sig_->notify);
      std::swap(tick, sig_->tick);
      if (!wake) std::swap(timer, sig_->timer_fired);
    }
    if (tick) {
      Register();
      ArmTicker();
    }
    if (wake) {
      Taken taken = TakeTransitions();
      std::lock_guard lock(mu_);
      if (stopped_) {
        DisarmTimer();
        continue;
      }
      if (!taken.transitions.empty() || taken.overflow) SampleAndSettle(std::move(taken));
      remembered = epoch_;
      if (enabled_) {
        ArmTimer(interval_ns_);
      } else {
        DisarmTimer();
      }
    } else if (timer) {
      Taken taken = TakeTransitions();
      std::lock_guard lock(mu_);
      if (stopped_) continue;
      auto discard_wake = [&] {
        std::lock_guard l(sig_->mu);
        sig_->notify = false;
      };
      if (!taken.transitions.empty() || taken.overflow) {
        SampleAndSettle(std::move(taken));
        discard_wake();
      } else if (enabled_ && epoch_ == remembered && send_ctx_) {
        SampleAndSettle({});
        discard_wake();
      } else {
        remembered = epoch_;
      }
      if (enabled_) ArmTimer(interval_ns_);
    }
  }
  DisarmTimer();
  std::lock_guard lock(sig_->mu);
  if (sig_->ticker) sig_->ticker->Stop();
}

void Reporter::SenderTask() {
  for (;;) {
    Item item;
    {
      std::unique_lock lock(q_mu_);
      q_cv_.wait(lock, [&] { return sender_stop_ || !queue_.empty(); });
      if (sender_stop_) return;
      item = std::move(queue_.front());
      queue_.pop_front();
    }
    {
      std::lock_guard lock(mu_);
      if (stopped_ || !enabled_ || item.epoch != epoch_) continue;
    }
    if (item.ctx.Done() || !client_) continue;
    auto [c, done] = base::WithTimeout(item.ctx, kSendLimitMs);
    (void)client_->SendResourceSample(c, base::json::Raw{item.sample});
  }
}

void Reporter::Register() {
  if (!client_ || role_.empty()) return;
  auto [c, done] = base::WithTimeout(root_ctx_, kRegisterLimitMs);
  (void)client_->RegisterAuditPerfProcess(c, role_, pid_);
}

void Reporter::Unregister() {
  if (!client_ || role_.empty()) return;
  auto [c, done] = base::WithTimeout(base::Context::Background(clock_), kRegisterLimitMs);
  (void)client_->UnregisterAuditPerfProcess(c, role_, pid_);
}

void Reporter::Close() {
  std::call_once(close_once_, [this] {
    std::optional<std::string> final_sample;
    base::CancelFunc send_cancel;
    {
      std::lock_guard lock(mu_);
      stopped_ = true;
      send_cancel = send_cancel_;
      send_ctx_.reset();
      const bool enabled = enabled_;
      Taken taken;
      {
        std::lock_guard s(state_mu_);
        ui_closed_ = true;
        taken = {std::move(events_), overflow_};
        events_.clear();
        overflow_ = false;
      }
      if (enabled) {
        procmetrics::Delta d;
        {
          std::lock_guard s(sampler_mu_);
          d = sampler_->Sample(interval_ns_);
          sampler_->Reset();
        }
        const int64_t end = d.end_at_nanos != 0 ? d.end_at_nanos : NowNanos();
        int64_t start = base_time_;
        if (d.has_window && d.start_at_nanos > start) start = d.start_at_nanos;
        std::optional<std::string> state = Resolve(taken, start, end);
        if (state && d.has_window && end - start >= kMinFinalWindowNs) {
          final_sample = SampleJson(d, *state);
        }
      }
      ++epoch_;
    }
    send_cancel();
    cancel_();
    {
      std::lock_guard lock(q_mu_);
      sender_stop_ = true;
      q_cv_.notify_all();
    }
    if (sampling_.joinable()) sampling_.join();
    if (sender_.joinable()) sender_.join();
    if (final_sample && client_) {
      auto [c, done] = base::WithTimeout(base::Context::Background(clock_), kSendLimitMs);
      (void)client_->SendResourceSample(c, base::json::Raw{*final_sample});
    }
    Unregister();
  });
}

void SetEnabled(Reporter* r, bool enabled) {
  if (r != nullptr) r->SetEnabled(enabled);
}
void SetAppState(Reporter* r, std::string_view state) {
  if (r != nullptr) r->SetAppState(state);
}
void Close(Reporter* r) {
  if (r != nullptr) r->Close();
}

}  // namespace zuvi::resourcereport
