#include "app/desktop/internal/desktopui/workspaces/about/updates.h"

#include <utility>

#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/live/live.h"
#include "app/desktop/internal/desktopui/live/live_mutations.h"
#include "app/desktop/internal/desktopui/toasts.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/workspaces/about/version.h"
#include "base/text.h"

namespace zuvi::desktopui::about {

AboutState& State(ViewState& v) { return v.states.Of<AboutState>(); }

const AboutState& State(const ViewState& v) {
  static const AboutState kNone;
  const AboutState* s = v.states.Find<AboutState>();
  return s ? *s : kNone;
}

namespace {

constexpr std::string_view kUpdateToast = "about-update";
constexpr std::string_view kNoInAppUpdates = "当前开发构建未启用应用内更新。";
constexpr std::string_view kCheckFailed = "无法完成更新。请重试。";

void Notice(ViewState& v, std::string_view text) {
  about::State(v).updateNotice = std::string(text);
  ToastInfo(v, Tr(v, text), {.ID = std::string(kUpdateToast)});
}

void OpenManualUpdate(AboutState& a) {
  a.copiedCommand = false;
  a.manualUpdateOpen = true;
}

bool MutationBusy(const ViewState& v) { return v.live && v.live->busy; }

}  // namespace

void SetUpdater(ViewState& v, std::function<UpdateStatus()> read, std::function<void()> check,
                std::function<void(std::optional<bool>, std::optional<bool>)> set_prefs) {
  about::State(v).updateRead = std::move(read);
  about::State(v).updateCheck = std::move(check);
  about::State(v).updateSetPrefs = std::move(set_prefs);
}

UpdateStatus ReadUpdateStatus(const AboutState& a) {
  if (a.updateRead) return a.updateRead();
  return UpdateStatus{.Owner = "direct"};
}

std::string ConfiguredChannelOf(const ViewState& v) {
  if (!v.live) return "stable";
  return ConfiguredChannel(v.live->config.config.desktop.update_channel);
}

std::string DisplayVersionOf(const ViewState& v) {
  return AboutDisplayVersion(
      AboutVersionParts(about::State(v).version, about::State(v).buildNumber));
}

void TriggerAboutUpdateCheck(ViewState& v, const UpdateStatus& status, bool owned_elsewhere) {
  AboutState& a = about::State(v);
  if (owned_elsewhere) {
    OpenManualUpdate(a);
    return;
  }
  if ((status.Supported || status.Owner.empty()) && a.updateCheck) {
    a.updateNotice.clear();
    // With the owner known to be the application itself the update window takes the check
    // over; only an undetermined owner leaves the page waiting for the outcome.
    if (status.Owner.empty()) a.updateChecking = true;
    a.updateCheck();
    return;
  }
  Notice(v, kNoInAppUpdates);
}

void CompleteUpdateCheck(ViewState& v, std::string_view owner, bool supported,
                         const base::Status& err) {
  AboutState& a = about::State(v);
  if (!a.updateChecking) return;
  a.updateChecking = false;
  if (!err || owner.empty()) {
    Notice(v, kCheckFailed);
    return;
  }
  if (owner == "direct") {
    if (!supported) Notice(v, kNoInAppUpdates);
    return;
  }
  OpenManualUpdate(a);
}

void SetAutoCheckUpdate(ViewState& v, bool on) {
  if (MutationBusy(v) || !about::State(v).updateSetPrefs) return;
  about::State(v).updateSetPrefs(on, std::nullopt);
}

void SetAutoDownloadUpdate(ViewState& v, bool on) {
  if (MutationBusy(v) || !about::State(v).updateSetPrefs) return;
  about::State(v).updateSetPrefs(std::nullopt, on);
}

void ChooseUpdateChannel(ViewState& v, std::string_view channel) {
  if (MutationBusy(v) || channel == ConfiguredChannelOf(v)) return;
  if (channel == "alpha") {
    about::State(v).pendingChannel = "alpha";
    about::State(v).alphaWarningOpen = true;
  } else if (channel == "stable") {
    CommitUpdateChannel(v, "stable", false);
  }
}

void CommitUpdateChannel(ViewState& v, std::string_view channel, bool check_after) {
  if ((channel != "stable" && channel != "alpha") || !v.live || MutationBusy(v)) return;
  config::Config cfg = v.live->config.config;
  cfg.desktop.update_channel = std::string(channel);
  std::function<void(ViewState&)> follow_up;
  if (check_after) {
    UpdateStatus s = ReadUpdateStatus(about::State(v));
    if ((s.Supported || s.Owner.empty()) && about::State(v).updateCheck) {
      // The page does not wait for this check: the update window shows its result.
      follow_up = [](ViewState& view) {
        if (about::State(view).updateCheck) about::State(view).updateCheck();
      };
    }
  }
  SaveLiveConfigThen(v, cfg, std::move(follow_up));
}

}  // namespace zuvi::desktopui::about
