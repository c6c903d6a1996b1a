#include "app/desktop/internal/desktopui/workspaces/settings/cloudaccount/hooks.h"

#include <algorithm>
#include <utility>

#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/workspaces/settings/cloudaccount/usage_metrics.h"

namespace zuvi::desktopui::cloudsettings {

settings::CloudSnapshot SnapshotOf(const CloudAccountState& s, const ViewState& v) {
  int64_t now = v.live ? v.live->core->Now() : 0;
  settings::CloudSnapshot snap{
      .signed_in = s.signed_in,
      .reauth_required = s.reauth_required,
      .busy = s.busy,
      .show_busy = ShowBusy(s, now),
      .busy_label = s.busy_label,
      .err = s.err,
      .account_label = s.session.user.DisplayLabel(),
      .has_active_credential = s.session.HasActiveCredential(now),
      .usage_loaded = s.usage_loaded,
      .usage_loading = s.usage_loading,
  };
  if (s.usage_loaded) {
    RelayUsageSummary m = RelayUsageMetrics(v, s, now);
    snap.usage = {.quota_bytes = s.usage.quota_bytes,
                  .used_bytes = s.usage.used_bytes,
                  .remaining_bytes = m.remaining,
                  .max_transfer_bytes = m.max_transfer,
                  .reset_text = m.reset_text};
  }
  return snap;
}

settings::CloudAccount CloudAccountHooks(const StatePtr& s) {
  return {
      .ensure_session = [s](ViewState& v) { EnsureSessionLoaded(*s, v); },
      .read = [s](const ViewState& v) { return SnapshotOf(*s, v); },
      .ensure_usage = [s](ViewState& v,
                          const config::Config& cfg) { EnsureUsageLoaded(s, v, cfg); },
      .login = [s](ViewState& v, bool provision,
                   const config::Config& cfg) { StartLogin(s, v, provision, cfg); },
      .provision = [s](ViewState& v, const config::Config& cfg) { ProvisionRelay(s, v, cfg); },
      .logout = [s](ViewState& v, const config::Config& cfg) { StartLogout(s, v, cfg); },
      .relay_changed = [s](ViewState&) { RelayChanged(*s); },
  };
}

void AddBusyWake(ViewState& v, const StatePtr& s) {
  auto previous = v.commands.Get<cmd::NextPageDeadline>();
  v.commands.Handle<cmd::NextPageDeadline>([previous, s](const ViewState& view) -> int64_t {
    int64_t due = previous ? previous(view) : 0;
    int64_t busy = view.live ? NextBusyDeadline(*s, view.live->core->Now()) : 0;
    if (busy != 0 && (due == 0 || busy < due)) due = busy;
    return due;
  });
}

}  // namespace zuvi::desktopui::cloudsettings
