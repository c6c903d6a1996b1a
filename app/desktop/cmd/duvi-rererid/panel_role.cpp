#include "app/desktop/cmd/duvi-rererid/panel_role.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "app/desktop/cmd/duvi-rererid/desktop.h"
#include "app/desktop/cmd/duvi-rererid/helper_watch.h"
#include "app/desktop/cmd/duvi-rererid/panel_entry_checks.h"
#include "app/desktop/cmd/duvi-rererid/role_resources.h"
#include "app/desktop/cmd/duvi-rererid/role_tasks.h"
#include "app/desktop/internal/desktopprocess/desktopprocess.h"
#include "app/desktop/internal/desktopui/windows/quick/merge.h"
#include "app/desktop/internal/desktopui/windows/quick/process_panel.h"
#include "app/desktop/internal/desktopui/windows/quick/window.h"
#include "app/desktop/internal/helper/clipboard.h"
#include "app/desktop/internal/helper/mainloop.h"
#include "app/desktop/internal/helper/runtime.h"
#include "app/desktop/internal/quickpanel/panel_commands.h"
#include "app/desktop/internal/quickpanel/unsupported_platform.h"
#include "app/desktop/internal/quickpanelreport/reporter.h"
#include "base/clock.h"
#include "base/defer.h"
#include "base/fs.h"
#include "base/json.h"
#include "gui/sdl_host.h"
#include "internal/localapi/localapi.h"
#include "internal/localpaths/localpaths.h"
#include "internal/observability/startup.h"
#include "platform/host.h"
#include "platform/paths.h"
#include "platform/process_standby.h"
#include "platform/term_signals.h"

namespace zuvi::desktopcli {

namespace {

constexpr int64_t kVisibilityMs = 1'000;
constexpr int64_t kQuitVisibilityMs = 300;
constexpr int64_t kStackStartMs = 2'000;
constexpr int64_t kAsyncMs = 45'000;
constexpr int64_t kServiceMs = 1'000;
constexpr int64_t kHelperStatusMs = 2'000;
constexpr int64_t kEntryOpenMs = 30'000;

struct PanelVisibility {
  bool visible = false;
};

struct StackStart {
  std::string mode;
  std::vector<std::string> history_ids;
};

}  // namespace
}  // namespace zuvi::desktopcli

template <>
struct zuvi::base::json::Fields<zuvi::desktopcli::PanelVisibility> {
  using T = zuvi::desktopcli::PanelVisibility;
  static constexpr auto kList = FieldList{Field("visible", &T::visible)};
};

template <>
struct zuvi::base::json::Fields<zuvi::desktopcli::StackStart> {
  using T = zuvi::desktopcli::StackStart;
  static constexpr auto kList = FieldList{Field("mode", &T::mode, kOmitEmpty),
                                          Field("history_ids", &T::history_ids, kOmitEmpty)};
};

namespace zuvi::desktopcli {

namespace {

// The service's clipboard bridge as the panel controller's applier.
class ServiceApplier : public quickpanel::ClipboardApplier, public quickpanel::LocalOnlyApplier {
 public:
  explicit ServiceApplier(api::Client client) : client_(client), bridge_(std::move(client)) {}
  std::pair<std::string, base::Status> Apply(const base::Context& ctx, const api::Client* client,
                                             std::string_view id, bool plain) override {
    return bridge_.ApplyWith(ctx, client ? *client : client_, id, plain, false);
  }
  std::pair<std::string, base::Status> ApplyLocalOnly(const base::Context& ctx,
                                                      const api::Client* client,
                                                      std::string_view id, bool plain) override {
    return bridge_.ApplyWith(ctx, client ? *client : client_, id, plain, true);
  }
  bool Matches(std::string_view mark) override { return bridge_.Matches(mark); }
  void Close() override { bridge_.Close(); }

