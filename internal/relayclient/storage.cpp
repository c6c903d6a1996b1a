#include <cstdlib>

#include "base/text.h"
#include "internal/relayclient/client.h"
#include "internal/relayclient/url.h"
#include "platform/resolve.h"

namespace zuvi::relayclient {
namespace {

platform::IpAddress Unmapped(const platform::IpAddress& ip) {
  static constexpr uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  if (!ip.v6 || !std::equal(kMapped, kMapped + 12, ip.bytes.begin())) return ip;
  platform::IpAddress v4;
  std::copy(ip.bytes.begin() + 12, ip.bytes.end(), v4.bytes.begin());
  return v4;
}

bool IsRelayHeader(std::string_view name) {
  const std::string n = base::AsciiLower(base::TrimSpace(name));
  return n == "authorization" || n.starts_with("x-zuvi-");
}

base::Result<std::vector<platform::IpAddress>> SystemResolve(const base::Context&,
                                                             std::string_view host) {
  auto r = platform::ResolveHost(host);
  if (!r) return base::Err(base::Error(kErrTransportDNS, r.error().message()));
  return r;
}

// One entry of a no_proxy list matches the host: "*", the host itself, or a domain suffix (with
// or without a leading dot).
bool NoProxyMatches(std::string_view list, std::string_view host, std::string_view port) {
  while (!list.empty()) {
    const size_t comma = list.find(',');
    const std::string_view entry = list.substr(0, comma);
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    std::string e = base::AsciiLower(base::TrimSpace(entry));
    if (e.empty()) continue;
    if (e == "*") return true;
    // An entry may name a port.
    const size_t colon = e.rfind(':');
    if (colon != std::string::npos && e.find(']') == std::string::npos && e.find(':') == colon) {
      if (e.substr(colon + 1) != port) continue;
      e = e.substr(0, colon);
    }
    if (e.starts_with("[") && e.ends_with("]")) e = e.substr(1, e.size() - 2);
    if (e.starts_with(".")) e = e.substr(1);
    if (host == e ||
        (host.size() > e.size() && host.ends_with(e) && host[host.size() - e.size() - 1] == '.')) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool IsAllowedStorageIP(const platform::IpAddress& raw, bool loopback_allowed) {
  const platform::IpAddress ip = Unmapped(raw);
  const auto& b = ip.bytes;
  if (!ip.v6) {
    if (b[0] == 127) return loopback_allowed;
    if (b[0] == 10 || (b[0] == 172 && (b[1] & 0xF0) == 16) || (b[0] == 192 && b[1] == 168)) {
      return false;
    }
    if (b[0] == 169 && b[1] == 254) return false;
    if ((b[0] & 0xF0) == 224) return false;  // multicast, link-local multicast included
    if (b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] == 0) return false;
    if (b[0] == 100 && (b[1] & 0xC0) == 64) return false;
    return true;
  }
  bool zero_prefix = true;
  for (size_t i = 0; i < 15; ++i) zero_prefix = zero_prefix && b[i] == 0;
  if (zero_prefix && b[15] == 1) return loopback_allowed;
  if (zero_prefix && b[15] == 0) return false;
  if ((b[0] & 0xFE) == 0xFC) return false;                  // fc00::/7
  if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return false;  // fe80::/10
  if (b[0] == 0xFF) return false;                           // every multicast scope
  return true;
}

bool IsAllowedOriginHostIP(const platform::IpAddress& raw) {
  const platform::IpAddress ip = Unmapped(raw);
  const auto& b = ip.bytes;
  if (!ip.v6) return (b[0] & 0xF0) != 224 && !(b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] == 0);
  bool zero = true;
  for (uint8_t x : b) zero = zero && x == 0;
  return !zero && b[0] != 0xFF;
}

base::Error BlockedStorageAddress(const platform::IpAddress& ip) {
  return MakeError(0, "invalid_storage_url", "address_blocked", Unmapped(ip));
}

void StripRelayHeaders(Headers& headers) {
  std::erase_if(headers, [](const auto& kv) { return IsRelayHeader(kv.first); });
}

void ApplySafeStorageHeaders(Headers& dst, const std::map<std::string, std::string>& grant) {
  for (const auto& [name, value] : grant) {
    const std::string n = base::AsciiLower(base::TrimSpace(name));
    if (n.empty() || n == "authorization" || n == "host" || n == "content-length" ||
        n.starts_with("x-zuvi-")) {
      continue;
    }
    if (n.find_first_of("\r\n:") != std::string::npos) continue;
    // The canonical form: each dash-separated word capitalised.
    std::string canonical = n;
    bool upper = true;
    for (char& c : canonical) {
      if (upper) c = base::AsciiUpper(c);
      upper = c == '-';
    }
    SetHeader(dst, canonical, value);
  }
}

base::Status Client::ValidateStorageURL(std::string_view raw) const {
  const auto bad = [] { return base::Err(MakeError(0, "invalid_storage_url")); };
  auto u = ParseURL(base::TrimSpace(raw));
  if (!u || u->opaque || u->authority.empty() || u->has_userinfo || u->has_fragment) return bad();
  if (u->host.empty()) return bad();
  if (u->scheme == "http") {
    if (!loopback_storage_ || !IsLoopbackHost(u->host)) return bad();
  } else if (u->scheme != "https") {
    return bad();
  }
  if (u->host == "localhost" || u->host.ends_with(".localhost")) {
    if (!loopback_storage_) return bad();
    return {};
  }
  if (auto ip = platform::ParseIp(u->host)) {
    const bool allowed = OnOriginHost(u->host) ? IsAllowedOriginHostIP(*ip)
                                               : IsAllowedStorageIP(*ip, loopback_storage_);
    if (!allowed) return base::Err(BlockedStorageAddress(*ip));
  }
  return {};
}

bool Client::OnOriginHost(std::string_view host) const {
  if (origin_host_.empty()) return false;
  const auto ip = platform::ParseIp(host);
  const auto origin_ip = platform::ParseIp(origin_host_);
  if (ip || origin_ip) return ip && origin_ip && Unmapped(*ip) == Unmapped(*origin_ip);
  return base::AsciiLower(host) == origin_host_;
}

base::Result<std::vector<platform::IpAddress>> Client::AllowedStorageAddresses(
    const base::Context& ctx, std::string_view host) {
  const bool origin_host = OnOriginHost(host);
  const auto allowed_ip = [&](const platform::IpAddress& ip) {
    return origin_host ? IsAllowedOriginHostIP(ip) : IsAllowedStorageIP(ip, loopback_storage_);
  };
  if (auto ip = platform::ParseIp(host)) {
    if (!allowed_ip(*ip)) return base::Err(BlockedStorageAddress(*ip));
    return std::vector<platform::IpAddress>{Unmapped(*ip)};
  }
  auto resolved = config_.resolver ? config_.resolver(ctx, host) : SystemResolve(ctx, host);
  if (!resolved) {
    std::string diag = NetworkDiagnosticCode(resolved.error());
    if (diag.empty()) diag = "dns";
    return base::Err(MakeError(0, "unavailable", diag));
  }
  if (resolved->empty()) return base::Err(MakeError(0, "unavailable", "dns"));
  std::vector<platform::IpAddress> allowed;
  std::optional<platform::IpAddress> first_refused;
  for (const auto& ip : *resolved) {
    if (allowed_ip(ip)) {
      allowed.push_back(Unmapped(ip));
    } else if (!first_refused) {
      first_refused = ip;
    }
  }
  if (allowed.empty()) return base::Err(BlockedStorageAddress(*first_refused));
  return allowed;
}

std::string Client::ProxyFor(std::string_view url) const {
  const auto env = [&](std::string_view name) -> std::optional<std::string> {
    if (config_.getenv) return config_.getenv(name);
    const char* v = std::getenv(std::string(name).c_str());
    if (v == nullptr) return std::nullopt;
    return std::string(v);
  };
  const auto first = [&](std::initializer_list<std::string_view> names) -> std::string {
    for (std::string_view n : names) {
      if (auto v = env(n); v && !base::TrimSpace(*v).empty()) {
        return std::string(base::TrimSpace(*v));
      }
    }
    return "";
  };
  auto u = ParseURL(url);
  if (!u) return "";
  // The upper-case HTTP_PROXY is never read: a CGI-style caller can set it from a request.
  const std::string proxy =
      u->scheme == "https" ? first({"https_proxy", "HTTPS_PROXY"}) : first({"http_proxy"});
  if (proxy.empty()) return "";
  std::string port = u->port;
  if (port.empty()) port = u->scheme == "https" ? "443" : "80";
  const std::string no_proxy = first({"no_proxy", "NO_PROXY"});
  if (!no_proxy.empty() && NoProxyMatches(no_proxy, u->host, port)) return "";
  // Loopback storage never goes through a proxy.
  if (IsLoopbackHost(u->host)) return "";
  return proxy;
}

base::Result<HttpResponse> Client::DoStorage(const base::Context& ctx, HttpRequest req) {
  StripRelayHeaders(req.headers);
  const std::string first_method = base::AsciiUpper(req.method);
  for (int redirects = 0;; ++redirects) {
    Transport* transport = config_.storage.get();
    if (transport == nullptr) {
      transport = storage_.get();
      req.proxy = ProxyFor(req.url);
      req.pins.reset();
      if (req.proxy.empty()) {
        auto u = ParseURL(req.url);
        if (!u) return base::Err(MakeError(0, "invalid_storage_url"));
        int port = u->scheme == "https" ? 443 : 80;
        if (!u->port.empty()) port = std::atoi(u->port.c_str());
        if (port <= 0 || port > 65535) return base::Err(MakeError(0, "invalid_storage_url"));
        ZUVI_ASSIGN_OR_RETURN(auto allowed, AllowedStorageAddresses(ctx, u->host));
        req.pins = ConnectPins{u->host, static_cast<uint16_t>(port), std::move(allowed)};
      }
    }
    if (!req.pace) req.pace = config_.pace;
    auto resp = transport->RoundTrip(ctx, req);
    if (!resp) {
      if (auto st = ctx.Err(); !st) return base::Err(std::move(st).error());
      if (AsRelayError(resp.error()) != nullptr) return resp;
      return base::Err(MakeError(0, "unavailable", NetworkDiagnosticCode(resp.error())));
    }
    const int s = resp->status;
    auto location = HeaderValue(resp->headers, "Location");
    if (!(s == 301 || s == 302 || s == 303 || s == 307 || s == 308) || !location) return resp;
    if (redirects + 1 > 2) return base::Err(MakeError(0, "unavailable", "redirect_blocked"));
    if (first_method != "GET" && first_method != "HEAD") {
      return base::Err(MakeError(0, "invalid_storage_url", "redirect_blocked"));
    }
    std::string next = std::string(base::TrimSpace(*location));
    if (next.starts_with("/") && !next.starts_with("//")) {
      auto cur = ParseURL(req.url);
      if (!cur) return base::Err(MakeError(0, "invalid_storage_url"));
      next = cur->scheme + "://" + cur->authority + next;
    }
    ZUVI_RETURN_IF_ERROR(ValidateStorageURL(next));
    req.url = next;
    StripRelayHeaders(req.headers);
  }
}

}  // namespace zuvi::relayclient
