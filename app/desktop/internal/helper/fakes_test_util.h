// In-memory stand-ins for what the helper's runtime reaches outside its process: a service that
// can be owned, killed or run by someone else, view roles that answer like the real ones, and a
// setup state.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/desktop/internal/helper/runtime.h"
#include "base/context.h"

namespace zuvi::helper::testing {

// A background context that ends after ms.
inline base::Context Within(int64_t ms) {
  return base::WithTimeout(base::Context::Background(), ms).first;
}

struct ServiceState {
  std::mutex mu;
  bool running = false;       // something answers on the socket
  bool owned_exited = false;  // the owned process has exited
  bool independent = false;   // the answering service is not ours
  std::string directory;      // what the service reports
  int64_t pid = 4242;
  int acquires = 0;
  int stops = 0;
  int detaches = 0;
  int enables = 0;
  bool standalone = false;  // acquire reuses a standalone service
  std::optional<base::Error> acquire_error;
  std::optional<base::Error> enable_error;
  std::vector<WhileInUse>
      in_use;  // what each acquisition was asked to do while the profile is held
};

class FakeService : public OwnedService {
 public:
  explicit FakeService(std::shared_ptr<ServiceState> s) : s_(std::move(s)) {}
  bool Exited() const override {
    std::lock_guard lock(s_->mu);
    return s_->owned_exited;
  }
  int64_t Pid() const override { return s_->pid; }
  base::Status Stop() override {
    std::lock_guard lock(s_->mu);
    ++s_->stops;
    s_->running = false;
    return {};
  }
  base::Status StopOnExit(const base::Context&) override { return Stop(); }
  base::Status Detach(const base::Context&) override {
    std::lock_guard lock(s_->mu);
    ++s_->detaches;
    return {};
  }

 private:
  std::shared_ptr<ServiceState> s_;
};

inline ServiceOps FakeServiceOps(std::shared_ptr<ServiceState> s) {
  ServiceOps ops;
  ops.acquire = [s](const base::Context&, const AdmissionCheck&,
                    const std::function<void(bool)>& on_ready,
                    WhileInUse in_use) -> base::Result<std::unique_ptr<OwnedService>> {
    bool reused = false;
    {
      std::lock_guard lock(s->mu);
      ++s->acquires;
      s->in_use.push_back(in_use);
      if (s->acquire_error) return base::Err(*s->acquire_error);
      reused = s->running;
      s->running = true;
      s->owned_exited = false;
    }
    if (on_ready) on_ready(reused);
    if (s->standalone) return std::unique_ptr<OwnedService>();
    return std::unique_ptr<OwnedService>(std::make_unique<FakeService>(s));
  };
  ops.inspect = [s](const base::Context&) -> base::Result<api::Instance> {
    std::lock_guard lock(s->mu);
    if (!s->running) return base::Err(api::kErrServiceNotRunning);
    api::Instance inst;
    inst.pid = s->pid;
    inst.directory = s->directory;
    inst.mode = s->independent || s->standalone ? "standalone" : "desktop";
    return inst;
  };
  ops.enable_clipboard = [s](const base::Context&) -> base::Status {
    std::lock_guard lock(s->mu);
    ++s->enables;
    if (s->enable_error) return base::Err(*s->enable_error);
    return {};
  };
  return ops;
}

struct RoleState {
  bool running = false;
  int64_t pid = 0;
  bool visible = false;
  bool keeps_answering = false;  // accepts quit but stays
  bool previous_build = false;
};

struct CallRecord {
  std::string role;
  std::string command;
  std::string payload;
};

// The view roles (and the helper itself as a probe target).
struct Roles {
  std::mutex mu;
  std::map<std::string, RoleState> roles;
  std::vector<CallRecord> calls;
  std::vector<std::string> launches;
  int64_t next_pid = 1000;
  std::function<void(std::string_view role)> on_launch;  // runs before a launch (may block)
  std::vector<std::vector<std::string>> launch_envs;     // the extra environment of each launch
  std::string activate_reply;                            // what "activate" answers
  std::map<std::string, std::string> refusing;           // role: the error its calls end with

