#include "app/desktop/internal/desktopui/workspaces/settings/requests.h"

#include <memory>

#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/live/live.h"

namespace zuvi::desktopui::settings {
namespace {

constexpr std::string_view kRestartFailed = "无法重启应用。请手动退出并重新启动桌面端。";
constexpr std::string_view kStopFailed = "无法停止后台服务，请重试或运行 zuvi daemon stop。";

// The host's completion: hands the result to the UI thread unless the window has gone.
std::function<void(base::Status)> BackToUi(const std::shared_ptr<LiveCore>& core,
                                           std::function<void(ViewState&, base::Status)> apply) {
  std::weak_ptr<LiveCore> weak = core;
  return [weak, apply = std::move(apply)](base::Status st) {
    std::shared_ptr<LiveCore> c = weak.lock();
    if (!c) return;
    c->Post(c->ctx, [apply, st](ViewState& view) { apply(view, st); });
  };
}

}  // namespace

void RequestRestart(ViewState& v, bool force) {
  LiveState& live = *v.live;
  if (!live.restart_app || live.restarting) return;
  live.restarting = true;
  live.message.clear();
  v.toasts.Dismiss("restart-error");
  live.restart_app(force, BackToUi(live.core, [](ViewState& view, base::Status st) {
                     view.live->restarting = false;
                     if (st) return;
                     view.live->message = std::string(kRestartFailed);
                     view.toasts.Error(Tr(view, kRestartFailed), {.ID = "restart-error"});
                   }));
}

void RequestStopServiceAndQuit(ViewState& v) {
  LiveState& live = *v.live;
  if (!live.stop_service_and_quit || live.stopping_service) return;
  live.stopping_service = true;
  live.stop_service_and_quit(BackToUi(live.core, [](ViewState& view, base::Status st) {
    view.live->stopping_service = false;
    if (!st) view.toasts.Error(Tr(view, kStopFailed));
  }));
}

}  // namespace zuvi::desktopui::settings
