#include "app/desktop/internal/cue/window.h"

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "app/desktop/internal/cue/pill.h"
#include "app/desktop/internal/cue/placement.h"
#include "app/desktop/internal/cue/receive.h"
#include "app/desktop/internal/cue/request_id.h"
#include "app/desktop/internal/desktopkit/kit.h"
#include "app/desktop/internal/i18n/i18n.h"
#include "gui/sdl_host.h"
#include "internal/quickopen/quickopen.h"
#include "platform/x11/monitors.h"

namespace zuvi::cue {

namespace {

constexpr int64_t kFastTickMs = 16;
constexpr int64_t kSlowTickMs = 150;
constexpr int64_t kReadMs = 1000;
constexpr int64_t kShortCallMs = 2000;
constexpr int64_t kTriggerMs = 15'000;
constexpr int64_t kReconnectMs = 300;

// The primary display's work area and bounds (the first display without a primary one).
std::pair<std::optional<Area>, std::optional<Area>> PrimaryDisplay() {
  base::Result<std::unique_ptr<platform::x11::Connection>> conn = platform::x11::Connection::Open();
  if (!conn) return {};
  std::vector<platform::x11::Monitor> monitors = platform::x11::Monitors(**conn);
  if (monitors.empty()) return {};
  const platform::x11::Monitor* chosen = &monitors.front();
  for (const auto& m : monitors) {
    if (m.primary) chosen = &m;
  }
  auto area = [](const platform::x11::ScreenRect& r) {
    return Area{static_cast<int>(r.x), static_cast<int>(r.y), static_cast<int>(r.width),
                static_cast<int>(r.height)};
  };
  return {area(chosen->work_area), area(chosen->bounds)};
}

std::string StringAt(const base::json::Value& v, std::string_view key) {
  const base::json::Value* m = v.kind() == base::json::Value::Kind::kObject ? v.Find(key) : nullptr;
  return m != nullptr && m->kind() == base::json::Value::Kind::kString ? m->string_value() : "";
}

class CueWindow {
 public:
  explicit CueWindow(const WindowArgs& a)
      : args_(a),
        ctx_(base::Context::Background()),
        ctrl_(base::RealClock(), a.desktop.cue.DurationOrDefault(), a.desktop.cue.shortcut,
              [this](const std::string& id) { SendKeepAlive(id); }) {
    auto [ctx, cancel] = base::WithCancel(a.ctx);
    ctx_ = ctx;
    cancel_ = std::make_shared<base::CancelFunc>(std::move(cancel));
    if (a.receive) {
      ctrl_.UpdateReceive(0, *a.receive);
      SetActiveReceive(a.receive->phase == ReceivePhase::kReceiving ? a.receive->operation_id : "");
    }
    if (a.slot) {
      ctrl_.Update(a.slot->cue_id, a.slot->history_id, a.slot->actions, a.slot->expires_at_ms, 0);
      SetCurrent(a.slot->cue_id);
    }
  }

  base::Status Run() {
    ZUVI_ASSIGN_OR_RETURN(std::unique_ptr<gui::SdlApp> app, gui::SdlApp::Create(base::RealClock()));
    app_ = app.get();
    const std::string& mode = args_.desktop.color_mode;
    if (!mode.empty() && mode != "system") app_->SetThemeSource(mode);
    Spawn([this] { LoadPeers(); });
    app_->Post([this] { Ready(); });
    base::Status run = app_->Run();
    ReportVisible("");
    (*cancel_)();
    JoinThreads();
    win_ = nullptr;
    app_ = nullptr;
    return run;
  }

 private:
  // ---- threads ----
  void Spawn(std::function<void()> fn) {
    std::lock_guard lock(threads_mu_);
    threads_.emplace_back(std::move(fn));
  }
  void JoinThreads() {
    for (;;) {
      std::vector<std::thread> threads;
      {
        std::lock_guard lock(threads_mu_);
        threads.swap(threads_);
      }
      if (threads.empty()) return;
      for (std::thread& t : threads) t.join();
    }
  }
  void Post(std::function<void()> fn) {
    if (app_ != nullptr) app_->Post(std::move(fn));
  }
  void Redraw() {
    std::lock_guard lock(waker_mu_);
    if (waker_) waker_->Wake();
  }

