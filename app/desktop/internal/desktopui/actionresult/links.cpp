#include "app/desktop/internal/desktopui/actionresult/links.h"

#include <algorithm>
#include <cctype>

#include "app/desktop/internal/desktopui/live_mutations.h"
#include "base/http_url.h"
#include "base/text.h"
#include "internal/quickopen/quickopen.h"
#include "platform/ip_address.h"

namespace zuvi::desktopui::actionresult {
namespace {

bool Loopback(const platform::IpAddress& ip) {
  if (!ip.v6) return ip.bytes[0] == 127;
  static constexpr std::array<uint8_t, 16> kLoopback6{0, 0, 0, 0, 0, 0, 0, 0,
                                                      0, 0, 0, 0, 0, 0, 0, 1};
  if (ip.bytes == kLoopback6) return true;
  // ::ffff:127.x.y.z
  bool mapped =
      std::all_of(ip.bytes.begin(), ip.bytes.begin() + 10, [](uint8_t b) { return b == 0; }) &&
      ip.bytes[10] == 0xff && ip.bytes[11] == 0xff;
  return mapped && ip.bytes[12] == 127;
}

bool Unspecified(const platform::IpAddress& ip) {
  if (!ip.v6) return ip.bytes[0] == 0 && ip.bytes[1] == 0 && ip.bytes[2] == 0 && ip.bytes[3] == 0;
  bool zero = std::all_of(ip.bytes.begin(), ip.bytes.end(), [](uint8_t b) { return b == 0; });
  bool mapped_zero =
      std::all_of(ip.bytes.begin(), ip.bytes.begin() + 10, [](uint8_t b) { return b == 0; }) &&
      ip.bytes[10] == 0xff && ip.bytes[11] == 0xff &&
      std::all_of(ip.bytes.begin() + 12, ip.bytes.end(), [](uint8_t b) { return b == 0; });
  return zero || mapped_zero;
}

}  // namespace

std::string ValidHTTPURL(std::string_view text) {
  std::string_view t = base::TrimSpace(text);
  if (t.empty() || !desktopui::ValidHTTPURL(t)) return {};
  return std::string(t);
}

std::string QRScannableURL(std::string_view text) {
  std::string url = ValidHTTPURL(text);
  if (url.empty() || url.size() > kMaxScannableURL) return {};
  std::optional<base::HttpUrlParts> parts = base::SplitHttpUrl(url);
  if (!parts) return {};
  std::string host(parts->host);
  std::transform(host.begin(), host.end(), host.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (host.empty() || host == "localhost" || host.ends_with(".localhost")) return {};
  if (std::optional<platform::IpAddress> ip = platform::ParseIp(host)) {
    if (Loopback(*ip) || Unspecified(*ip)) return {};
  }
  return url;
}

qrcode::Level ActionQRLevel(std::string_view url) {
  return url.size() <= kMediumLevelMaxURL ? qrcode::Level::kM : qrcode::Level::kL;
}

std::shared_ptr<const gui::Image> EncodeActionQRImage(std::string_view text) {
  std::string url = QRScannableURL(text);
  if (url.empty()) return nullptr;
  return qrcode::EncodeQRMatrixImage(url, ActionQRLevel(url), kQRImagePx);
}

base::Status OpenSystemURL(std::string_view url, const platform::DesktopSession& session) {
  std::string valid = ValidHTTPURL(url);
  if (valid.empty()) return base::Err(std::string(kOnlyHTTP));
  return quickopen::ExecuteOpenEffect("uri", valid, session);
}

base::Status OpenExternalURL(const URLOpener& opener, std::string_view url) {
  std::string valid = ValidHTTPURL(url);
  if (valid.empty()) return base::Err(std::string(kOnlyHTTP));
  if (opener) return opener(valid);
  return OpenSystemURL(valid);
}

}  // namespace zuvi::desktopui::actionresult
