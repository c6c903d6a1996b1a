// The general page: language and device name, run mode and login start.
#include "app/desktop/internal/desktopkit/forms.h"
#include "app/desktop/internal/desktopkit/sheet.h"
#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/live/live.h"
#include "app/desktop/internal/desktopui/live/live_mutations.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/workspaces/settings/cli.h"
#include "app/desktop/internal/desktopui/workspaces/settings/pages.h"
#include "app/desktop/internal/desktopui/workspaces/settings/requests.h"
#include "app/desktop/internal/desktopui/workspaces/settings/rows.h"
#include "app/desktop/internal/desktopui/workspaces/settings/state.h"
#include "app/desktop/internal/desktopui/workspaces/settings/widgets.h"
#include "app/desktop/internal/mainprompts/mainprompts.h"
#include "base/text.h"

namespace zuvi::desktopui::settings {
namespace {

void LanguageDevice(PageFrame& f) {
  ViewState& v = f.v;
  KeyedGroup(f.kit, f.ui, "language-device", Tr(v, "语言与设备"), nullptr, "", [&] {
    f.ui.Column("language-choice").MinWidth(gui::Length::Px(0)).Children([&] {
      // The language the window is shown in: with none configured, the system's own.
      mainprompts::LanguageRow(
          f.ui, f.dark, CurrentLanguage(v), !v.live->config.config.desktop.language.empty(),
          LooksBusy(v), [&v](std::string_view key) { return Tr(v, key); },
          [&v](const std::string& code) {
            if (!EditsAccepted(v)) return;
            config::Config next = v.live->config.config;
            next.desktop.language = code;
            SaveLiveConfig(v, next);
          });
    });
    KeyedRow(f.kit, f.ui, "device-name", Tr(v, "设备名称"),
             Tr(v, "其他已配对设备将看到此名称，按回车保存。"), false, nullptr, [&] {
               desktopkit::FieldResult r =
                   desktopkit::TextField(f.kit, f.ui, Tr(v, "设备名称"), &Pages(v).device_name, "",
                                         0, false, false, false, "");
               if (!r.Submitted || !EditsAccepted(v)) return;
               std::string_view name = base::TrimSpace(Pages(v).device_name);
               if (name.empty()) return;
               f.cfg.device_name = std::string(name);
               f.changed = true;
             });
  });
}

void StopServiceRow(PageFrame& f) {
  ViewState& v = f.v;
  KeyedRow(f.kit, f.ui, "stop-service", Tr(v, "后台同步服务"),
           Tr(v, "停止后台同步服务（vazez）并退出应用。"), false, nullptr, [&] {
             bool stopping = v.live->stopping_service;
             f.ui.NextKey("stop");
             gui::El b = f.kit.Button(f.ui, Tr(v, "停止服务并退出"),
                                      {.Variant = desktopkit::ButtonDanger,
                                       .Size = desktopkit::SizeSmall,
                                       .Disabled = LooksBusy(v) || stopping,
                                       .Busy = stopping});
             if (b.Clicked() && EditsAccepted(v) && !stopping) RequestStopServiceAndQuit(v);
           });
}

void Startup(PageFrame& f) {
  ViewState& v = f.v;
  LiveState& live = *v.live;
  std::optional<std::pair<bool, std::string>> login;
  if (live.login_status) login = live.login_status();
  desktopkit::Builder pill;
  if (login) {
    pill = [&] {
      f.ui.NextKey("login-pill");
      if (login->first) {
        SettingsPill(f.ui, f.kit, Tr(v, "系统登录启动已开启"), desktopkit::ToneSuccess, true);
      } else {
        SettingsPill(f.ui, f.kit, Tr(v, "系统登录启动已关闭"), desktopkit::ToneNeutral, true);
      }
    };
  }
  KeyedGroup(f.kit, f.ui, "startup", Tr(v, "启动与运行模式"), pill, "", [&] {
    KeyedRow(f.kit, f.ui, "mode", Tr(v, "运行模式"),
             Tr(v, "常规模式关闭主窗口后保留托盘与同步服务；轻量模式仅保留后台同步服务。"), false,
             nullptr, [&] {
               TextSelect(f, Tr(v, "运行模式"), &f.cfg.desktop.mode,
                          {{"normal", Tr(v, "常规模式")}, {"lightweight", Tr(v, "轻量模式")}},
                          false);
             });
    SwitchRow(f, "startup", Tr(v, "登录时启动"), Tr(v, "登录操作系统后自动启动 Zuvi。"),
              &f.cfg.desktop.launch_at_login, false, false);
    bool lightweight = f.cfg.desktop.mode == "lightweight";
    SwitchRow(f, "background", Tr(v, "后台启动"),
              Tr(v, "仅控制常规模式的登录启动；手动点击应用图标始终打开主窗口。"),
              &f.cfg.desktop.start_in_background, lightweight, lightweight);
    if (login && (login->first != f.cfg.desktop.launch_at_login || !login->second.empty())) {
      f.ui.NextKey("login-retry");
      std::string message = !login->second.empty()
                                ? login->second
                                : Tr(v, "系统登录注册状态与配置不一致，可重新应用。");
      SettingsFooterBar(f.ui, f.kit, message, true, [&] {
        f.ui.NextKey("retry-login");
        gui::El b = f.kit.Button(f.ui, Tr(v, "重新应用登录启动设置"),
                                 {.Size = desktopkit::SizeSmall, .Disabled = LooksBusy(v)});
        if (b.Clicked() && EditsAccepted(v) && live.retry_login) live.retry_login();
      });
    }
    if (live.stop_service_and_quit) StopServiceRow(f);
  });
}

}  // namespace

void FollowOwnName(ViewState& v, std::string_view before, std::string_view name) {
  std::string& typed = Pages(v).device_name;
  if (typed.empty() || typed == before) typed = std::string(name);
}

void GeneralPage(PageFrame& f, const SettingsHooks& hooks, const std::shared_ptr<CliState>& cli) {
  LanguageDevice(f);
  Startup(f);
  if (hooks.cli.read) CliGroup(f, hooks.cli, cli);
}

}  // namespace zuvi::desktopui::settings