  // ---- shared values ----
  void SetCurrent(std::string id) {
    std::lock_guard lock(shared_mu_);
    current_id_ = std::move(id);
  }
  std::string Current() const {
    std::lock_guard lock(shared_mu_);
    return current_id_;
  }
  void SetActiveReceive(std::string id) {
    std::lock_guard lock(shared_mu_);
    active_receive_id_ = std::move(id);
  }
  std::string ActiveReceive() const {
    std::lock_guard lock(shared_mu_);
    return active_receive_id_;
  }
  void Expired(const std::string& id) {
    std::lock_guard lock(shared_mu_);
    expired_.push_back(id);
  }
  static bool Valid(const api::CueSlot& s) { return base::RealClock().Now() < s.expires_at_ms; }

  // ---- UI thread ----
  void Ready() {
    ctrl_.SetLanguage(i18n::ResolveLanguage(args_.desktop.language, app_->preferred_languages()));
    if (ctx_.Done() || ctrl_.Advance(0).ended) {
      app_->Quit();
      return;
    }
    const int pill_w = EstimatePillWidth(ctrl_.Snapshot());
    size_ = CueWindowSize(pill_w, PillStage());
    gui::WindowOptions o = gui::FloatingPanelOptions(
        "Zuvi Cue", {static_cast<float>(size_.w), static_cast<float>(size_.h)}, Origin(pill_w));
    o.on_close = [this] {
      win_ = nullptr;
      animating_ = false;
      ReportVisible("");
      AnswerPending("");
      (*cancel_)();
      app_->Quit();
    };
    base::Result<gui::SdlWindow*> opened =
        app_->OpenWindow(std::move(o), [this](gui::Ui& ui) { View(ui); });
    if (!opened) {
      app_->Quit();
      return;
    }
    win_ = *opened;
    {
      std::lock_guard lock(waker_mu_);
      waker_ = win_->waker();
    }
    win_->SetInputRegion(std::vector<gui::RegionRect>{});
    win_->Show(false);
    animating_ = true;
    Redraw();
    Spawn([this] { FollowEvents(); });
    Spawn([this] { Loop(); });
  }

  gui::ScreenPoint Origin(int pill_w) const {
    auto [work, bounds] = PrimaryDisplay();
    return CueWindowOrigin(work, bounds, pill_w, PillStage());
  }

  void View(gui::Ui& ui) {
    desktopkit::For(app_->dark()).Apply(ui);
    PillCallbacks cb;
    cb.trigger = [this](const std::string& id, const std::string& key) {
      Post([this, id, key] { Trigger(id, key); });
    };
    cb.dismiss = [this](const std::string& id) { Post([this, id] { Dismiss(id); }); };
    cb.cancel_receive = [this](const std::string& op) { Post([this, op] { Cancel(op); }); };
    cb.hover = [this](bool h) { ctrl_.SetHovered(h, 0); };
    cb.layout = [this](const std::string& id, float x, float y, float w, float h) {
      OnLayout(id, x, y, w, h);
    };
    const PillState state = ctrl_.Snapshot();
    RenderPill(ui, cb, state);
    if (args_.on_frame) args_.on_frame(state);
  }

  void OnLayout(const std::string& id, float x, float y, float w, float h) {
    if (win_ == nullptr || acting_ || !win_->visible() || ctx_.Done()) return;
    const std::array<float, 4> b = {x, y, w, h};
    if (b != last_bounds_) {  // a NaN never equals itself
      last_bounds_ = b;
      win_->SetInputRegion(PillInputRegion(x, y, w, h));
    }
    if (!id.empty() && id == Current()) {
      ReportVisible(id);
      AnswerPending(id);
    } else if (id.empty()) {
      AnswerPending("");
    }
  }

  void ReportVisible(const std::string& id) {
    if (id == visible_id_) return;
    visible_id_ = id;
    if (args_.on_visibility) args_.on_visibility(id);
  }
  void AnswerPending(const std::string& id) {
    if (!pending_reply_) return;
    std::string v = id;
    (void)pending_reply_->TrySend(v);
    pending_reply_.reset();
  }
  void ResetInput() {
    last_bounds_ = {};
    if (win_ != nullptr) win_->SetInputRegion(std::vector<gui::RegionRect>{});
  }

