#include "app/desktop/internal/cuehelper/coordinator.h"

#include <thread>

#include "app/desktop/internal/cue/receive.h"
#include "app/desktop/internal/cue/request_id.h"
#include "app/desktop/internal/desktopprocess/desktopprocess.h"
#include "base/encoding.h"

namespace zuvi::cuehelper {

namespace {

constexpr int64_t kReadMs = 1000;
constexpr int64_t kReceiveShowMs = 2000;
constexpr int64_t kTriggerMs = 15'000;

struct Identity {
  std::string cue_id;
};

}  // namespace

}  // namespace zuvi::cuehelper

template <>
struct zuvi::base::json::Fields<zuvi::cuehelper::Identity> {
  using T = zuvi::cuehelper::Identity;
  static constexpr auto kList = FieldList{Field("cue_id", &T::cue_id)};
};

namespace zuvi::cuehelper {

Coordinator::Coordinator(Deps deps)
    : deps_(std::move(deps)), clock_(deps_.clock != nullptr ? deps_.clock : &base::RealClock()) {
  if (!deps_.spawn)
    deps_.spawn = [](std::function<void()> fn) { std::thread(std::move(fn)).detach(); };
}

void Coordinator::Wake() {
  {
    std::lock_guard lock(mu_);
    wake_ = true;
  }
  wake_cv_.notify_one();
}

void Coordinator::Run(const base::Context& ctx) {
  Wake();
  std::shared_ptr<base::Timer> timer;
  for (;;) {
    {
      std::unique_lock lock(mu_);
      if (!ctx.Wait(lock, wake_cv_, [this] { return wake_; })) break;
      wake_ = false;
    }
    if (timer) {
      timer->Stop();
      timer.reset();
    }
    std::optional<int64_t> next = Reconcile(ctx);
    if (next) {
      timer = clock_->AfterFunc(std::max<int64_t>(*next - Now(), 0), [this] { Wake(); });
    }
  }
  if (timer) timer->Stop();
}

std::optional<int64_t> Coordinator::Reconcile(const base::Context& ctx) {
  const config::DesktopCue cfg = deps_.config ? deps_.config() : config::DesktopCue{};
  if (cfg.EnabledOrDefault() && !IsSuppressed()) {
    std::optional<api::CueSlot> slot;
    {
      auto [c, cancel] = base::WithTimeout(ctx, kReadMs);
      base::Result<std::optional<api::CueSlot>> read = deps_.read_cue(c);
      if (read) slot = std::move(*read);
    }
    if (slot && Now() < slot->expires_at_ms) {
      {
        std::lock_guard lock(mu_);
        if (slot->cue_id != candidate_) {
          candidate_ = slot->cue_id;
          hidden_ = false;
          desired_ = {};
          armed_ = {};
          early_press_.clear();
        }
      }
      QueueApply();
      auto [until, cancel] = base::WithTimeout(ctx, slot->expires_at_ms - Now());
      std::string reply;
      if (slot->cue_id == shown_) {
        auto [c, cancel_status] = base::WithTimeout(until, kReadMs);
        reply = Status(c).value_or("");
      } else {
        Arm(until, *slot, cfg.shortcut);
        base::Result<std::string> shown = Show(until, slot->cue_id);
        if (shown) reply = *shown;
        if (shown && *shown == slot->cue_id) shown_ = slot->cue_id;
      }
      bool run_early = false;
      bool drop_early = false;
      {
        std::lock_guard lock(mu_);
        const bool confirmed = reply == slot->cue_id && !hidden_;
        if (confirmed) {
          desired_ = {slot->cue_id, cfg.shortcut, slot->expires_at_ms};
        } else {
          desired_ = {};
        }
        armed_ = {};
        if (early_press_ == slot->cue_id) {
          (confirmed ? run_early : drop_early) = true;
          early_press_.clear();
        }
      }
      QueueApply();
      if (run_early) Trigger(slot->cue_id);
      if (drop_early && deps_.log) {
        deps_.log("cue: a press of " + cfg.shortcut + " came before the cue role showed cue " +
                  slot->cue_id + ", which it did not show; the press is dropped");
      }
      return slot->expires_at_ms;
    }
    base::Result<std::vector<base::json::Value>> ops;
    {
      auto [c, cancel] = base::WithTimeout(ctx, kReadMs);
      ops = deps_.active_operations(c);
    }
    if (ops) {
      for (const base::json::Value& op : *ops) {
        if (!cue::IsLargeReceive(op)) continue;
        {
          std::lock_guard lock(mu_);
          candidate_.clear();
          hidden_ = false;
          desired_ = {};
        }
        QueueApply();
        shown_.clear();
        auto [c, cancel] = base::WithTimeout(ctx, kReceiveShowMs);
        (void)Show(c, "");
        return Now() + kReceiveShowMs;
      }
    }
  }
  {
    std::lock_guard lock(mu_);
    candidate_.clear();
    hidden_ = false;
    desired_ = {};
  }
  QueueApply();
  if (!shown_.empty()) {
    auto [c, cancel] = base::WithTimeout(ctx, kReadMs);
    Clear(c);
    shown_.clear();
  }
  return std::nullopt;
}

base::Result<std::string> Coordinator::Refresh(const base::Context& ctx,
                                               const std::string& cue_id) {
  std::string reply;
  ZUVI_RETURN_IF_ERROR(deps_.call_role(
      ctx, "refresh", base::json::Marshal(Identity{cue_id}).value_or("{}"), &reply));
  if (reply.empty() || reply == "null") return std::string();
  ZUVI_ASSIGN_OR_RETURN(Identity id, base::json::Unmarshal<Identity>(reply));
  return id.cue_id;
}

base::Result<std::string> Coordinator::Show(const base::Context& ctx, const std::string& cue_id) {
  base::Result<std::string> first = Refresh(ctx, cue_id);
  if (first) return first;
  base::Error failure = first.error();
  if (failure.Is(desktopprocess::kErrPreviousBuild)) {
    ZUVI_ASSIGN_OR_RETURN(bool retired, deps_.retire_stale(ctx));
    if (retired) failure = base::Error(desktopprocess::kErrUnavailable);
  }
  if (!failure.Is(desktopprocess::kErrUnavailable)) return base::Err(failure);
  ZUVI_RETURN_IF_ERROR(deps_.launch_role(ctx));
  return Refresh(ctx, cue_id);
}

base::Result<std::string> Coordinator::Status(const base::Context& ctx) {
  std::string reply;
  ZUVI_RETURN_IF_ERROR(deps_.call_role(ctx, "status", std::nullopt, &reply));
  if (reply.empty() || reply == "null") return std::string();
  ZUVI_ASSIGN_OR_RETURN(Identity id, base::json::Unmarshal<Identity>(reply));
  return id.cue_id;
}

void Coordinator::Clear(const base::Context& ctx) {
  std::string reply;
  (void)deps_.call_role(ctx, "clear", base::json::Marshal(Identity{shown_}).value_or("{}"), &reply);
}

Binding Coordinator::CurrentBindingLocked() const {
  const Binding& b = desired_.cue_id.empty() ? armed_ : desired_;
  if (stopped_ || !suppressed_.empty() || Now() >= b.expires_ms) return {};
  return b;
}

void Coordinator::Arm(const base::Context& ctx, const api::CueSlot& slot, const std::string& key) {
  {
    std::lock_guard lock(mu_);
    if (hidden_ || key.empty() || slot.cue_id != candidate_) return;
    armed_ = {slot.cue_id, key, slot.expires_at_ms};
  }
  if (!deps_.invoke_ui) {
    QueueApply();
    return;
  }
  auto [c, cancel] = base::WithTimeout(ctx, kReadMs);
  if (!deps_.invoke_ui(c, [this] { Apply(); })) QueueApply();
}

Binding Coordinator::CurrentBinding() const {
  std::lock_guard lock(mu_);
  return CurrentBindingLocked();
}

void Coordinator::QueueApply() {
  if (queued_.exchange(true)) return;
  deps_.post_ui([this] {
    queued_.store(false);
    Apply();
  });
}

void Coordinator::Apply() {
  const Binding want = CurrentBinding();
  if (want.cue_id == registered_.cue_id && want.key == registered_.key) return;
  if (!registered_.key.empty()) {
    if (unregister_) unregister_();
    unregister_ = nullptr;
    registered_ = {};
  }
  if (want.key.empty()) return;
  const std::string cue_id = want.cue_id;
  base::Result<std::function<void()>> reg =
      deps_.register_key(want.key, [this, cue_id] { Press(cue_id); });
  if (!reg) return;  // nothing stays registered; the next application tries again
  const Binding now = CurrentBinding();
  if (now.cue_id == want.cue_id && now.key == want.key) {
    registered_ = want;
    unregister_ = std::move(*reg);
  } else if (*reg) {
    (*reg)();
  }
}

void Coordinator::Stop() {
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
    desired_ = {};
    armed_ = {};
  }
  Apply();
}

