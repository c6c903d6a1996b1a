// The relay group's actions on the working copy, for the group and its tests.
//
// Thread safety: UI thread only.
#pragma once

#include <string_view>

#include "app/desktop/internal/desktopui/workspaces/settings/cloud.h"
#include "internal/localconfig/model.h"

namespace zuvi::desktopui {
struct ViewState;
}

namespace zuvi::desktopui::settings {

// Stores an already normalised (or empty) relay address in the copy and the field. A different
// address closes the key editor, forgets the account's last error and usage and the stored key's
// report, and, for the official relay without an account or environment key, turns the relay off.
void SetRelayURL(ViewState& v, config::Config& cfg, bool& changed, const CloudAccount& cloud,
                 bool signed_in, std::string_view url);
// Normalises the field's text and stores it; an invalid address only sets the field's message.
void CommitRelayURLDraft(ViewState& v, config::Config& cfg, bool& changed,
                         const CloudAccount& cloud);
// Checks the typed key and saves it in a copy of cfg by a save of its own.
void SubmitRelayAccessKey(ViewState& v, const config::Config& cfg);
// The live model read a configuration: a relay address other than the one the field last took
// from it replaces the field's text and clears its message.
void FollowConfiguredRelayURL(ViewState& v);
// Empties the field and what it last took from the configuration (the account's own relay
// replaces any address).
void ForgetRelayURLDraft(ViewState& v);

}  // namespace zuvi::desktopui::settings