  void SyncBounds(const PillState& s) {
    if (win_ == nullptr) return;
    const int pill_w = EstimatePillWidth(s);
    const WindowSize want = CueWindowSize(pill_w, PillStage());
    if (want == size_) return;
    size_ = want;
    win_->SetSize({static_cast<float>(want.w), static_cast<float>(want.h)});
    win_->SetPosition(Origin(pill_w));
  }
  void ShowAndAnimate() {
    if (win_ != nullptr && !win_->visible()) win_->Show(false);
    animating_ = true;
    Redraw();
  }

  void PresentSlot(const api::CueSlot& slot) {
    const PillState before = ctrl_.Snapshot();
    if (before.slot || !before.receive) {
      ReportVisible("");
      ctrl_.SetHovered(false, 0);
      ResetInput();
    }
    SetCurrent(slot.cue_id);
    ctrl_.Update(slot.cue_id, slot.history_id, slot.actions, slot.expires_at_ms, 0);
    SyncBounds(ctrl_.Snapshot());
    ShowAndAnimate();
  }

  void PresentReceive(const ReceiveSnapshot& s) {
    if (ctrl_.Snapshot().slot && s.phase == ReceivePhase::kReceiving) {
      ReportVisible("");
      SetCurrent("");
    }
    ctrl_.UpdateReceive(0, s);
    SetActiveReceive(s.phase == ReceivePhase::kReceiving ? s.operation_id : "");
    SyncBounds(ctrl_.Snapshot());
    ShowAndAnimate();
  }

  void ApplyRefresh(const Signal& sig, const api::CueSlot& slot) {
    if (!sig.context.Done() && Valid(slot)) {
      if (!acting_) {
        if (slot.cue_id == visible_id_) {
          std::string v = slot.cue_id;
          (void)sig.shown->TrySend(v);
          return;
        }
        AnswerPending("");
        pending_reply_ = sig.shown;
        if (slot.cue_id == Current()) {
          Redraw();
        } else {
          PresentSlot(slot);
        }
        return;
      }
      if (slot.cue_id != Current()) next_slot_ = slot;
    }
    std::string empty;
    (void)sig.shown->TrySend(empty);
  }

  void ClearCue(const std::string& id) {
    if (next_slot_ && next_slot_->cue_id == id) next_slot_.reset();
    if (!acting_ && !id.empty() && id == Current() && !ctrl_.Snapshot().receive) Quit();
  }

  void Hide() {
    animating_ = false;
    ctrl_.SetHovered(false, 0);
    ReportVisible("");
    AnswerPending("");
    ResetInput();
    if (win_ != nullptr) win_->Hide();
  }

  void Quit() {
    Hide();
    ctrl_.Close();
    if (win_ != nullptr) {
      {
        std::lock_guard lock(waker_mu_);
        waker_.reset();
      }
      app_->CloseWindow(win_);
      win_ = nullptr;
    }
    app_->Quit();
  }

  void BeginAction(const std::string& id, std::function<void()> work) {
    if (acting_ || id != visible_id_ || ctx_.Done()) return;
    acting_ = true;
    Hide();
    Spawn([this, work = std::move(work)] {
      work();
      action_done_ = true;
    });
  }
  void Trigger(const std::string& id, const std::string& key) {
    BeginAction(id, [this, id, key] {
      auto [c, cancel] = base::WithTimeout(ctx_, kTriggerMs);
      api::Reply<api::CueTriggerResponse> r =
          args_.client->TriggerCue(c, id, key, NewRequestID("cue-"));
      if (r && r->triggered && r->result) (void)quickopen::ExecuteActionOutput(r->result);
    });
  }
  void Dismiss(const std::string& id) {
    if (id.empty()) {
      Quit();
      return;
    }
    BeginAction(id, [this, id] {
      auto [c, cancel] = base::WithTimeout(ctx_, kShortCallMs);
      (void)args_.client->DismissCue(c, id);
    });
  }
  void Cancel(const std::string& op) {
    if (acting_ || ctx_.Done()) return;
    acting_ = true;
    SetActiveReceive("");
    ctrl_.ClearReceive(op);
    Hide();
    Spawn([this, op] {
      if (!op.empty()) {
        auto [c, cancel] = base::WithTimeout(ctx_, kShortCallMs);
        (void)args_.client->DiscardReceive(c, op);
      }
      action_done_ = true;
    });
  }
  void EndAction() {
    if (ctx_.Done()) return;
    acting_ = false;
    std::optional<api::CueSlot> next = std::move(next_slot_);
    next_slot_.reset();
    if (next && Valid(*next)) {
      PresentSlot(*next);
    } else {
      Quit();
    }
  }