 private:
  api::Client client_;
  helper::DaemonClipboard bridge_;
};

// The role's UI thread: the GUI framework's loop where there is a display (the panel then has a
// window), else a plain loop (every opening is then reported as failed). Nothing runs on it
// before Open.
class UiLoop {
 public:
  // Opens the GUI framework, once, before any other call. Fails when there is a display that the
  // framework cannot open (its library missing, the display refusing it): no panel could show.
  base::Status Open() {
    if (platform::GetEnv("DISPLAY").empty()) return {};
    ZUVI_ASSIGN_OR_RETURN(std::unique_ptr<gui::SdlApp> app, gui::SdlApp::Create(base::RealClock()));
    app->SetResident(true);
    std::lock_guard lock(mu_);
    app_ = std::move(app);
    // The role answers its pipe before the framework opens, so a "quit" can come first: it went
    // to the plain loop, which no longer runs.
    if (quit_asked_) app_->Post([a = app_.get()] { a->Quit(); });
    return {};
  }
  gui::SdlApp* app() { return app_.get(); }
  // UI thread. Without the GUI framework there is no window to draw, so nothing to follow.
  void SetThemeSource(const std::string& source) {
    if (app_) app_->SetThemeSource(source);
  }
  std::vector<std::string> PreferredLanguages() const {
    return app_ ? app_->preferred_languages() : std::vector<std::string>{};
  }
  // Any thread.
  void Post(std::function<void()> fn) {
    std::lock_guard lock(mu_);
    if (app_) {
      app_->Post(std::move(fn));
    } else {
      plain_.Post(std::move(fn));
    }
  }
  // Any thread.
  void Quit() {
    std::lock_guard lock(mu_);
    quit_asked_ = true;
    if (app_) {
      app_->Post([a = app_.get()] { a->Quit(); });
    } else {
      plain_.Quit();
    }
  }
  void OnWillQuit(std::function<void()> fn) {
    if (app_) {
      will_quit_ = std::move(fn);
    } else {
      plain_.OnWillQuit(std::move(fn));
    }
  }
  void Run() {
    if (!app_) {
      plain_.Run();
      return;
    }
    (void)app_->Run();
    if (will_quit_) will_quit_();
  }

 private:
  std::mutex mu_;                     // guards app_ (written once, by Open) and quit_asked_
  std::unique_ptr<gui::SdlApp> app_;  // set before any use on the UI thread
  bool quit_asked_ = false;
  helper::MainLoop plain_;
  std::function<void()> will_quit_;
};

void NotifyHelper(const std::string& dir, const std::string& command, const std::string& payload,
                  int64_t limit_ms) {
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), limit_ms);
  (void)desktopprocess::Call(ctx, dir, "helper", command, payload, nullptr);
}

std::string VisibilityPayload(bool visible) {
  return base::json::Marshal(PanelVisibility{visible}).value_or("{\"visible\":false}");
}

std::unique_ptr<quickpanel::Platform> MakePlatform(const PlatformFactory& make) {
  std::unique_ptr<quickpanel::Platform> p = make ? make() : nullptr;
  return p ? std::move(p) : quickpanel::NewUnsupportedPlatform();
}

std::string Cleaned(const std::string& path) {
  return std::filesystem::path(path).lexically_normal().string();
}

std::string FinalPath(const std::string& path) {
  std::string abs = path;
  std::error_code ec;
  std::filesystem::path a = std::filesystem::absolute(path, ec);
  if (!ec) abs = a.string();
  base::Result<std::string> real = base::Canonical(abs);
  return Cleaned(real ? *real : abs);
}

// The service answering on socket must be the one of the profile canonical and able to serve a
// panel.
base::Status ServiceServesPanel(const std::string& socket, const std::string& canonical) {
  api::Client client(socket);
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), kServiceMs);
  api::Reply<api::Instance> inst = client.Service(ctx);
  if (!inst) {
    return base::Err(base::Wrap(inst.status.error(), "vazez is not running or unavailable"));
  }
  if (FinalPath(inst->directory) != canonical) {
    return base::Err("vazez socket belongs to a different profile");
  }
  if (inst->retiring || inst->mode == "cli-temporary") {
    return base::Err("current vazez service is unavailable for Quick Panel");
  }
  return {};
}

