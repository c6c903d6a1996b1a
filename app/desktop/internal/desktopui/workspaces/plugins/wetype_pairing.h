// The keyboard app's shared space on its plugin's page: the pairing group (joined or paused row,
// the six-digit code form, or why the form is not offered yet), the connection options (resume
// an existing connection, a further sync instance), and the pairing request, one busy job of the
// live model against the service.
//
// Thread safety: UI thread only; the request runs on the live model's worker.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "app/desktop/internal/desktopkit/kit.h"
#include "app/desktop/internal/desktopui/live/device_roster.h"
#include "app/desktop/internal/desktopui/workspaces/plugins/catalogue.h"
#include "base/error.h"
#include "gui/ui.h"
#include "internal/localapi/localapi.h"

namespace zuvi::desktopui {
struct ViewState;
}

namespace zuvi::desktopui::plugins {

// The pairing state of the plugin page; dropped on every navigation change.
struct WeTypePairing {
  std::string code;     // the digits typed, at most 6
  std::string message;  // untranslated text of the last failure; empty when none
  bool busy = false;    // a pairing request of this page runs
  bool options_open = false;
};

inline constexpr int64_t kWeTypePairTimeoutMs = 95'000;
inline constexpr std::string_view kWeTypePairToast = "wetype-pair";
inline constexpr size_t kWeTypeCodeLength = 6;

// The plugin whose channels are the keyboard app's shared space.
bool IsKeyboardAppPlugin(const api::PluginInfo& p);
// The plugin runs, is configured as enabled and waits for no restart.
bool WeTypeReady(const ViewState& v, const api::PluginInfo& p);
// The first external channel the plugin serves; nullptr when it has not joined.
const ExternalChannel* WeTypeChannel(const ViewState& v, std::string_view plugin_id);
// The untranslated message for a pairing's outcome; empty on success.
std::string WeTypePairMessage(const base::Status& outcome);

// The page's pairing state, made when missing.
WeTypePairing& WeTypePairingState(const PluginsEnv& env);

// The group "微信输入法共享空间"; status is the plugin's untranslated status label.
void WeTypePairingContent(gui::Ui& ui, ViewState& v, const desktopkit::Kit& kit,
                          const PluginsEnv& env, std::string_view status, bool ready,
                          const api::PluginInfo& p);
// The disclosure "连接选项".
void WeTypeConnectionOptions(gui::Ui& ui, ViewState& v, const desktopkit::Kit& kit,
                             const PluginsEnv& env, bool ready, const api::PluginInfo& p);
// Starts a join with the typed code, or a resume without one. False when nothing started (busy,
// or the queue refused it).
bool PairWeType(ViewState& v, const PluginsEnv& env, const std::string& plugin_id, bool resume);

}  // namespace zuvi::desktopui::plugins
