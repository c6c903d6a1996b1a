#include "app/desktop/internal/desktopstartup/desktopstartup.h"

#include <cstdlib>

#include "base/fs.h"
#include "base/json.h"
#include "base/random.h"
#include "internal/localconfig/parse.h"
#include "platform/proc_control.h"

namespace zuvi::desktopstartup {

namespace {

constexpr int64_t kNsPerMs = 1'000'000;
constexpr size_t kMaxConfigBytes = 4 << 20;
constexpr size_t kClientQueue = 3;
constexpr int64_t kSendLimitMs = 1'000;

std::string Field(const base::json::Value& v, std::string_view key) {
  const base::json::Value* f = v.Find(key);
  if (f == nullptr || f->kind() != base::json::Value::Kind::kString) return "";
  return f->string_value();
}

}  // namespace

std::string NewToken() {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  std::vector<uint8_t> bytes = base::RandomBytes(26);
  std::string out;
  // Each character takes 5 bits of its own byte: 26 x 5 = 130 bits.
  for (uint8_t b : bytes) out.push_back(kAlphabet[b & 31]);
  return out;
}

std::string KindOf(const SetupFlow& flow) {
  if (flow.migration_pending || (flow.setup_required && !flow.source.empty())) return "migration";
  if (flow.setup_required) return "setup";
  return "normal";
}

bool TimingAllowed(const config::Config& cfg) {
  return cfg.telemetry.enabled && cfg.telemetry.metrics.enabled;
}

std::function<bool()> Permission(const std::string& state_dir) {
  return [path = state_dir + "/config.toml"] {
    base::Result<std::string> text = base::ReadFile(path, kMaxConfigBytes);
    if (!text) return false;
    base::Result<config::ParseResult> parsed = config::ParseWithMeta(*text);
    return parsed && TimingAllowed(parsed->config);
  };
}

void Attempt::ServiceReady(bool reused) {
  if (service_seen_.exchange(true)) return;
  journal_->Service(reused ? "reused" : "cold");
}

Tracker::Tracker(TrackerOptions options) : options_(std::move(options)) {}

Tracker::~Tracker() {
  auto [c, cancel] = base::WithTimeout(base::Context::Background(), 2'000);
  std::lock_guard lock(mu_);
  for (const auto& journal : ended_) {
    if (!journal->WaitDone(c)) break;
  }
}

std::shared_ptr<Attempt> Tracker::Begin(int64_t elapsed_ns, const config::Config& cfg) {
  if (elapsed_ns <= 0 || elapsed_ns > kMaxElapsedNs) return nullptr;
  if (!TimingAllowed(cfg)) return nullptr;
  std::lock_guard lock(mu_);
  if (current_) return nullptr;
  base::Clock& clock = options_.clock != nullptr ? *options_.clock : base::RealClock();
  std::shared_ptr<observability::StartupAttempt> journal =
      observability::BeginStartup(options_.state_dir, "desktop", options_.version,
                                  elapsed_ns / kNsPerMs, Permission(options_.state_dir), clock);
  if (!journal) return nullptr;
  journal->Phase("tray");
  current_ = std::make_shared<Attempt>(NewToken(), std::move(journal));
  return current_;
}

std::shared_ptr<Attempt> Tracker::Current(const std::string& token) {
  std::lock_guard lock(mu_);
  if (current_ && !token.empty() && current_->token() == token) return current_;
  return nullptr;
}

std::shared_ptr<Attempt> Tracker::Current() {
  std::lock_guard lock(mu_);
  return current_;
}

void Tracker::End(const std::shared_ptr<Attempt>& a,
                  const std::function<void(observability::StartupAttempt&)>& end) {
  std::lock_guard lock(mu_);
  if (!a || current_ != a) return;
  if (end) end(a->journal());
  a->done().Set();
  // Writers that have finished already are forgotten: an ended context makes WaitDone a check.
  auto [now, stop] = base::WithCancel(base::Context::Background());
  stop();
  std::erase_if(ended_, [&now](const auto& j) { return j->WaitDone(now); });
  ended_.push_back(a->journal_ptr());
  current_.reset();
}

void Tracker::Update(const std::string& payload) {
  base::Result<base::json::Value> v = base::json::Parse(payload);
  if (!v || v->kind() != base::json::Value::Kind::kObject) return;
  std::shared_ptr<Attempt> a = Current(Field(*v, "token"));
  if (!a) return;
  const std::string kind = Field(*v, "kind");
  if (kind == "setup" || kind == "migration") a->journal().Kind(kind);
  if (Field(*v, "stage") == "history") a->journal().Phase("history");
  const std::string result = Field(*v, "result");
  if (result == "ready") {
    End(a, [](observability::StartupAttempt& j) { j.Finish(nullptr); });
  } else if (result == "failed") {
    const base::Error err(kErrStartupFailed);
    End(a, [&](observability::StartupAttempt& j) { j.Finish(&err); });
  } else if (result == "timeout") {
    const base::Error err(base::kDeadlineExceeded);
    End(a, [&](observability::StartupAttempt& j) { j.Finish(&err); });
  }
}

void Tracker::Watch(const base::Context& ctx, const std::shared_ptr<Attempt>& a,
                    base::Event& exited) {
  if (!a) return;
  // Whichever comes first: the process's exit, the attempt's end, or ctx.
  auto [c, cancel] = base::WithCancel(ctx);
  std::thread done_watch([&, c = c, cancel = cancel] {
    (void)a->done().Wait(c);
    cancel();
  });
  const bool gone = exited.Wait(c).has_value();
  cancel();
  done_watch.join();
  if (gone && !a->done().IsSet() && !ctx.Done()) End(a, [](auto& j) { j.Interrupt(); });
}

std::shared_ptr<observability::StartupAttempt> RecordTrayLaunchFailure(
    const std::string& state_dir, const std::string& version, const SetupFlow& flow,
    int64_t elapsed_ns, const base::Error& err, base::Clock& clock) {
  std::shared_ptr<observability::StartupAttempt> a = observability::BeginStartup(
      state_dir, "desktop", version, elapsed_ns / kNsPerMs, Permission(state_dir), clock);
  if (!a) return nullptr;
  a->Phase("tray");
  a->Kind(KindOf(flow));
  a->Finish(&err);
  auto [c, done] = base::WithTimeout(base::Context::Background(), 100);
  (void)a->WaitDone(c);
  return a;
}

std::string UpdateJson(const Update& u) {
  using base::json::Value;
  std::vector<Value::Member> m;
  m.push_back({"token", Value::String(u.token)});
  if (!u.stage.empty()) m.push_back({"stage", Value::String(u.stage)});
  if (!u.result.empty()) m.push_back({"result", Value::String(u.result)});
  if (!u.kind.empty()) m.push_back({"kind", Value::String(u.kind)});
  return Value::Object(std::move(m)).ToJson();
}

std::unique_ptr<Client> StartClient(const base::Context& ctx, const std::string& kind,
                                    Client::Sender send) {
  const char* raw = std::getenv(kTokenEnv);
  std::string token = raw != nullptr ? raw : "";
  (void)platform::UnsetEnv(kTokenEnv);
  if (token.empty()) return nullptr;
  std::unique_ptr<Client> c(new Client(std::move(token), std::move(send)));
  if (kind != "normal") (void)c->Queue({c->token_, "", "", kind});
  auto [run_ctx, cancel] = base::WithCancel(ctx);
  c->cancel_ = cancel;
  c->task_ = std::thread([p = c.get(), run_ctx = run_ctx] { p->Run(run_ctx); });
  return c;
}

Client::~Client() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
    cv_.notify_all();
  }
  cancel_();
  if (task_.joinable()) task_.join();
}

bool Client::Queue(Update u) {
  std::lock_guard lock(mu_);
  if (queue_.size() >= kClientQueue) return false;
  queue_.push_back(std::move(u));
  cv_.notify_all();
  return true;
}

void Client::Send(const std::string& stage, const std::string& result) {
  (void)Queue({token_, stage, result, ""});
}

void Client::Failed(const base::Error& err) {
  if (err.Is(base::kCanceled)) return;
  (void)Queue({token_, "", err.Is(base::kDeadlineExceeded) ? "timeout" : "failed", ""});
}

void Client::Run(base::Context ctx) {
  for (;;) {
    Update u;
    {
      std::unique_lock lock(mu_);
      if (!ctx.Wait(lock, cv_, [&] { return stop_ || !queue_.empty(); })) return;
      if (stop_ && queue_.empty()) return;
      u = std::move(queue_.front());
      queue_.pop_front();
    }
    auto [c, done] = base::WithTimeout(ctx, kSendLimitMs);
    if (send_) send_(c, UpdateJson(u));
    if (!u.result.empty()) return;
  }
}

}  // namespace zuvi::desktopstartup
