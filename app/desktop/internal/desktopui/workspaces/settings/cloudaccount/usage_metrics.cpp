#include "app/desktop/internal/desktopui/workspaces/settings/cloudaccount/usage_metrics.h"

#include <fmt/format.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "app/desktop/internal/desktopui/i18n.h"
#include "base/rfc3339.h"
#include "base/text.h"

namespace zuvi::desktopui::cloudsettings {
namespace {

constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::string UpdatedText(const ViewState& v, int64_t fetched_at, int64_t now_ms) {
  int64_t age_s = (now_ms - fetched_at) / 1000;
  if (fetched_at == 0 || age_s < 60) return Tr(v, "刚刚更新");
  if (age_s >= 3600) return TrFormat(v, "%d 小时前更新", std::to_string(age_s / 3600));
  return TrFormat(v, "%d 分钟前更新", std::to_string(age_s / 60));
}

}  // namespace

std::string PercentText(double percent) {
  if (percent > 0 && percent < 1) return "<1%";
  if (percent == std::floor(percent)) return fmt::format("{}%", static_cast<int64_t>(percent));
  return fmt::format("{:.1f}%", percent);
}

std::string ResetText(std::string_view period_end, std::string_view language) {
  std::string_view text = base::TrimSpace(period_end);
  if (text.empty()) return "—";
  std::optional<int64_t> ms = base::ParseRFC3339(text);
  if (!ms) return std::string(text);
  time_t secs = static_cast<time_t>(std::floor(static_cast<double>(*ms) / 1000.0));
  struct tm t {};
  if (localtime_r(&secs, &t) == nullptr) return std::string(text);
  std::string lang = base::AsciiLower(language);
  if (lang.empty() || lang.starts_with("zh")) {
    // "M 月 D 日 HH:MM": shown only to Chinese readers, so it is not a translated text.
    return fmt::format("{} \u6708 {} \u65e5 {:02}:{:02}", t.tm_mon + 1, t.tm_mday, t.tm_hour,
                       t.tm_min);
  }
  return fmt::format("{} {}, {:02}:{:02}", kMonths[static_cast<size_t>(t.tm_mon) % 12], t.tm_mday,
                     t.tm_hour, t.tm_min);
}

std::string TierLabel(std::string_view tier) {
  std::string_view trimmed = base::TrimSpace(tier);
  std::string lower = base::AsciiLower(trimmed);
  if (lower == "pro") return "Pro";
  if (lower == "free" || lower == "default") return "Free";
  return std::string(trimmed);
}

RelayUsageSummary RelayUsageMetrics(const ViewState& v, const CloudAccountState& s,
                                    int64_t now_ms) {
  const cloudauth::RelayUsage& u = s.usage;
  RelayUsageSummary m;
  if (u.quota_bytes > 0) {
    m.percent = std::min(
        100.0, static_cast<double>(u.used_bytes) * 100.0 / static_cast<double>(u.quota_bytes));
  }
  m.remaining = u.remaining_bytes;
  if (m.remaining == 0 && u.used_bytes < u.quota_bytes) m.remaining = u.quota_bytes - u.used_bytes;
  m.remaining = std::max<int64_t>(0, m.remaining);
  if (u.quota_bytes <= 0) {
    m.level = "ok";
  } else if (m.percent >= 100 || m.remaining == 0) {
    m.level = "err";
  } else if (m.percent >= 80) {
    m.level = "warn";
  } else {
    m.level = "ok";
  }
  m.percent_text = PercentText(m.percent);
  m.reset_text = ResetText(u.period_end, CurrentLanguage(v));
  m.max_transfer = u.max_transfer_bytes;
  if (m.max_transfer < 1 && s.session.device_credential) {
    m.max_transfer = s.session.device_credential->max_transfer_bytes;
  }
  if (m.max_transfer < 1) m.max_transfer = kDefaultMaxTransferBytes;
  m.tier_label = TierLabel(u.tier);
  m.updated_text = UpdatedText(v, s.usage_fetched_at, now_ms);
  return m;
}

}  // namespace zuvi::desktopui::cloudsettings
