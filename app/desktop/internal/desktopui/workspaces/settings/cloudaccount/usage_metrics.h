// The relay usage figures shown by the cloud page, the relay group and the settings sidebar,
// worked out from the held snapshot every time they are drawn.
//
// Thread safety: RelayUsageMetrics reads the view (UI thread); the other functions use only
// their arguments and the local zone.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "app/desktop/internal/desktopui/workspaces/settings/cloudaccount/state.h"

namespace zuvi::desktopui {
struct ViewState;
}

namespace zuvi::desktopui::cloudsettings {

// The relay's largest single transfer when neither the usage nor the credential names one.
inline constexpr int64_t kDefaultMaxTransferBytes = 25 * 1024 * 1024;

RelayUsageSummary RelayUsageMetrics(const ViewState& v, const CloudAccountState& s, int64_t now_ms);

// "<1%", "45%" or "12.5%".
std::string PercentText(double percent);
// The end of the period in local time: "3 月 1 日 08:00" for Chinese (or no language), "Mar 1,
// 08:00" otherwise; "—" when empty, the text itself when it is no RFC 3339 time.
std::string ResetText(std::string_view period_end, std::string_view language);
// "Pro", "Free", "" or the tier as received.
std::string TierLabel(std::string_view tier);

}  // namespace zuvi::desktopui::cloudsettings
