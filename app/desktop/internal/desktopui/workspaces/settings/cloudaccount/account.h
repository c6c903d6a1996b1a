// The cloud account's operations for the main window: following the saved session file, the
// three account actions (sign-in, relay provisioning, sign-out), the usage fetch and the links.
// Each action and fetch runs its network and file work on a background task of the live model
// under a time limit derived from the live context, and comes back as an apply function; the
// configuration changes go through the live model's configuration save.
//
// Thread safety: every function runs on the UI thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/desktop/internal/desktopui/workspaces/settings/cloudaccount/state.h"
#include "internal/localconfig/model.h"

namespace zuvi::desktopui {
struct ViewState;
}

namespace zuvi::desktopui::cloudsettings {

inline constexpr int64_t kSessionStatIntervalMs = 400;
inline constexpr int64_t kLoginTimeoutMs = 300'000;
inline constexpr int64_t kProvisionTimeoutMs = 30'000;
inline constexpr int64_t kLogoutTimeoutMs = 15'000;
inline constexpr int64_t kUsageTimeoutMs = 15'000;
inline constexpr int64_t kUsageRetryMs = 3'000;
inline constexpr int64_t kUsageRenewMs = 30'000;
inline constexpr int64_t kCloudBusyThresholdMs = 120;

// The shared pointer keeps the state alive for the completions of running tasks.
using StatePtr = std::shared_ptr<CloudAccountState>;

// The directory of the configuration file the service reported; empty when unknown.
std::string CloudProfileDir(const ViewState& v);
// The official relay: no relay URL, and the service does not say otherwise.
bool UsesOfficialRelay(const config::Config& cfg);
bool RelayKeyPresent(const config::Config& cfg);

// Follows cloud-session.json of the profile: looks at it at most every 400 ms and reads it only
// when its existence, modification time or size changed.
void EnsureSessionLoaded(CloudAccountState& s, const ViewState& v);

bool ShowBusy(const CloudAccountState& s, int64_t now_ms);
// When the busy indicator turns on without input (0: nothing pending).
int64_t NextBusyDeadline(const CloudAccountState& s, int64_t now_ms);

// The browser sign-in (up to 300 s); with provision and the official relay in cfg, then the
// device's relay credential, and the relay turned on.
void StartLogin(const StatePtr& s, ViewState& v, bool provision, const config::Config& cfg);
void ProvisionRelay(const StatePtr& s, ViewState& v, const config::Config& cfg);
void StartLogout(const StatePtr& s, ViewState& v, const config::Config& cfg);
// Ends the running action at once; its completion then adds no note.
void CancelAction(CloudAccountState& s);
// Turns the official relay on in a copy of the live configuration and saves it.
void ApplyRelayCredential(ViewState& v);

// Starts a usage fetch when one is due (every 3 s after a failure, every 30 s to renew).
void EnsureUsageLoaded(const StatePtr& s, ViewState& v, const config::Config& cfg);
// Starts a usage fetch at once (refresh and retry).
void RefreshUsage(const StatePtr& s, ViewState& v, const config::Config& cfg);
// The relay address was edited: the last note and the usage go, the file is looked at again.
void RelayChanged(CloudAccountState& s);

// The account's usage page at the cloud origin of the session.
std::string UsageManageURL(const CloudAccountState& s);

}  // namespace zuvi::desktopui::cloudsettings
