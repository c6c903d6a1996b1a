#include "internal/relayclient/error.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <memory>

#include "base/context.h"
#include "base/text.h"
#include "internal/relayclient/transport.h"

namespace zuvi::relayclient {

namespace {

// The decimal number that is all of text, or nullopt.
std::optional<int64_t> Whole(std::string_view text) {
  int64_t n = 0;
  if (text.empty()) return std::nullopt;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size() || n < 0) return std::nullopt;
  return n;
}

// An IMF-fixdate as Unix milliseconds.
std::optional<int64_t> ParseHttpDate(std::string_view v) {
  static constexpr std::array<std::string_view, 7> kDays = {"Mon", "Tue", "Wed", "Thu",
                                                            "Fri", "Sat", "Sun"};
  static constexpr std::array<std::string_view, 12> kMonths = {
      "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // "Sun, 06 Nov 1994 08:49:37 GMT"
  if (v.size() != 29 || v.substr(3, 2) != ", " || v[7] != ' ' || v[11] != ' ' || v[16] != ' ' ||
      v[19] != ':' || v[22] != ':' || v.substr(25) != " GMT") {
    return std::nullopt;
  }
  if (std::find(kDays.begin(), kDays.end(), v.substr(0, 3)) == kDays.end()) return std::nullopt;
  const auto month = std::find(kMonths.begin(), kMonths.end(), v.substr(8, 3));
  const auto day = Whole(v.substr(5, 2));
  const auto year = Whole(v.substr(12, 4));
  const auto hour = Whole(v.substr(17, 2));
  const auto minute = Whole(v.substr(20, 2));
  const auto second = Whole(v.substr(23, 2));
  if (month == kMonths.end() || !day || !year || !hour || !minute || !second || *hour > 23 ||
      *minute > 59 || *second > 60) {
    return std::nullopt;
  }
  const std::chrono::year_month_day date{
      std::chrono::year(static_cast<int>(*year)),
      std::chrono::month(static_cast<unsigned>(month - kMonths.begin() + 1)),
      std::chrono::day(static_cast<unsigned>(*day))};
  if (!date.ok()) return std::nullopt;
  const int64_t days = std::chrono::sys_days(date).time_since_epoch().count();
  return ((days * 24 + *hour) * 60 + *minute) * 60'000 + *second * 1000;
}

}  // namespace

std::string Error::Text() const {
  if (status <= 0) return "relay: " + code;
  return "relay: " + code + " (http " + std::to_string(status) + ")";
}

base::Error MakeError(int status, std::string_view code, std::string_view diagnostic,
                      std::optional<platform::IpAddress> blocked) {
  auto detail = std::make_shared<Error>();
  detail->status = status;
  detail->code = code;
  detail->diagnostic = diagnostic;
  detail->blocked = blocked;
  std::string text = detail->Text();
  return base::Error(kErrRelay, std::move(text)).WithDetail(std::move(detail));
}

const Error* AsRelayError(const base::Error& err) { return err.As<Error>(); }

int StatusOf(const base::Error& err) {
  const Error* re = AsRelayError(err);
  return re == nullptr ? 0 : re->status;
}

base::Error MapHTTPStatus(int status) {
  std::string_view code = "unavailable";
  switch (status) {
    case 400:
      code = "invalid_argument";
      break;
    case 401:
    case 403:
      code = "permission_denied";
      break;
    case 404:
    case 410:
      code = "not_found";
      break;
    case 409:
      code = "conflict";
      break;
    case 413:
      code = "limit_exceeded";
      break;
    case 429:
      code = "resource_exhausted";
      break;
    default:
      break;
  }
  return MakeError(status, code);
}

std::optional<int64_t> ParseRetryAfter(std::string_view value, int64_t now_ms) {
  const std::string_view v = base::TrimSpace(value);
  std::optional<int64_t> wait;
  const bool digits =
      !v.empty() && std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (digits) {
    // More seconds than a number holds asks for the longest wait too.
    wait = std::min(Whole(v).value_or(kMaxRetryAfterMs), kMaxRetryAfterMs / 1000) * 1000;
  } else if (auto at = ParseHttpDate(v)) {
    wait = std::max<int64_t>(0, *at - now_ms);
  }
  if (!wait) return std::nullopt;
  return std::min(*wait, kMaxRetryAfterMs);
}

base::Error MapAnswer(const HttpResponse& resp, int64_t now_ms) {
  base::Error err = MapHTTPStatus(resp.status);
  const auto value = HeaderValue(resp.headers, "Retry-After");
  const std::optional<int64_t> wait = value ? ParseRetryAfter(*value, now_ms) : std::nullopt;
  if (!wait || *wait <= 0) return err;
  auto detail = std::make_shared<Error>(*AsRelayError(err));
  detail->retry_after_ms = *wait;
  std::string text = detail->Text();
  return base::Error(kErrRelay, std::move(text)).WithDetail(std::move(detail));
}

std::string NetworkDiagnosticCode(const base::Error& err) {
  if (err.Is(base::kDeadlineExceeded) || err.Is(kErrTransportTimeout)) return "timeout";
  if (err.Is(kErrTransportDNS)) return "dns";
  if (err.Is(kErrTransportTLS)) return "tls";
  return "";
}

}  // namespace zuvi::relayclient
