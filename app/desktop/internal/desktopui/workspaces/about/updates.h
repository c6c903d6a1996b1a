// The about page's update controls: the callbacks the gui role installs, the check from the page
// and its outcome, the preference switches and the channel change with its confirmation. Its
// texts are copied with CopyAboutText (shared.h).
//
// Thread safety: UI thread only. The installed callbacks do their slow work elsewhere; the gui
// role calls CompleteUpdateCheck on the UI thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/desktop/internal/desktopui/workspaces/about/state.h"
#include "base/error.h"
#include "gui/ui.h"

namespace zuvi::desktopui {
struct ViewState;
}

namespace zuvi::desktopui::about {

// Installs the three update callbacks (each may be empty: its absent form applies).
void SetUpdater(ViewState& v, std::function<UpdateStatus()> read, std::function<void()> check,
                std::function<void(std::optional<bool>, std::optional<bool>)> set_prefs);

// The status of this frame: the reader's, or {Owner "direct"} without one.
UpdateStatus ReadUpdateStatus(const AboutState& a);
// desktop.update_channel of the configuration the service returned last, as "alpha" or "stable".
std::string ConfiguredChannelOf(const ViewState& v);
// The version and build shown (the overrides, or the build's own).
std::string DisplayVersionOf(const ViewState& v);

// The check button: an outside owner opens the manual instructions; otherwise the check starts
// when it can (the page waits for its outcome only while the owner is unknown), or a notice says
// in-app updates are off.
void TriggerAboutUpdateCheck(ViewState& v, const UpdateStatus& status, bool owned_elsewhere);
// The outcome of a check; nothing unless a check of this page waits.
void CompleteUpdateCheck(ViewState& v, std::string_view owner, bool supported,
                         const base::Status& err);

// The switches; a change while a mutation is busy is dropped.
void SetAutoCheckUpdate(ViewState& v, bool on);
void SetAutoDownloadUpdate(ViewState& v, bool on);

// A choice on the channel control: "alpha" asks for confirmation first, "stable" saves at once.
void ChooseUpdateChannel(ViewState& v, std::string_view channel);
// Saves desktop.update_channel ("stable" or "alpha"; anything else is ignored) in a copy of the
// live configuration; with check_after, a successful save is followed by an update check when
// the installation can run one.
void CommitUpdateChannel(ViewState& v, std::string_view channel, bool check_after);

}  // namespace zuvi::desktopui::about
