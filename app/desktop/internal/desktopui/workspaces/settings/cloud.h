// What the settings pages need of the cloud account: its state as one snapshot per frame and the
// operations they may start. The account itself (browser sign-in, device relay credentials,
// usage reads) is kept elsewhere; every member may be empty.
//
// Thread safety: UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "internal/localconfig/model.h"

namespace zuvi::desktopui {
struct ViewState;
}

namespace zuvi::desktopui::settings {

struct RelayUsage {
  int64_t quota_bytes = 0;
  int64_t used_bytes = 0;
  int64_t remaining_bytes = 0;     // 0: unknown, worked out from quota and use
  int64_t max_transfer_bytes = 0;  // the plan's largest relayed item; 0: unknown
  std::string reset_text;          // when the quota starts again, as shown
};

struct CloudSnapshot {
  bool signed_in = false;
  bool reauth_required = false;
  bool busy = false;       // an account operation is in flight
  bool show_busy = false;  // ... and has run long enough to show it
  std::string busy_label;  // untranslated
  std::string err;         // the last failure, as shown
  std::string account_label;
  bool has_active_credential = false;  // the saved session holds a usable relay credential now
  bool usage_loaded = false;
  bool usage_loading = false;
  RelayUsage usage;
};

struct CloudAccount {
  // Brings the account up to date with the saved session (looks at the file at most now and
  // then).
  std::function<void(ViewState&)> ensure_session;
  std::function<CloudSnapshot(const ViewState&)> read;
  std::function<void(ViewState&, const config::Config&)> ensure_usage;
  std::function<void(ViewState&, bool provision, const config::Config&)> login;
  std::function<void(ViewState&, const config::Config&)> provision;
  std::function<void(ViewState&, const config::Config&)> logout;
  // The relay address changed: forget the last error and the usage, look at the session again.
  std::function<void(ViewState&)> relay_changed;
};

// The usage meter of the official relay.
enum class UsageLevel { kOk, kWarn, kErr };
struct UsageMeter {
  double percent = 0;  // of the quota, at most 100
  int64_t remaining = 0;
  UsageLevel level = UsageLevel::kOk;
};
UsageMeter MeterOf(const RelayUsage& usage);

}  // namespace zuvi::desktopui::settings