  std::vector<std::string> Commands(std::string_view role) {
    std::lock_guard lock(mu);
    std::vector<std::string> out;
    for (const CallRecord& c : calls) {
      if (c.role == role) out.push_back(c.command);
    }
    return out;
  }
};

inline RoleOps FakeRoleOps(std::shared_ptr<Roles> r) {
  RoleOps ops;
  ops.call = [r](const base::Context&, std::string_view role, std::string_view command,
                 std::optional<std::string_view> payload, std::string* result) -> base::Status {
    std::lock_guard lock(r->mu);
    r->calls.push_back(
        {std::string(role), std::string(command), std::string(payload.value_or("null"))});
    if (auto refused = r->refusing.find(std::string(role)); refused != r->refusing.end()) {
      return base::Err(refused->second);
    }
    RoleState& s = r->roles[std::string(role)];
    if (!s.running) return base::Err(base::Wrap(desktopprocess::kErrUnavailable, "dial"));
    if (s.previous_build) return base::Err(desktopprocess::kErrPreviousBuild);
    if (command == "quit") {
      if (!s.keeps_answering) s.running = false;
      return {};
    }
    if (command == "activate" && result != nullptr) *result = r->activate_reply;
    if (command == "status" && result != nullptr) {
      RoleStatus st;
      st.visible = s.visible;
      *result = base::json::Marshal(st).value();
    }
    return {};
  };
  ops.probe = [r](const base::Context&,
                  std::string_view role) -> base::Result<desktopprocess::Info> {
    std::lock_guard lock(r->mu);
    RoleState& s = r->roles[std::string(role)];
    if (!s.running) return base::Err(desktopprocess::kErrUnavailable);
    if (s.previous_build) return base::Err(desktopprocess::kErrPreviousBuild);
    desktopprocess::Info info;
    info.role = std::string(role);
    info.pid = s.pid;
    return info;
  };
  ops.launch = [r](const base::Context&, std::string_view role, const std::vector<std::string>& env,
                   const std::vector<std::string>&) -> base::Result<desktopprocess::Launched> {
    if (r->on_launch) r->on_launch(role);
    std::lock_guard lock(r->mu);
    r->launch_envs.push_back(env);
    RoleState& s = r->roles[std::string(role)];
    if (s.previous_build) return base::Err(desktopprocess::kErrPreviousBuild);
    desktopprocess::Launched l;
    if (!s.running) {
      s.running = true;
      s.pid = r->next_pid++;
      r->launches.emplace_back(role);
      l.exit = std::make_shared<desktopprocess::ExitSignal>();
    }
    l.info.role = std::string(role);
    l.info.pid = s.pid;
    return l;
  };
  ops.retire = [r](const base::Context&, std::string_view role) -> base::Result<bool> {
    std::lock_guard lock(r->mu);
    RoleState& s = r->roles[std::string(role)];
    if (!s.previous_build) return false;
    s = RoleState{};
    return true;
  };
  return ops;
}

struct Setup {
  std::atomic<bool> required{false};
  std::atomic<bool> migration_fails{false};
  std::atomic<int> completes{0};
  std::atomic<int> skipped{0};
};

inline SetupOps FakeSetupOps(std::shared_ptr<Setup> s) {
  SetupOps ops;
  ops.required = [s](const std::string&) -> base::Result<bool> { return s->required.load(); };
  ops.kind = [s](const std::string&) -> base::Result<std::string> {
    return std::string(s->required ? "setup" : "normal");
  };
  ops.admission = [s](const std::string&) -> base::Status {
    if (s->required) return base::Err("setup pending");
    return {};
  };
  ops.complete = [s](const base::Context&, const std::string&, bool skip) -> base::Status {
    ++s->completes;
    if (skip) ++s->skipped;
    s->required = false;
    return {};
  };
  ops.begin_migration = [s](const base::Context&, const std::string&) -> base::Status {
    if (s->migration_fails) return base::Err("migration refused");
    return {};
  };
  return ops;
}

// A runtime over the fakes, for one test.
struct World {
  std::shared_ptr<ServiceState> service = std::make_shared<ServiceState>();
  std::shared_ptr<Roles> roles = std::make_shared<Roles>();
  std::shared_ptr<Setup> setup = std::make_shared<Setup>();
  base::Context root = base::Context::Background();
  base::CancelFunc cancel;
  std::unique_ptr<TrayRuntime> rt;

  // The lines the runtime logged, guarded by log_mu.
  std::mutex log_mu;
  std::vector<std::string> log;

  // clock: the root context's (the real one when null).
  explicit World(bool setup_required = false, int64_t supervise_ms = 2'000,
                 config::Manager* settings = nullptr, std::string dir = "/profile",
                 std::string version = "", SetupOps setup_ops = {}, base::Clock* clock = nullptr) {
    setup->required = setup_required;
    service->directory = dir;
    auto [ctx, c] = base::WithCancel(clock != nullptr ? base::Context::Background(*clock)
                                                      : base::Context::Background());
    root = ctx;
    cancel = c;
    Deps d;
    d.dir = dir;
    d.socket = dir + "/zuvi.sock";
    d.service = FakeServiceOps(service);
    d.roles = FakeRoleOps(roles);
    d.setup = setup_ops.required ? std::move(setup_ops) : FakeSetupOps(setup);
    d.self_pid = 77;
    d.supervise_ms = supervise_ms;
    d.log = [this](std::string_view line) {
      std::lock_guard lock(log_mu);
      log.emplace_back(line);
    };
    if (!version.empty()) d.version = version;
    rt = TrayRuntime::Create(root, cancel, settings, std::move(d)).value();
  }
  ~World() {
    cancel();
    rt.reset();
  }
};

}  // namespace zuvi::helper::testing
