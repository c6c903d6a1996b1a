#include "app/desktop/internal/helper/tray_role.h"

#include <functional>
#include <iostream>
#include <memory>

#include "app/desktop/internal/cuehelper/coordinator.h"
#include "app/desktop/internal/desktopprocess/desktopprocess.h"
#include "app/desktop/internal/helper/cue_and_stack.h"
#include "app/desktop/internal/helper/mainloop.h"
#include "app/desktop/internal/helper/runtime.h"
#include "app/desktop/internal/helper/tray_loop.h"
#include "app/desktop/internal/helper/tray_steps.h"
#include "app/desktop/internal/stackhelper/stackhelper.h"
#include "app/desktop/internal/trayicon/render.h"
#include "base/defer.h"
#include "internal/observability/startup.h"
#include "platform/term_signals.h"

namespace zuvi::helper {

namespace {

inline const base::ErrorKind kErrStackUnavailable{
    "the Floating Stack is not available in this build"};

struct Visibility {
  std::string cue_id;
};

struct PanelVisibility {
  bool visible = false;
};

}  // namespace

}  // namespace zuvi::helper

template <>
struct zuvi::base::json::Fields<zuvi::helper::Visibility> {
  using T = zuvi::helper::Visibility;
  static constexpr auto kList = FieldList{Field("cue_id", &T::cue_id)};
};

template <>
struct zuvi::base::json::Fields<zuvi::helper::PanelVisibility> {
  using T = zuvi::helper::PanelVisibility;
  static constexpr auto kList = FieldList{Field("visible", &T::visible)};
};

namespace zuvi::helper {

base::Result<desktopprocess::Reply> DispatchHelperCommand(TrayRuntime& rt, const base::Context& ctx,
                                                          const std::string& command,
                                                          const std::string& payload,
                                                          cuehelper::Coordinator* cue,
                                                          stackhelper::Coordinator* stack) {
  const std::string body = payload.empty() || payload == "null" ? "{}" : payload;
  if (stack != nullptr) {
    const std::string_view stack_payload =
        payload == "null" ? std::string_view() : std::string_view(payload);
    std::optional<base::Result<stackhelper::CommandReply>> handled =
        stackhelper::HandleHelperCommand(*stack, ctx, command, stack_payload);
    if (handled) {
      if (!*handled) return base::Err(handled->error());
      // A failed paste is the command's error; the snapshot carries it to the overlay too.
      if (!(*handled)->error) return base::Err((*handled)->error.error());
      ZUVI_ASSIGN_OR_RETURN(std::string json, base::json::Marshal((*handled)->snapshot));
      return desktopprocess::Reply{std::move(json), nullptr};
    }
  } else if (command == "stack-start" || command == "stack-toggle" || command == "stack-next" ||
             command == "stack-prev" || command == "stack-skip" || command == "stack-exit" ||
             command == "stack-paste" || command == "stack-status") {
    return base::Err(kErrStackUnavailable);
  }
  if (command == "cue-visible" || command == "cue-hidden") {
    base::Result<Visibility> v = base::json::Unmarshal<Visibility>(body);
    if (!v || v->cue_id.empty()) return base::Err("missing cue_id");
    if (cue != nullptr) {
      if (command == "cue-visible") {
        cue->Wake();
      } else {
        cue->Hidden(v->cue_id);
      }
    }
    return desktopprocess::Reply{};
  }
  if (command == "panel-visibility") {
    ZUVI_ASSIGN_OR_RETURN(PanelVisibility p, base::json::Unmarshal<PanelVisibility>(body));
    // While the quick panel shows, the action cue stands back.
    if (cue != nullptr) cue->SetSuppressed("quick_panel", p.visible);
    return desktopprocess::Reply{};
  }
  return rt.Handle(ctx, command, payload);
}

trayicon::TrayHooks TrayIconHooks(const TrayOptions& o, MainLoop& loop) {
  trayicon::TrayHooks hooks;
  hooks.render = o.tray_render ? o.tray_render : trayicon::Render;
  hooks.on_will_quit = [&loop](std::function<void()> fn) { loop.OnWillQuit(std::move(fn)); };
  hooks.run_on_main = [&loop](std::function<void()> fn) { loop.Post(std::move(fn)); };
  hooks.preferred_languages = [languages = o.preferred_languages] { return languages; };
  hooks.system_dark = o.system_dark;
  hooks.log = [](const std::string& line) { std::cerr << line << " (running without a tray)\n"; };
  return hooks;
}

base::Status RunTray(const TrayOptions& o) {
  // The launcher's start flag, kept from every process started from here.
  const bool launcher_start = TakeLauncherStartFlag();

  // The base context, ended by an interrupt or a termination signal, or with the X display.
  auto [base_ctx, cancel] = base::WithCancel(base::Context::Background());
  base::Result<platform::StopWatch> stop_signals =
      platform::WatchTermination([c = cancel] { c(); });
  platform::StopWatch stop_watch = stop_signals ? *stop_signals : platform::StopWatch([] {});
  base::Defer stop_watch_at_end([&] { stop_watch(); });
  std::function<void()> stop_display_watch = EndWithTheDisplay(cancel);
  base::Defer stop_display_watch_at_end([&] { stop_display_watch(); });

  MainLoop loop;  // outlives the runtime, whose background tasks post to it

  // The runtime.
  ZUVI_ASSIGN_OR_RETURN(std::unique_ptr<TrayRuntime> rt,
                        TrayRuntime::Create(base_ctx, cancel, o.settings, RuntimeDeps(o)));

  // The start-up log of the tray role.
  auto [ctx, close_log] = observability::WithStartupLog(base_ctx, o.dir, "tray");
  rt->SetContext(ctx);
  RolePhaseEnd end_role_phase(observability::StartupPhase(ctx, "tray_role_start"));

  // Quit through the main loop.
  rt->quit = [&loop] { loop.Quit(); };

  // The action cue's coordinator, whose loop starts once the main loop runs, and the floating
  // stack, whose snapshots stand the cue back and reach the stack role through one pump.
  CueAndStack cs(o, *rt, loop, ctx);
  rt->toggle_stack = [stack = cs.stack, ctx] { (void)stack->ToggleEmpty(ctx); };

  // Without a tray, the first close of the main window tells the user that the helper runs on
  // (the ready hook fills in how); the pipe may ask before it did.
  auto no_tray = std::make_shared<NoTrayNotice>();
  rt->gui_closed_in_background = [no_tray] { no_tray->WindowClosed(); };

  // The role and its pipe.
  base::Result<std::unique_ptr<desktopprocess::Owner>> owner =
      AcquireHelperRole(ctx, o.dir, *rt, cs.cue, cs.stack);
  if (!owner) {
    base::Status failed = base::Err(owner.error());
    end_role_phase(failed);
    close_log();
    if (owner.error().Is(desktopprocess::kErrAlreadyRunning)) return {};
    return failed;
  }

  // The role's part on its main loop, from the hooks to the shutdown.
  TrayLoop role(TrayRoleBase{.o = o,
                             .base_ctx = base_ctx,
                             .cancel = cancel,
                             .ctx = ctx,
                             .close_log = close_log,
                             .loop = loop,
                             .rt = *rt,
                             .end_role_phase = end_role_phase,
                             .launcher_start = launcher_start,
                             .cs = cs,
                             .no_tray = no_tray,
                             .owner = **owner});
  return role.Run();
}

}  // namespace zuvi::helper
