// The settings page "external-api": the switch of the service's external clipboard API with its
// read and write permissions, the listen scope and port, the endpoint address, the access token
// (load, generate, show, copy, rotate) and the documentation links. Controls edit the frame's
// working copy of the configuration; the settings workspace saves it.
//
//   auto state = std::make_shared<externalapi::ExternalAPISettingsState>();
//   hooks.pages["external-api"] = externalapi::ExternalAPIPageHook(state, options);
//
// Thread safety: UI thread only.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "app/desktop/internal/desktopui/workspaces/settings/externalapi/state.h"
#include "app/desktop/internal/desktopui/workspaces/settings/externalapi/tokens.h"
#include "app/desktop/internal/desktopui/workspaces/settings/settings.h"
#include "base/error.h"

namespace zuvi::desktopui::externalapi {

struct PageOptions {
  TokenCalls tokens;
  // Puts the token on the clipboard marked as a secret that clipboard histories leave out;
  // empty: copying the token fails (it never goes through the plain text clipboard).
  std::function<base::Status(std::string_view text)> copy_secret;
  // The machine's LAN address for the example URL.
  std::function<std::string()> lan_address;
};

void LiveExternalAPISettings(settings::PageFrame& f, const StatePtr& s, const PageOptions& o);
settings::PageHook ExternalAPIPageHook(StatePtr s, PageOptions o);

}  // namespace zuvi::desktopui::externalapi
