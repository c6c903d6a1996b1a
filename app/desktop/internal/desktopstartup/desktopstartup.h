// Timing a desktop start from the user's launch until the main window shows its history, as one
// attempt of the start-up journal (product "desktop"). The attempt lives in the helper role,
// which owns the tray and launches the gui role; the gui role reports back through
// "startup-update" with the attempt's token, which reaches it in ZUVI_DESKTOP_STARTUP_TOKEN.
// Nothing here does anything unless telemetry and its metrics are both on.
//
//   desktopstartup::Tracker t({.state_dir = dir, .version = v});
//   auto a = t.Begin(elapsed_ns, cfg);          // null: untracked
//   a->ServiceReady(/*reused=*/false);
//   t.Update(R"({"token":"...","result":"ready"})");   // from the gui role
//
//   // In the gui role:
//   auto c = desktopstartup::StartClient(ctx, kind, send);   // reads and removes the token
//   c->Send("history", "");  ...  c->Send("", "ready");
//
// Every step is best effort: a journal that declines, an update that does not decode or names no
// current attempt, an update that cannot be delivered, all are ignored and the start goes on.
//
// Thread safety: Tracker and Attempt methods may be called from any thread; the tracker's lock is
// held only for its own step (and while an ending function runs). Client::Send and Failed never
// wait.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/sync.h"
#include "internal/localconfig/model.h"
#include "internal/observability/startup_attempt.h"

namespace zuvi::desktopstartup {

inline constexpr const char* kTokenEnv = "ZUVI_DESKTOP_STARTUP_TOKEN";
inline constexpr int64_t kMaxElapsedNs = 60'000'000'000;
inline const base::ErrorKind kErrStartupFailed{"desktop startup failed"};

// 26 characters of the Base32 alphabet (A-Z, 2-7) from a secure random source: 130 bits.
std::string NewToken();

// The profile's setup flow, as the kind of a start sees it.
struct SetupFlow {
  bool migration_pending = false;
  bool setup_required = false;
  std::string source;  // the setup state's chosen source
};
// "migration", "setup" or "normal".
std::string KindOf(const SetupFlow& flow);

// Whether config.toml in state_dir, read afresh on every call, has telemetry and its metrics on;
// a file that cannot be read or parsed answers no.
std::function<bool()> Permission(const std::string& state_dir);
bool TimingAllowed(const config::Config& cfg);

class Attempt {
 public:
  Attempt(std::string token, std::shared_ptr<observability::StartupAttempt> journal)
      : token_(std::move(token)), journal_(std::move(journal)) {}
  const std::string& token() const { return token_; }
  observability::StartupAttempt& journal() { return *journal_; }
  const std::shared_ptr<observability::StartupAttempt>& journal_ptr() const { return journal_; }
  // The first report only: the service was found running (reused) or had to be started (cold).
  void ServiceReady(bool reused);
  bool service_seen() const { return service_seen_.load(); }
  // Set when the attempt has ended.
  base::Event& done() { return done_; }

 private:
  const std::string token_;
  std::shared_ptr<observability::StartupAttempt> journal_;
  std::atomic<bool> service_seen_{false};
  base::Event done_;
};

struct TrackerOptions {
  std::string state_dir;
  std::string version;
  base::Clock* clock = nullptr;  // absent: the real clock; must outlive the journal writers
};

class Tracker {
 public:
  explicit Tracker(TrackerOptions options);
  // Waits up to 2 s for the journal writers of ended attempts to finish, so that none outlives
  // the tracker's clock or the process's static data.
  ~Tracker();
  Tracker(const Tracker&) = delete;
  Tracker& operator=(const Tracker&) = delete;

  // A new attempt for a start launched elapsed_ns ago, with stage "tray" begun; none when the
  // elapsed time is not in (0, 60 s], timing is not allowed by cfg, an attempt is current already
  // or the journal declines.
  std::shared_ptr<Attempt> Begin(int64_t elapsed_ns, const config::Config& cfg);
  // The current attempt when its token is token.
  std::shared_ptr<Attempt> Current(const std::string& token);
  // The current attempt, whatever its token (the helper's own steps report into it).
  std::shared_ptr<Attempt> Current();
  // Runs end (under the tracker's lock) and clears the attempt, only while a is the current one.
  void End(const std::shared_ptr<Attempt>& a,
           const std::function<void(observability::StartupAttempt&)>& end);
  // A "startup-update" payload from the gui role.
  void Update(const std::string& payload);
  // Until the gui process exits (exited is set: the attempt is interrupted), ctx ends or the
  // attempt ends.
  void Watch(const base::Context& ctx, const std::shared_ptr<Attempt>& a, base::Event& exited);

 private:
  TrackerOptions options_;
  std::mutex mu_;
  std::shared_ptr<Attempt> current_;  // guarded by mu_
  // Journals of ended attempts whose writers may still be running; guarded by mu_.
  std::vector<std::shared_ptr<observability::StartupAttempt>> ended_;
};

// Records a failed start of the helper role by the launcher as an attempt of its own, then waits
// up to 100 ms for the journal to keep it. Returns the attempt (null when none was begun) for a
// caller that must wait longer.
std::shared_ptr<observability::StartupAttempt> RecordTrayLaunchFailure(
    const std::string& state_dir, const std::string& version, const SetupFlow& flow,
    int64_t elapsed_ns, const base::Error& err, base::Clock& clock = base::RealClock());

// The gui role's side.
struct Update {
  std::string token, stage, result, kind;
};
std::string UpdateJson(const Update& u);

class Client {
 public:
  // send delivers one "startup-update" payload to the helper role within ctx.
  using Sender = std::function<void(const base::Context& ctx, const std::string& payload)>;
  ~Client();
  // Queues {stage, result} without waiting; dropped when the queue is full.
  void Send(const std::string& stage, const std::string& result);
  // Queues result "timeout" for a deadline error, "failed" for any other error but a cancellation.
  void Failed(const base::Error& err);
  const std::string& token() const { return token_; }

 private:
  friend std::unique_ptr<Client> StartClient(const base::Context&, const std::string&, Sender);
  Client(std::string token, Sender send) : token_(std::move(token)), send_(std::move(send)) {}
  bool Queue(Update u);
  void Run(base::Context ctx);

  const std::string token_;
  Sender send_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Update> queue_;  // guarded by mu_; room for 3
  bool stop_ = false;         // guarded by mu_
  base::CancelFunc cancel_;
  std::thread task_;
};

// Reads ZUVI_DESKTOP_STARTUP_TOKEN and removes it from the environment in every case; none when
// it was empty. A kind other than "normal" is queued first.
std::unique_ptr<Client> StartClient(const base::Context& ctx, const std::string& kind,
                                    Client::Sender send);

}  // namespace zuvi::desktopstartup
