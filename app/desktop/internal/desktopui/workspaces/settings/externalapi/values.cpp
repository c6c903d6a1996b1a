#include "app/desktop/internal/desktopui/workspaces/settings/externalapi/values.h"

#include <charconv>
#include <system_error>

#include "base/text.h"

namespace zuvi::desktopui::externalapi {
namespace {

constexpr std::string_view kBullet = "•";

// host and port of "host:port" or "[host]:port": exactly one colon outside brackets, and
// brackets only around the whole host.
bool SplitHostPort(std::string_view s, std::string& host, std::string& port) {
  size_t colon = s.rfind(':');
  if (colon == std::string_view::npos) return false;
  std::string_view h = s.substr(0, colon);
  std::string_view p = s.substr(colon + 1);
  if (!h.empty() && h.front() == '[') {
    if (h.size() < 2 || h.back() != ']') return false;
    h = h.substr(1, h.size() - 2);
  } else if (h.find(':') != std::string_view::npos) {
    return false;  // an IPv6 host needs its brackets
  }
  if (h.find_first_of("[]") != std::string_view::npos ||
      p.find_first_of("[]") != std::string_view::npos) {
    return false;
  }
  host.assign(h);
  port.assign(p);
  return true;
}

}  // namespace

ListenParts SplitExternalListen(std::string_view listen) {
  ListenParts out;
  if (!SplitHostPort(base::TrimSpace(listen), out.host, out.port)) {
    return {std::string(kLoopbackHost), std::string(kDefaultPort)};
  }
  if (out.host.empty()) out.host = kLoopbackHost;
  if (out.port.empty()) out.port = kDefaultPort;
  return out;
}

std::string JoinExternalListen(std::string_view host, std::string_view port) {
  std::string out;
  if (host.find(':') != std::string_view::npos) {
    out.append("[").append(host).append("]");
  } else {
    out.append(host);
  }
  return out.append(":").append(port);
}

PortCheck ValidateExternalPort(std::string_view text) {
  std::string_view t = base::TrimSpace(text);
  uint16_t n = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
  if (t.empty() || ec != std::errc() || end != t.data() + t.size() || n == 0 ||
      std::to_string(n) != t) {
    return {.error = kPortError};
  }
  return {.port = n, .warning = n < 1024 ? kPortWarning : std::string_view()};
}

std::string MaskExternalAPIToken(std::string_view token) {
  std::string out;
  if (token.size() <= 13) {
    for (size_t i = 0; i < token.size(); ++i) out += kBullet;
    return out;
  }
  size_t keep = token.starts_with(kTokenPrefix) ? kTokenPrefix.size() : 5;
  out.assign(token.substr(0, keep));
  for (int i = 0; i < 16; ++i) out += kBullet;
  return out.append(token.substr(token.size() - 4));
}

std::string ExternalAPIDocsURL(std::string_view language) {
  bool english = language.size() >= 2 && (language[0] == 'e' || language[0] == 'E') &&
                 (language[1] == 'n' || language[1] == 'N');
  return english ? "https://docs.zuvi.app/en/external-api"
                 : "https://docs.zuvi.app/zh/external-api";
}

}  // namespace zuvi::desktopui::externalapi