  // ---- other threads ----
  void SendKeepAlive(const std::string& id) {
    Spawn([this, id] {
      auto [c, cancel] = base::WithTimeout(ctx_, kShortCallMs);
      api::Reply<std::optional<api::CueSlot>> r = args_.client->KeepAliveCue(c, id);
      if (r && !r.value) Expired(id);
    });
  }

  void FollowEvents() {
    while (!ctx_.Done()) {
      (void)args_.client->Events(ctx_, [this](const api::Event& e) {
        if (e.kind == "operations") {
          ops_wake_ = true;
        } else if (e.kind == "cue.cleared" && !e.info.empty()) {
          Expired(e.info);
        } else if (e.kind == "cue.updated") {
          cue_wake_ = true;
        }
      });
      if (!ctx_.SleepFor(kReconnectMs)) break;
    }
  }

  void Loop() {
    int64_t n = 0;
    auto mono = [] { return base::RealClock().MonotonicNanos() / 1'000'000; };
    int64_t last_fast = mono(), last_slow = mono();
    while (!ctx_.Done()) {
      auto [c, cancel] = base::WithTimeout(ctx_, kFastTickMs);
      base::Result<Signal> sig = args_.signals->Receive(c);
      if (sig) {
        HandleSignal(*sig);
      } else if (sig.error().Is(base::kErrClosed)) {
        break;
      }
      if (ctx_.Done()) break;
      const int64_t now = mono();
      if (now - last_fast >= kFastTickMs) {
        last_fast = now;
        Tick(++n);
      }
      if (action_done_.exchange(false)) Post([this] { EndAction(); });
      if (cue_wake_.exchange(false)) ReReadCue();
      if (now - last_slow >= kSlowTickMs) {
        last_slow = now;
        if (!ActiveReceive().empty()) ReReadReceive();
      }
      if (ops_wake_.exchange(false)) ReReadReceive();
      std::deque<std::string> expired;
      {
        std::lock_guard lock(shared_mu_);
        expired.swap(expired_);
      }
      for (const std::string& id : expired) Post([this, id] { ClearCue(id); });
    }
    Post([this] { Quit(); });
  }

  void Tick(int64_t n) {
    // Ticks act only while the pill animates; slow ones every third tick.
    if (!animating_) return;
    if (!ctrl_.NeedsFastTick() && n % 3 != 0) return;
    const AdvanceResult r = ctrl_.Advance(0);
    if (r.ended) {
      Post([this] {
        if (!acting_) Quit();
      });
      return;
    }
    if (!r.changed) return;
    const PillState s = ctrl_.Snapshot();
    if (s.IsMorphing() || (s.slot && s.slot->cue_id != Current())) {
      Post([this, s] {
        if (s.slot) SetCurrent(s.slot->cue_id);
        SyncBounds(s);
        Redraw();
      });
    } else {
      Redraw();
    }
  }

  void HandleSignal(const Signal& sig) {
    if (sig.clear) {
      Post([this, id = sig.cue_id] { ClearCue(id); });
      return;
    }
    if (sig.cue_id.empty()) ReReadReceive();
    api::Reply<std::optional<api::CueSlot>> r = args_.client->Cue(sig.context);
    if (r && r.value && (sig.cue_id.empty() || sig.cue_id == r.value->cue_id)) {
      Post([this, sig, slot = *r.value] { ApplyRefresh(sig, slot); });
      return;
    }
    std::string empty;
    (void)sig.shown->TrySend(empty);
  }

  void ReReadCue() {
    auto [c, cancel] = base::WithTimeout(ctx_, kReadMs);
    api::Reply<std::optional<api::CueSlot>> r = args_.client->Cue(c);
    if (!r || !r.value) return;
    Post([this, slot = *r.value] {
      if (!acting_ && !ctx_.Done() && Valid(slot) && slot.cue_id != visible_id_) PresentSlot(slot);
    });
  }

