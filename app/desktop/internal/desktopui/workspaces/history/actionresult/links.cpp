#include "app/desktop/internal/desktopui/workspaces/history/actionresult/links.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "app/desktop/internal/desktopui/live/live_mutations.h"
#include "base/http_url.h"
#include "base/text.h"
#include "internal/quickopen/quickopen.h"
#include "platform/ip_address.h"

namespace zuvi::desktopui::actionresult {
namespace {

// An IPv4-mapped IPv6 address (::ffff:a.b.c.d) as the IPv4 address it carries.
platform::IpAddress Unmapped(const platform::IpAddress& ip) {
  const auto& b = ip.bytes;
  bool mapped = ip.v6 && std::all_of(b.begin(), b.begin() + 10, [](uint8_t x) { return x == 0; }) &&
                b[10] == 0xff && b[11] == 0xff;
  if (!mapped) return ip;
  platform::IpAddress v4;
  std::copy(b.begin() + 12, b.end(), v4.bytes.begin());
  return v4;
}

// 127.0.0.0/8 or ::1, also mapped.
bool Loopback(const platform::IpAddress& address) {
  platform::IpAddress ip = Unmapped(address);
  if (!ip.v6) return ip.bytes[0] == 127;
  return std::all_of(ip.bytes.begin(), ip.bytes.end() - 1, [](uint8_t x) { return x == 0; }) &&
         ip.bytes[15] == 1;
}

// 0.0.0.0 or ::, also mapped.
bool Unspecified(const platform::IpAddress& address) {
  platform::IpAddress ip = Unmapped(address);
  return std::all_of(ip.bytes.begin(), ip.bytes.end(), [](uint8_t x) { return x == 0; });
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