// Desktop integration must not be paused by the helper; no helper running pauses nothing.
base::Status HelperNotPaused(const std::string& canonical) {
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), kHelperStatusMs);
  std::string json;
  base::Status asked =
      desktopprocess::Call(ctx, canonical, "helper", "status", std::nullopt, &json);
  if (!asked) {
    if (asked.error().Is(desktopprocess::kErrUnavailable)) return {};
    return base::Err(base::Wrap(asked.error(), "cannot verify tray pause state"));
  }
  ZUVI_ASSIGN_OR_RETURN(helper::RoleStatus status, base::json::Unmarshal<helper::RoleStatus>(json));
  if (status.paused) return base::Err(helper::kErrPausedForMigration);
  return {};
}

// This program's main, for a standby started as a new process of this executable.
int RunAsStarted(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  return Main(static_cast<int>(argv.size()), args.data());
}

}  // namespace

base::Status RunPanel(config::Manager& manager, PlatformFactory make_platform) {
  // The profile and the service socket.
  ZUVI_ASSIGN_OR_RETURN(std::string profile, localpaths::Dir());
  ZUVI_ASSIGN_OR_RETURN(std::string socket, localpaths::Socket());

  // The role context, ended by an interrupt or a termination signal.
  auto [signal_ctx, cancel] = base::WithCancel(base::Context::Background());
  base::Result<platform::StopWatch> stop_signals =
      platform::WatchTermination([c = cancel] { c(); });
  platform::StopWatch stop_watch = stop_signals ? *stop_signals : platform::StopWatch([] {});
  base::Defer stop_watch_at_end([&] {
    stop_watch();
    cancel();
  });

  // The start-up journal.
  auto [ctx, close_log] = observability::WithStartupLog(signal_ctx, profile, "quick_panel");
  base::Defer close_log_at_end([&] { close_log(); });

  UiLoop loop;
  Tasks tasks;
  // A helper that dies while the panel runs is started again.
  auto [watch_ctx, stop_watch_helper] = base::WithCancel(ctx);
  base::Defer stop_watching([&] {
    stop_watch_helper();
    tasks.Join();
  });
  tasks.Run([c = watch_ctx, profile, socket] { WatchHelper(c, profile, socket); });
  std::unique_ptr<desktopui::quickpanel::ProcessPanel> panel;
  quickpanel::PanelCommands commands({
      .post = [&loop](std::function<void()> fn) { loop.Post(std::move(fn)); },
      .opened =
          [ctx](bool visible) {
            observability::StartupStatus(ctx, "panel_open", visible ? "succeeded" : "failed",
                                         visible ? "" : "unavailable");
          },
      .now_ns = nullptr,
  });

  // The role and its pipe.
  base::Result<std::unique_ptr<desktopprocess::Owner>> owner = desktopprocess::Acquire(
      ctx, profile, "quick-panel",
      [&commands, &loop](const base::Context& c, const std::string& command,
                         const std::string& payload) -> base::Result<desktopprocess::Reply> {
        ZUVI_ASSIGN_OR_RETURN(quickpanel::CommandResult r, commands.Handle(c, command, payload));
        if (r.quit_after_reply) return desktopprocess::ReplyAfter("null", [&loop] { loop.Quit(); });
        if (r.status) {
          helper::RoleStatus status;
          status.ready = r.status->ready;
          status.visible = r.status->visible;
          status.focused = r.status->focused;
          ZUVI_ASSIGN_OR_RETURN(std::string json, base::json::Marshal(status));
          return desktopprocess::Reply{json, nullptr};
        }
        return desktopprocess::Reply{};
      });
  if (!owner) {
    if (owner.error().Is(desktopprocess::kErrAlreadyRunning)) return {};
    return base::Err(std::move(owner).error());
  }
  base::Defer close_owner([&] { (void)(*owner)->Close(); });

  // The timing reporter.
  std::unique_ptr<quickpanelreport::Reporter> timing =
      quickpanelreport::Reporter::New(ctx, socket, &manager);
  base::Defer close_timing([&] { timing->Close(); });

  // The role's own resource use, attributed to the panel showing or not.
  std::unique_ptr<resourcereport::Reporter> resources =
      StartRoleResources(ctx, "quick_panel", socket, manager, "background");
  base::Defer close_resources([&] { resourcereport::Close(resources.get()); });

  // The GUI framework, once the role's pipe answers: a launcher waiting for the role goes on
  // while the display is opened, and its first command waits until the panel is built. Then the
  // framework's theme source and the role's local API client.
  ZUVI_RETURN_IF_ERROR(loop.Open());
  loop.SetThemeSource(manager.Current().desktop.color_mode);
  api::Client client(socket);

  // Quit handler.
  loop.OnWillQuit([&] {
    stop_watch();
    cancel();
    NotifyHelper(profile, "panel-visibility", VisibilityPayload(false), kQuitVisibilityMs);
    if (panel) panel->Close();
  });

  // Ready: build the panel on the loop thread.
  loop.Post([&] {
    auto applier = std::make_shared<ServiceApplier>(client);
    std::shared_ptr<quickpanel::Platform> platform = MakePlatform(make_platform);
    if (auto* p = dynamic_cast<quickpanel::ProfileDirAcceptor*>(platform.get())) {
      p->SetProfileDir(profile);
    }
    auto spawn = [&tasks](std::function<void()> fn) { tasks.Run(std::move(fn)); };
    auto post = [&loop](std::function<void()> fn) { loop.Post(std::move(fn)); };
    desktopui::quickpanel::QuickWindowOpener open_window;
    if (gui::SdlApp* app = loop.app()) {
      open_window = [app](desktopui::quickpanel::PanelState& state,
                          std::optional<quickpanel::Point> at, std::function<void()> closed) {
        return desktopui::quickpanel::OpenSdlQuickWindow(*app, state, at, std::move(closed));
      };
    } else {
      // Without a display nothing can show the panel: every opening is reported as failed.
      open_window = [](desktopui::quickpanel::PanelState&, std::optional<quickpanel::Point>,
                       std::function<void()>) {
        return std::unique_ptr<desktopui::quickpanel::QuickWindow>();
      };
    }
    panel = std::make_unique<desktopui::quickpanel::ProcessPanel>(
        desktopui::quickpanel::ProcessPanelOptions{
            .context = ctx,
            .client = &client,
            .live_client = nullptr,
            .merger = [&client] { return desktopui::quickpanel::NewApiMergeService(client); },
            .clipboard = applier,
            .platform = platform,
            .settings = [&manager] { return manager.Current(); },
            .root =
                [&tasks, profile, socket](std::string_view route) {
                  tasks.Run([profile, socket, route = std::string(route)] {
                    auto [c, done] = base::WithTimeout(base::Context::Background(), kAsyncMs);
                    (void)helper::OpenMainFromPanel(c, helper::RealRoleOps(profile, socket), route);
                  });
                },
            .post = post,
            .spawn = spawn,
            .open_window = std::move(open_window),
            .displays = nullptr,
            .clock = nullptr,
        });
    panel->preferred_languages = loop.PreferredLanguages();
    panel->on_visibility = [&tasks, profile, r = resources.get()](bool visible) {
      resourcereport::SetAppState(r, visible ? "foreground" : "background");
      tasks.Run([profile, visible] {
        NotifyHelper(profile, "panel-visibility", VisibilityPayload(visible), kVisibilityMs);
      });
    };
    panel->on_start_stack = [&tasks, profile](std::vector<std::string> ids) {
      StackStart request{ids.empty() ? "empty_collect" : "multi_select", std::move(ids)};
      tasks.Run([profile, request = std::move(request)] {
        if (base::Result<std::string> json = base::json::Marshal(request)) {
          NotifyHelper(profile, "stack-start", *json, kStackStartMs);
        }
      });
    };
    panel->telemetry = [r = timing.get()](observability::QuickPanelSample s) {
      r->Submit(std::move(s));
    };
    commands.SetPanel(panel.get());

    manager.SetOnChange(
        [r = timing.get(), res = resources.get(), &loop](
            const config::Config&, const config::Config& current, const base::Status& err) {
          if (!err) return;
          r->SetEnabled(quickpanelreport::MetricsEnabled(current));
          resourcereport::SetEnabled(res, resourcereport::ReportingAllowed(current));
          loop.Post([&loop, mode = current.desktop.color_mode] { loop.SetThemeSource(mode); });
        });
    tasks.Run([&manager, ctx] { (void)manager.Watch(ctx); });
    tasks.Run([&loop, ctx] {
      base::Event never;
      (void)never.Wait(ctx);
      loop.Quit();
    });
  });

  loop.Run();
  cancel();
  tasks.Join();
  manager.SetOnChange(nullptr);
  return {};
}