  void ReReadReceive() {
    const std::string tracked = ActiveReceive();
    auto [c, cancel] = base::WithTimeout(ctx_, kReadMs);
    api::Reply<std::vector<base::json::Value>> ops = args_.client->Operations(c, false, "");
    if (!ops) return;
    const base::json::Value* chosen = nullptr;
    for (const base::json::Value& op : *ops) {
      const base::json::Value* rec = op.Find("receive");
      if (!tracked.empty() && StringAt(op, "id") == tracked && StringAt(op, "kind") == "receive" &&
          rec != nullptr && rec->kind() == base::json::Value::Kind::kObject) {
        chosen = &op;
        break;
      }
    }
    if (chosen == nullptr) {
      for (const base::json::Value& op : *ops) {
        if (IsLargeReceive(op)) {
          chosen = &op;
          break;
        }
      }
    }
    if (chosen == nullptr) {
      if (!tracked.empty()) {
        SetActiveReceive("");
        cue_wake_ = true;
      }
      return;
    }
    const base::json::Value& rec = *chosen->Find("receive");
    const std::string id = StringAt(*chosen, "id");
    if (StringAt(rec, "state") == "discarded") {
      SetActiveReceive("");
      Post([this, id] {
        ctrl_.ClearReceive(id);
        if (!ctrl_.Snapshot().slot && !acting_) Quit();
      });
      return;
    }
    std::optional<ReceiveSnapshot> s =
        ReceiveSnapshotFromOperation(PeerName(StringAt(rec, "peer_id")), *chosen);
    if (!s) return;
    if (s->phase == ReceivePhase::kCommitted) cue_wake_ = true;
    Post([this, snap = *s] {
      if (!acting_ && !ctx_.Done()) PresentReceive(snap);
    });
  }

  void LoadPeers() {
    auto [c, cancel] = base::WithTimeout(ctx_, kReadMs);
    api::Reply<api::Status> st = args_.client->Status(c);
    if (!st) return;
    std::map<std::string, std::string> names;
    for (const api::PeerStatus& p : st->peers) {
      const std::string& n =
          !p.name.empty() ? p.name : (!p.user_name.empty() ? p.user_name : p.reported_name);
      if (!n.empty()) names[p.id] = n;
    }
    std::unique_lock lock(peer_mu_);
    peer_names_ = std::move(names);
  }
  std::string LookupPeer(const std::string& id) {
    std::shared_lock lock(peer_mu_);
    auto it = peer_names_.find(id);
    return it == peer_names_.end() ? std::string() : it->second;
  }
  std::string PeerName(const std::string& id) {
    std::string name = LookupPeer(id);
    if (!name.empty()) return name;
    LoadPeers();
    return LookupPeer(id);
  }

  WindowArgs args_;
  base::Context ctx_;
  Controller ctrl_;
  std::shared_ptr<base::CancelFunc> cancel_;
  gui::SdlApp* app_ = nullptr;

  // UI thread only.
  gui::SdlWindow* win_ = nullptr;
  bool acting_ = false;
  std::optional<api::CueSlot> next_slot_;
  std::shared_ptr<base::Chan<std::string>> pending_reply_;
  std::array<float, 4> last_bounds_{};
  WindowSize size_;
  std::string visible_id_;

  std::atomic<bool> animating_{false};
  std::atomic<bool> action_done_{false}, ops_wake_{false}, cue_wake_{false};
  mutable std::mutex shared_mu_;
  std::string current_id_;           // guarded by shared_mu_
  std::string active_receive_id_;    // guarded by shared_mu_
  std::deque<std::string> expired_;  // guarded by shared_mu_
  std::mutex waker_mu_;
  std::shared_ptr<gui::WakeHandle> waker_;  // guarded by waker_mu_
  std::shared_mutex peer_mu_;
  std::map<std::string, std::string> peer_names_;  // guarded by peer_mu_
  std::mutex threads_mu_;
  std::vector<std::thread> threads_;  // guarded by threads_mu_
};

}  // namespace

base::Status RunWindow(const WindowArgs& args) {
  CueWindow w(args);
  return w.Run();
}

}  // namespace zuvi::cue
