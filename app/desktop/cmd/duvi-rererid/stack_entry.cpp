#include "app/desktop/cmd/duvi-rererid/stack_entry.h"

#include "app/desktop/cmd/duvi-rererid/cue_entry.h"
#include "app/desktop/internal/cue/role_state.h"
#include "app/desktop/internal/desktopprocess/desktopprocess.h"
#include "app/desktop/internal/stackui/role.h"
#include "app/desktop/internal/stackui/window.h"
#include "internal/localapi/localapi.h"
#include "internal/localpaths/localpaths.h"
#include "platform/term_signals.h"

namespace zuvi::desktopcli {

namespace {

stackui::HelperCall HelperOf(std::string dir) {
  return [dir = std::move(dir)](const base::Context& ctx, std::string_view command,
                                std::string* reply) {
    return desktopprocess::Call(ctx, dir, "helper", command, std::nullopt, reply);
  };
}

base::Status RunStackRoleWithPaths(const std::string& dir, const std::string& socket,
                                   config::Manager& manager) {
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  base::Result<platform::StopWatch> stop_watch = platform::WatchTermination([c = cancel] { c(); });
  api::Client client(socket);
  stackui::RoleDeps deps;
  deps.call = HelperOf(dir);
  deps.acquire = [&dir](const base::Context& c, desktopprocess::Handler handler) {
    return desktopprocess::Acquire(c, dir, "stack", std::move(handler));
  };
  deps.start_perf = [&client](const base::Context& c) {
    return cue::StartOnDemandPerfRegistration(c, client, "stack");
  };
  deps.run_window = [&manager](const base::Context& c, std::shared_ptr<stackui::Signals> signals,
                               const stackui::Actions& actions,
                               const stackhelper::Snapshot& initial) {
    stackui::WindowArgs a;
    a.ctx = c;
    a.signals = std::move(signals);
    a.actions = actions;
    a.desktop = manager.Current().desktop;
    a.initial = initial;
    return stackui::RunWindow(a);
  };
  base::Status ran = stackui::RunStackRole(ctx, deps);
  if (stop_watch) (*stop_watch)();
  return ran;
}

}  // namespace

base::Status RunStackRole(config::Manager& manager, const std::string& dir) {
  ZUVI_ASSIGN_OR_RETURN(std::string socket, localpaths::Socket());
  return RunStackRoleWithPaths(dir, socket, manager);
}

base::Status RunStackEntry() {
  ZUVI_ASSIGN_OR_RETURN(auto paths, ResolveRunningCueService());
  const auto& [dir, socket] = paths;
  return stackui::RunStackEntry(base::Context::Background(), HelperOf(dir), [&]() -> base::Status {
    // Nothing of the configuration's own reports belongs on this command line.
    ZUVI_ASSIGN_OR_RETURN(std::unique_ptr<config::Manager> manager,
                          config::Manager::Open(dir + "/config.toml", [](const std::string&) {}));
    return RunStackRoleWithPaths(dir, socket, *manager);
  });
}

}  // namespace zuvi::desktopcli
