#include "app/desktop/internal/desktopui/windows/main/settings_hosts.h"

#include <mutex>
#include <utility>
#include <vector>

#include "app/desktop/internal/desktopui/windows/main/exportaction/export_host.h"
#include "app/desktop/internal/hostfiles/hostfiles.h"
#include "app/desktop/internal/i18n/i18n.h"
#include "base/clock.h"
#include "base/io.h"
#include "internal/localapi/transport.h"
#include "internal/localpaths/localpaths.h"
#include "internal/logarchive/logarchive.h"
#include "platform/desktop_notify.h"

namespace zuvi::desktopui::mainwindow {
namespace {

// The manifest's answers are small records; anything larger is not one.
constexpr size_t kMaxProbeBytes = 1 << 20;

// The service's GET routes over its socket, for the archive's live snapshot.
class SocketDiagnosticsSource final : public logarchive::DiagnosticsSource {
 public:
  explicit SocketDiagnosticsSource(std::string socket)
      : transport_(api::NewSocketTransport(std::move(socket), {.keep_alive = false})) {}

  base::Result<std::string> Get(const base::Context& ctx, std::string_view path) override {
    api::Request req{.method = "GET", .target = std::string(path)};
    ZUVI_ASSIGN_OR_RETURN(std::unique_ptr<api::Response> resp, transport_->RoundTrip(ctx, req));
    if (resp->status != 200) {
      resp->Close();
      return base::Err("GET " + std::string(path) + ": status " + std::to_string(resp->status));
    }
    base::Result<std::string> body = base::ReadAll(*resp, kMaxProbeBytes);
    resp->Close();
    return body;
  }

 private:
  std::shared_ptr<api::Transport> transport_;
};

// One session-bus notifier for every read, made on the first.
class SessionNotifications {
 public:
  bool Supported() {
    std::lock_guard lock(mu_);
    if (!notifier_) notifier_ = platform::SessionNotifier();
    return notifier_->Supported();
  }

 private:
  std::mutex mu_;
  std::unique_ptr<platform::Notifier> notifier_;  // guarded by mu_
};

struct SettingsProgram {
  std::string_view program;
  std::vector<std::string> args;
};

}  // namespace

settings::DiagnosticsActions DiagnosticsHostActions(std::shared_ptr<platform::FileDialogs> dialogs,
                                                    std::string socket, std::string title) {
  settings::DiagnosticsActions actions;
  if (dialogs) {
    actions.export_logs = [dialogs, socket,
                           title](const base::Context& ctx) -> base::Result<std::string> {
      static const std::vector<platform::FileFilter> kZip = {{"ZIP", {"zip"}}};
      ZUVI_ASSIGN_OR_RETURN(
          std::string dest,
          dialogs->Save(ctx,
                        {.title = title,
                         .default_name = hostfiles::DefaultDiagnosticsName(base::RealClock().Now()),
                         .filters = kZip}));
      if (dest.empty()) return std::string();
      ZUVI_ASSIGN_OR_RETURN(std::string profile, localpaths::ResolveDir());
      SocketDiagnosticsSource source(socket);
      return logarchive::Export(ctx, profile, dest, "duvi-rererid", &source);
    };
  }
  actions.open_logs = [](const base::Context& ctx) -> base::Status {
    ZUVI_ASSIGN_OR_RETURN(std::string profile, localpaths::ResolveDir());
    return hostfiles::OpenLogsFolder(ctx, profile);
  };
  return actions;
}

std::function<base::Result<std::string>(const base::Context& ctx, const std::string& lang)>
StartupDiagnosticsExport(std::string socket) {
  std::shared_ptr<platform::FileDialogs> dialogs = exportaction::SystemDialogsOnFirstUse();
  return [dialogs, socket](const base::Context& ctx,
                           const std::string& lang) -> base::Result<std::string> {
    const std::string title(i18n::Translate(lang, "导出诊断日志"));
    return DiagnosticsHostActions(dialogs, socket, title).export_logs(ctx);
  };
}

std::vector<std::string> NotificationSettingsCommand(const platform::DesktopSession& session) {
  static const SettingsProgram kPrograms[] = {
      {"gnome-control-center", {"notifications"}},
      {"systemsettings", {"kcm_notifications"}},
      {"xfce4-notifyd-config", {}},
  };
  std::vector<std::string_view> names;
  for (const SettingsProgram& p : kPrograms) names.push_back(p.program);
  std::string found = platform::FindFirstProgram(names, session);
  for (const SettingsProgram& p : kPrograms) {
    if (p.program != found) continue;
    std::vector<std::string> argv{found};
    argv.insert(argv.end(), p.args.begin(), p.args.end());
    return argv;
  }
  return {};
}

settings::NotificationActions NotificationHostActions(HelperCall call_helper,
                                                      const platform::DesktopSession& session) {
  settings::NotificationActions actions;
  auto bus = std::make_shared<SessionNotifications>();
  actions.read = [bus](const base::Context& ctx) -> base::Result<std::string> {
    ZUVI_RETURN_IF_ERROR(ctx.Err());
    return std::string(bus->Supported() ? "supported" : "unsupported");
  };
  if (call_helper) {
    actions.send_test = [call_helper](const base::Context& ctx) -> base::Status {
      base::Status st = call_helper(ctx, "test-notification");
      if (st) return st;
      // The helper answers with its error's text; it names the lack of a notifier this way.
      if (st.error().message().find("unsupported operation") != std::string::npos) {
        return base::Err(base::WrapAs(base::kErrUnsupported, st.error(), "test notification"));
      }
      return st;
    };
  }
  std::vector<std::string> command = NotificationSettingsCommand(session);
  if (!command.empty()) {
    actions.open = [command, session](const base::Context& ctx) -> base::Status {
      ZUVI_RETURN_IF_ERROR(ctx.Err());
      return platform::StartProgram(command, session);
    };
  }
  return actions;
}

settings::ShortcutPermissionActions ShortcutPermissionHostActions() {
  // Global shortcuts and automatic paste need no permission switch on this platform.
  return {.read = [](const base::Context&) -> base::Result<std::string> {
    return std::string("unsupported");
  }};
}

}  // namespace zuvi::desktopui::mainwindow
