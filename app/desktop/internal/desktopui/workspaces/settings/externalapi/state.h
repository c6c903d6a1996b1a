// The external API settings page's own state: the port being typed, the configured value it was
// last refreshed from, and what the page knows of the access token. It lives as long as the
// settings workspace; the token is kept here only, never written anywhere.
//
// Thread safety: UI thread only; the token jobs touch it only in the functions they hand back.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace zuvi::desktopui::externalapi {

struct ExternalAPISettingsState {
  std::string port_draft;
  // The configured listen value the draft was last refreshed from, or that the page last wrote.
  std::string synced_listen;
  std::string token;                // as last received; empty when none is known
  bool token_loaded = false;        // a load has completed, successfully or not
  bool token_loading = false;       // a load is queued or running
  bool token_busy = false;          // a generate or rotate is queued or running
  bool token_visible = false;       // the secret bar shows the token instead of the mask
  bool token_just_updated = false;  // a generate or rotate succeeded (kept from then on)
  bool rotate_dialog_open = false;
  // A load the full job queue refused is tried again from this time on (live clock, ms).
  int64_t load_retry_at = 0;
};

using StatePtr = std::shared_ptr<ExternalAPISettingsState>;

}  // namespace zuvi::desktopui::externalapi
