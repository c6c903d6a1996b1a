// The main window's view of the cloud account: whether this device is signed in, the saved
// session it last read, the running account action and the relay usage snapshot.
//
// Thread safety: UI thread only; background tasks work on copies.
#pragma once

#include <cstdint>
#include <string>

#include "base/context.h"
#include "internal/cloudauth/session.h"

namespace zuvi::desktopui::cloudsettings {

// Times are Unix milliseconds of the live model's clock; 0 means unset.
struct CloudAccountState {
  // The session file as last examined.
  std::string loaded_dir;
  int64_t loaded_mod_ns = 0;
  int64_t loaded_size = 0;
  bool has_file = false;
  int64_t last_stat_at = 0;  // 0: examine at the next call

  bool signed_in = false;
  bool reauth_required = false;
  cloudauth::Session session;

  // The running account action.
  bool busy = false;
  int64_t busy_since = 0;
  std::string busy_label;  // untranslated; translated where it is drawn
  std::string err;         // translated note of the last action
  base::CancelFunc cancel;
  bool has_cancel = false;
  // Numbers the actions, so that the completion of one the user cancelled leaves a newer one be.
  uint64_t action_serial = 0;
  // The newest action whose completion came back, applied or not (a cancelled one's included).
  uint64_t settled_action = 0;

  // The relay usage.
  bool usage_loaded = false;
  bool usage_loading = false;
  cloudauth::RelayUsage usage;
  std::string usage_err;  // translated
  int64_t usage_fetched_at = 0;
  int64_t usage_last_try_at = 0;  // start of the latest fetch, for the spacing of retries
  // The fetch whose result is awaited (0: none); fetch_serial numbers every fetch, so that a
  // result is told apart from a newer fetch's even when both started in the same millisecond.
  uint64_t usage_awaited = 0;
  uint64_t fetch_serial = 0;
  // The newest fetch whose result came back, whether it still applied or was dropped.
  uint64_t settled_fetch = 0;

  void ResetUsage() {
    usage_loaded = false;
    usage_loading = false;
    usage = {};
    usage_err.clear();
    usage_fetched_at = 0;
    usage_last_try_at = 0;
    usage_awaited = 0;
  }
};

// The usage figures as shown.
struct RelayUsageSummary {
  double percent = 0;  // of the quota, at most 100
  int64_t remaining = 0;
  std::string level;  // "ok", "warn" or "err"
  std::string percent_text;
  std::string reset_text;
  int64_t max_transfer = 0;
  std::string tier_label;
  std::string updated_text;
};

}  // namespace zuvi::desktopui::cloudsettings