base::Status RunQuickPanelEntry(const std::string& action, PlatformFactory make_platform) {
  // The profile directory, which must exist.
  ZUVI_ASSIGN_OR_RETURN(std::string dir, localpaths::ResolveDir());
  base::Result<base::FileInfo> info = base::Stat(dir);
  if (!info) {
    if (info.error().Is(base::kErrNotExist)) {
      return base::Err(
          "profile is not initialized and vazez is not running; run duvi-rererid to complete "
          "setup");
    }
    return base::Err(std::move(info).error());
  }
  if (!info->IsDir()) return base::Err("invalid profile directory");
  base::Result<std::string> real = base::Canonical(dir);
  const std::string canonical = Cleaned(real ? *real : dir);

  // The socket.
  std::string socket = platform::GetEnv("ZUVI_SOCK");
  if (socket.empty()) socket = canonical + "/zuvi.sock";

  // A role that has to be started is this copy of the process, made before the first thread
  // starts (the checks below start some): it runs the role's start without loading this program
  // a second time. None while the role's socket is there (it runs, most likely) or where it
  // cannot be made; left unused, it ends on the way out.
  std::unique_ptr<platform::Standby> standby;
  if (!desktopprocess::EndpointPresent(canonical, "quick-panel")) {
    base::Result<std::unique_ptr<platform::Standby>> forked = platform::Standby::Fork(RunAsStarted);
    if (forked) standby = std::move(*forked);
  }

  // The checks, with the panel role's status and the target that the opening starts with; the
  // target is captured here with a platform of our own.
  helper::RoleOps roles = helper::RealRoleOps(canonical, socket);
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), kEntryOpenMs);
  const int64_t start_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::steady_clock::now().time_since_epoch())
                               .count();
  ZUVI_ASSIGN_OR_RETURN(
      PanelEntryAnswers answers,
      RunPanelEntryChecks({
          .service = [&] { return ServiceServesPanel(socket, canonical); },
          .admission = [&] { return helper::FlowSetupOps().admission(canonical); },
          .helper = [&] { return HelperNotPaused(canonical); },
          .panel_status = [&, c = ctx] { return helper::AskPanelStatus(c, roles); },
          .capture =
              [&make_platform] {
                std::unique_ptr<quickpanel::Platform> platform = MakePlatform(make_platform);
                helper::PanelActivation record = quickpanel::CaptureActivation(*platform);
                platform->Close();
                return record;
              },
      }));

  // Open the panel.
  helper::ActivationEnv env{roles, platform::CurrentPid(), nullptr, nullptr, nullptr};
  env.capture = [&answers] { return answers.captured; };
  env.launch = [&](const base::Context& c) {
    return desktopprocess::LaunchFrom(c, standby.get(), canonical, socket, "quick-panel", {});
  };
  return helper::ActivateQuickPanelWithStatus(ctx, env, answers.panel_status, action, "cli",
                                              start_ns);
}

}  // namespace zuvi::desktopcli
