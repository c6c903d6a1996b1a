#include "app/desktop/cmd/duvi-rererid/cue_entry.h"

#include <filesystem>
#include <thread>

#include "app/desktop/internal/cue/request_id.h"
#include "app/desktop/internal/cue/role_commands.h"
#include "app/desktop/internal/cue/role_state.h"
#include "app/desktop/internal/cue/window.h"
#include "app/desktop/internal/desktopprocess/desktopprocess.h"
#include "base/fs.h"
#include "internal/localapi/localapi.h"
#include "internal/localpaths/localpaths.h"
#include "internal/quickopen/quickopen.h"
#include "platform/paths.h"
#include "platform/term_signals.h"

namespace zuvi::desktopcli {

namespace {

constexpr int64_t kCueServiceMs = 1'000;
constexpr int64_t kCueTriggerMs = 15'000;
constexpr int64_t kCueInitialMs = 2'000;
constexpr int64_t kCueRefreshMs = 2'000;
constexpr int64_t kCueNotifyMs = 250;

std::function<void(const cue::PillState&)> g_frame_observer;  // set before any role runs

// The path with its links resolved (kept as given when that fails), cleaned.
std::string CueFinalPath(const std::string& path) {
  return localpaths::CleanPath(localpaths::EvalSymlinks(path).value_or(path));
}

}  // namespace

base::Result<std::pair<std::string, std::string>> ResolveRunningCueService() {
  ZUVI_ASSIGN_OR_RETURN(std::string dir, localpaths::ResolveDir());
  base::Result<base::FileInfo> info = base::Stat(dir);
  if (!info) {
    if (info.error().Is(base::kErrNotExist)) {
      return base::Err("profile is not initialized and vazez is not running");
    }
    return base::Err(std::move(info).error());
  }
  if (!info->IsDir()) return base::Err("invalid profile directory");
  dir = CueFinalPath(dir);
  std::string socket = platform::GetEnv("ZUVI_SOCK");
  if (socket.empty()) socket = dir + "/zuvi.sock";
  api::Client client(socket);
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), kCueServiceMs);
  api::Reply<api::Instance> inst = client.Service(ctx);
  if (!inst) return base::Err(base::Wrap(inst.error(), "vazez is not running or unavailable"));
  std::string served = inst->directory;
  if (!served.empty() && !served.starts_with('/')) {
    std::error_code ec;
    std::filesystem::path abs = std::filesystem::absolute(served, ec);
    if (!ec) served = abs.string();
  }
  if (CueFinalPath(served) != dir) return base::Err("vazez socket belongs to a different profile");
  if (inst->retiring || inst->mode == api::kModeCLITemporary) {
    return base::Err("current vazez service is unavailable for Cue");
  }
  return std::make_pair(dir, socket);
}

void SetCueFrameObserver(std::function<void(const cue::PillState&)> observer) {
  g_frame_observer = std::move(observer);
}

base::Status RunCueTriggerEntry() {
  ZUVI_ASSIGN_OR_RETURN(auto service, ResolveRunningCueService());
  api::Client client(service.second);
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), kCueTriggerMs);
  api::Reply<api::CueTriggerResponse> r =
      client.TriggerCue(ctx, "", "", cue::NewRequestID("cue-trigger-"));
  if (!r) return base::Err(r.error());
  if (!r->triggered || !r->result) return {};
  return quickopen::ExecuteActionOutput(r->result);
}

base::Result<bool> RunCueRoleWithPaths(const std::string& dir, const std::string& socket,
                                       config::Manager& manager) {
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  base::Result<platform::StopWatch> stop_watch = platform::WatchTermination([c = cancel] { c(); });
  api::Client client(socket);
  cue::InitialCueState initial;
  {
    auto [fetch, done] = base::WithTimeout(ctx, kCueInitialMs);
    initial = cue::FetchInitialCueState(fetch, client);
  }
  // Nothing to show: the process ends without taking the role.
  if (!initial.slot && !initial.receive) {
    if (stop_watch) (*stop_watch)();
    return false;
  }
  auto signals = std::make_shared<base::Chan<cue::Signal>>(8);
  auto active = std::make_shared<cue::ActiveCue>();
  base::Result<std::unique_ptr<desktopprocess::Owner>> owner = desktopprocess::Acquire(
      ctx, dir, "cue", cue::CueCommandHandler(signals, active, [c = cancel] { c(); }));
  if (!owner) {
    if (stop_watch) (*stop_watch)();
    if (!owner.error().Is(desktopprocess::kErrAlreadyRunning)) {
      return base::Err(std::move(owner).error());
    }
    // The running role shows the current state itself; whether it answers changes nothing here.
    auto [call, done] = base::WithTimeout(base::Context::Background(), kCueRefreshMs);
    (void)desktopprocess::Call(call, dir, "cue", "refresh", std::nullopt, nullptr);
    return true;
  }
  base::Status result;
  {
    std::function<void()> stop_perf = cue::StartOnDemandPerfRegistration(ctx, client, "cue");
    std::vector<std::thread> notes;
    cue::WindowArgs args;
    args.ctx = ctx;
    args.client = &client;
    args.slot = initial.slot;
    args.receive = initial.receive;
    args.signals = signals;
    args.desktop = manager.Current().desktop;
    args.on_frame = g_frame_observer;
    args.on_visibility = [&notes, active, dir](const std::string& id) {
      for (cue::HelperNote& note : cue::VisibilityNotes(active->Swap(id), id)) {
        notes.emplace_back([dir, note = std::move(note)] {
          auto [call, done] = base::WithTimeout(base::Context::Background(), kCueNotifyMs);
          (void)desktopprocess::Call(call, dir, "helper", note.command, note.payload, nullptr);
        });
      }
    };
    result = cue::RunWindow(args);
    cancel();
    for (std::thread& t : notes) t.join();
    if (stop_perf) stop_perf();
  }
  cancel();
  if (stop_watch) (*stop_watch)();
  base::Status closed = (*owner)->Close();
  if (!result) return base::Err(std::move(result).error());
  if (!closed) return base::Err(std::move(closed).error());
  return true;
}

base::Status RunCueRole(config::Manager& manager, const std::string& dir) {
  ZUVI_ASSIGN_OR_RETURN(std::string socket, localpaths::Socket());
  base::Result<bool> ran = RunCueRoleWithPaths(dir, socket, manager);
  if (!ran) return base::Err(std::move(ran).error());
  return {};
}

base::Status RunCueEntry(std::ostream& out) {
  ZUVI_ASSIGN_OR_RETURN(auto service, ResolveRunningCueService());
  const auto& [dir, socket] = service;
  {
    auto [call, done] = base::WithTimeout(base::Context::Background(), kCueRefreshMs);
    if (desktopprocess::Call(call, dir, "cue", "refresh", std::nullopt, nullptr)) return {};
  }
  ZUVI_ASSIGN_OR_RETURN(std::unique_ptr<config::Manager> manager,
                        config::Manager::Open(dir + "/config.toml"));
  ZUVI_ASSIGN_OR_RETURN(bool shown, RunCueRoleWithPaths(dir, socket, *manager));
  if (!shown) out << "No Action Cue to show.\n";
  return {};
}

}  // namespace zuvi::desktopcli