void Coordinator::Press(const std::string& cue_id) {
  {
    std::lock_guard lock(mu_);
    if (cue_id.empty() || CurrentBindingLocked().cue_id != cue_id) return;
    // The pill may be on the screen before its role says so: the press waits for that answer.
    if (desired_.cue_id != cue_id) {
      early_press_ = cue_id;
      return;
    }
  }
  Trigger(cue_id);
}

void Coordinator::Trigger(const std::string& cue_id) {
  Hidden(cue_id);
  deps_.spawn([this, cue_id] {
    auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), kTriggerMs);
    api::CueTriggerRequest req;
    req.cue_id = cue_id;
    req.request_id = cue::NewRequestID("helper-cue-");
    base::Result<api::CueTriggerResponse> r = deps_.trigger(ctx, req);
    if (!r || !r->triggered || !r->result || !deps_.execute_output) return;
    (void)deps_.execute_output(r->result);  // failures are not reported
  });
}

void Coordinator::Observe(const std::string& kind, const std::string&, const std::string& info,
                          int64_t) {
  if (kind == "cue.cleared") {
    Hidden(info);
    Wake();
  } else if (kind == "cue.updated" || kind == "operations") {
    Wake();
  }
}

void Coordinator::Hidden(const std::string& cue_id) {
  if (cue_id.empty()) return;
  {
    std::lock_guard lock(mu_);
    if (cue_id == candidate_) {
      hidden_ = true;
      desired_ = {};
      armed_ = {};
    }
  }
  QueueApply();
}

void Coordinator::SetSuppressed(const std::string& reason, bool on) {
  if (reason.empty()) return;
  bool changed = false;
  {
    std::lock_guard lock(mu_);
    if (on && !suppressed_.contains(reason)) {
      suppressed_.insert(reason);
      desired_ = {};
      armed_ = {};
      changed = true;
    } else if (!on && suppressed_.erase(reason) > 0) {
      changed = true;
    }
  }
  if (!changed) return;
  if (on) QueueApply();
  Wake();
}

bool Coordinator::IsSuppressed() const {
  std::lock_guard lock(mu_);
  return !suppressed_.empty();
}

}  // namespace zuvi::cuehelper
