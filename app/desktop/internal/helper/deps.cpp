#include "app/desktop/internal/helper/deps.h"

#include <string>
#include <utility>

#include "app/desktop/internal/lifecycle/lifecycle.h"

namespace zuvi::helper {

namespace {

class LifecycleService : public OwnedService {
 public:
  explicit LifecycleService(std::unique_ptr<lifecycle::Process> proc) : proc_(std::move(proc)) {}
  bool Exited() const override { return proc_->exited(); }
  int64_t Pid() const override { return proc_->pid(); }
  base::Status Stop() override { return proc_->Stop(); }
  base::Status StopOnExit(const base::Context& ctx) override { return proc_->StopOnExit(ctx); }
  base::Status Detach(const base::Context& ctx) override { return proc_->Detach(ctx); }

 private:
  std::unique_ptr<lifecycle::Process> proc_;
};

}  // namespace

ServiceOps RealServiceOps(std::string dir, std::string socket, std::string executable,
                          std::function<void(std::string_view line)> log) {
  auto client = std::make_shared<api::Client>(socket);
  ServiceOps ops;
  ops.acquire = [dir, socket, executable, log](
                    const base::Context& ctx, const AdmissionCheck& admit,
                    const std::function<void(bool)>& on_ready,
                    WhileInUse in_use) -> base::Result<std::unique_ptr<OwnedService>> {
    auto [acquire_ctx, give_up] = base::WithCancel(ctx);
    std::optional<base::Error> refused;  // the start that found the profile in use, given up on
    const lifecycle::RetryCallback retried = [&](const base::Error& cause, int64_t retry_ms) {
      if (in_use == WhileInUse::kGiveUp) {
        refused = cause;
        give_up();
        return;
      }
      if (log) {
        log("helper: the service did not start (tried again in " + std::to_string(retry_ms) +
            " ms): " + cause.message());
      }
    };
    base::Result<std::unique_ptr<lifecycle::Process>> acquired =
        lifecycle::AcquireService(acquire_ctx, dir, socket, executable, admit, on_ready, retried);
    if (!acquired && refused) return base::Err(*std::move(refused));
    if (!acquired) return base::Err(std::move(acquired).error());
    std::unique_ptr<lifecycle::Process> proc = std::move(*acquired);
    if (!proc) return std::unique_ptr<OwnedService>();
    return std::unique_ptr<OwnedService>(std::make_unique<LifecycleService>(std::move(proc)));
  };
  ops.inspect = [client](const base::Context& ctx) -> base::Result<api::Instance> {
    api::Reply<api::Instance> inst = client->Service(ctx);
    if (!inst) return base::Err(inst.error());
    return std::move(inst.value);
  };
  ops.enable_clipboard = [client](const base::Context& ctx) {
    return client->EnableDesktopClipboard(ctx);
  };
  return ops;
}

RoleOps RealRoleOps(std::string dir, std::string socket) {
  RoleOps ops;
  ops.call = [dir](const base::Context& ctx, std::string_view role, std::string_view command,
                   std::optional<std::string_view> payload, std::string* result) {
    return desktopprocess::Call(ctx, dir, role, command, payload, result);
  };
  ops.probe = [dir](const base::Context& ctx, std::string_view role) {
    return desktopprocess::Probe(ctx, dir, role);
  };
  ops.launch = [dir, socket](const base::Context& ctx, std::string_view role,
                             const std::vector<std::string>& env,
                             const std::vector<std::string>& args) {
    std::vector<std::string> all = desktopprocess::ProcessEnvironment();
    all.insert(all.end(), env.begin(), env.end());
    return desktopprocess::LaunchEnvWithExit(ctx, dir, socket, role, std::move(all), args);
  };
  ops.retire = [dir](const base::Context& ctx, std::string_view role) {
    return desktopprocess::RetireStale(ctx, dir, role);
  };
  return ops;
}

SetupOps NoSetupFlow() {
  SetupOps ops;
  ops.required = [](const std::string&) -> base::Result<bool> { return false; };
  ops.kind = [](const std::string&) -> base::Result<std::string> { return std::string("normal"); };
  ops.admission = [](const std::string&) -> base::Status { return {}; };
  ops.complete = [](const base::Context&, const std::string&, bool) -> base::Status { return {}; };
  ops.begin_migration = [](const base::Context&, const std::string&) -> base::Status {
    return base::Err("desktop migration is not available in this build");
  };
  return ops;
}

}  // namespace zuvi::helper
