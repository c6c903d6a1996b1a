#include "app/desktop/cmd/duvi-rererid/start_failure.h"

#include "app/desktop/internal/guisession/session.h"
#include "app/desktop/internal/i18n/i18n.h"
#include "gui/system_languages.h"
#include "platform/error_window.h"

namespace zuvi::desktopcli {

namespace {

constexpr std::string_view kStartFailureTitle = "无法启动应用";

}  // namespace

bool ShowStartFailure(const base::Error& err, std::string_view language,
                      platform::Notifier& notifier, const ErrorWindowFn& window) {
  const std::string cause = err.message();
  if (notifier.Supported()) {
    platform::Notification n;
    n.id = std::string(kStartFailureID);
    n.title = std::string(i18n::Translate(language, kStartFailureTitle));
    n.body = cause;
    n.group = "startup";
    if (notifier.Show(n)) return true;
  }
  if (!window) return false;
  const std::string text =
      std::string(i18n::Translate(language, guisession::kStartFailedText)) + "\n\n" + cause;
  return window("Zuvi", text).has_value();
}

void ShowLauncherFailure(const base::Error& err, std::string_view configured_language) {
  const std::string language =
      i18n::ResolveLanguage(configured_language, gui::ReadPreferredLanguages());
  std::unique_ptr<platform::Notifier> notifier = platform::SessionNotifier();
  (void)ShowStartFailure(err, language, *notifier, platform::ShowErrorWindow);
}

}  // namespace zuvi::desktopcli
