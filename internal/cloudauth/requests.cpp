#include <array>
#include <memory>

#include "base/encoding.h"
#include "base/json.h"
#include "base/random.h"
#include "base/text.h"
#include "internal/cloudauth/cloud_api.h"
#include "internal/cloudauth/url_parts.h"
#include "platform/host.h"

namespace zuvi::cloudauth {
namespace {

constexpr size_t kReadCap = 65536;
constexpr size_t kRevokeReadCap = 4096;
constexpr size_t kMaxDeviceNameBytes = 120;
constexpr int64_t kDefaultTimeoutMs = 20'000;

constexpr std::array<std::string_view, 18> kKnownCodes = {
    "invalid_grant",   "session_revoked",     "relay_origin_unavailable",
    "invalid_request", "invalid_client",      "invalid_token",
    "expired_token",   "access_denied",       "unauthorized",
    "forbidden",       "invalid_scope",       "insufficient_scope",
    "rate_limited",    "too_many_requests",   "temporarily_unavailable",
    "server_error",    "service_unavailable", "account_deletion_failed"};

struct TokenResponse {
  std::string access_token;
  std::string refresh_token;
  int64_t expires_in = 0;
  std::optional<User> user;
  std::string relay_url;
  std::optional<std::vector<std::string>> trusted_relay_origins;
  int64_t trusted_relay_origins_expires_at_ms = 0;

  RelayDiscovery discovery() const {
    return RelayDiscovery{relay_url, trusted_relay_origins, trusted_relay_origins_expires_at_ms};
  }
};

struct ErrorBody {
  std::optional<base::json::Value> error;
};

}  // namespace
}  // namespace zuvi::cloudauth

namespace zuvi::base::json {
template <>
struct Fields<cloudauth::TokenResponse> {
  using T = cloudauth::TokenResponse;
  static constexpr auto kList = FieldList{
      Field("access_token", &T::access_token),
      Field("refresh_token", &T::refresh_token),
      Field("expires_in", &T::expires_in),
      Field("user", &T::user),
      Field("relay_url", &T::relay_url),
      Field("trusted_relay_origins", &T::trusted_relay_origins),
      Field("trusted_relay_origins_expires_at_ms", &T::trusted_relay_origins_expires_at_ms)};
};
template <>
struct Fields<cloudauth::ErrorBody> {
  static constexpr auto kList = FieldList{Field("error", &cloudauth::ErrorBody::error)};
};
}  // namespace zuvi::base::json

namespace zuvi::cloudauth {
namespace {

int64_t NowMs() { return base::RealClock().Now(); }

std::string TrimCopy(std::string_view s) { return std::string(base::TrimSpace(s)); }

// A compact JSON object of string members; REQUIRES: keys in alphabetical order.
std::string JsonBody(std::initializer_list<std::pair<std::string_view, std::string_view>> members,
                     bool drain = false) {
  std::string out = "{";
  bool first = true;
  for (const auto& [k, v] : members) {
    if (!first) out.push_back(',');
    first = false;
    base::json::AppendString(out, k);
    out.push_back(':');
    base::json::AppendString(out, v);
  }
  if (drain) {
    // "drain" sorts before every other member of the credential request.
    out.insert(1, first ? "\"drain\":true" : "\"drain\":true,");
  }
  out.push_back('}');
  return out;
}

HttpRequest Post(const std::string& url, std::string body, size_t cap) {
  HttpRequest r;
  r.method = "POST";
  r.url = url;
  r.headers = {{"Content-Type", "application/json"}};
  r.body = std::move(body);
  r.max_body_bytes = cap;
  return r;
}

void AddBearer(HttpRequest& r, const std::string& token) {
  r.headers.emplace_back("Authorization", "Bearer " + token);
}

base::Error Refused(const HttpResponse& resp, std::string op) {
  auto api = std::make_shared<APIError>(resp.status, parseCloudErrorCode(resp.body), std::move(op));
  return base::Error(api->Text()).WithDetail(api);
}

// Sends req; a failure before an answer arrives becomes send_failure (the cause is not kept: it
// may name the URL).
base::Result<HttpResponse> Send(const base::Context& ctx, HttpClient& http,
                                const std::string& cloud_url, const HttpRequest& req,
                                std::string_view send_failure) {
  auto resp = doCloudRequest(ctx, &http, cloud_url, req);
  if (!resp) {
    if (ctx.Done()) return base::Err(ctx.Err().error());
    return base::Err(base::Wrap(std::move(resp).error(), send_failure));
  }
  return resp;
}

}  // namespace

std::string APIError::Text() const {
  if (code_.empty()) return op_ + " failed (http " + std::to_string(status_) + ")";
  return op_ + " failed (http " + std::to_string(status_) + ": " + code_ + ")";
}

bool APIError::IsAuthoritativeRevocation() const {
  return status_ == 401 && (code_ == "invalid_grant" || code_ == "session_revoked");
}

const APIError* AsAPIError(const base::Error& err) { return err.As<APIError>(); }

bool isAuthoritativeRevocation(const base::Error& err) {
  const APIError* api = AsAPIError(err);
  return api != nullptr && api->IsAuthoritativeRevocation();
}

bool IsRetryableUnauthorized(const base::Error& err) {
  const APIError* api = AsAPIError(err);
  return api != nullptr && api->status() == 401 && !api->IsAuthoritativeRevocation();
}

std::string classifyCloudErrorCode(std::string_view code) {
  const std::string c = base::AsciiLower(base::TrimSpace(code));
  if (c.empty()) return c;
  for (std::string_view known : kKnownCodes) {
    if (c == known) return c;
  }
  return "unknown_error";
}

std::string parseCloudErrorCode(std::string_view body) {
  auto parsed = base::json::Unmarshal<ErrorBody>(body);
  if (!parsed || !parsed->error || parsed->error->kind() != base::json::Value::Kind::kString) {
    return "";
  }
  return classifyCloudErrorCode(parsed->error->string_value());
}

std::string resolveDeviceName(std::string_view name) {
  std::string out = TrimCopy(name);
  if (out.empty()) out = TrimCopy(platform::HostName());
  if (out.empty()) out = "Zuvi device";
  if (out.size() <= kMaxDeviceNameBytes) return out;
  // Cut at a character boundary: a split UTF-8 sequence would make the request body invalid.
  size_t cut = 0;
  while (cut < out.size()) {
    const base::DecodedRune r = base::DecodeRune(std::string_view(out).substr(cut));
    const size_t len = r.size == 0 ? 1 : r.size;
    if (cut + len > kMaxDeviceNameBytes) break;
    cut += len;
  }
  out.resize(cut);
  return out;
}

std::string firstNonEmpty(std::initializer_list<std::string_view> texts) {
  for (std::string_view t : texts) {
    if (!base::TrimSpace(t).empty()) return std::string(t);
  }
  return "";
}

std::string randomBase64URL(size_t n) {
  const std::vector<uint8_t> bytes = base::RandomBytes(n);
  return base::EncodeBase64(bytes, base::kBase64RawUrl);
}

HttpClient& clientOrDefault(HttpClient* http) {
  if (http != nullptr) return *http;
  static const std::shared_ptr<HttpClient> fallback = NewCurlHttpClient(kDefaultTimeoutMs);
  return *fallback;
}

std::string canonicalCloudOrigin(std::string_view url) {
  auto parts = SplitUrl(url);
  if (!parts) return "";
  std::string host = base::AsciiLower(base::TrimSpace(parts->host()));
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  std::string out = TrimCopy(parts->scheme) + "://" + host;
  const std::string_view port = parts->port();
  const bool default_port =
      (parts->scheme == "https" && port == "443") || (parts->scheme == "http" && port == "80");
  if (!port.empty() && !default_port) out.append(":").append(port);
  return out;
}

bool sameCloudOrigin(std::string_view cloud_url, std::string_view url) {
  auto u = SplitUrl(url);
  auto c = SplitUrl(cloud_url);
  if (!u || !c || u->host().empty() || u->has_user_info() || c->host().empty()) return false;
  if (canonicalCloudOrigin(cloud_url) != canonicalCloudOrigin(url)) return false;
  std::string_view base_path = c->path;
  while (base_path.ends_with('/')) base_path.remove_suffix(1);
  if (base_path.empty()) return true;
  if (u->path == base_path) return true;
  return u->path.size() > base_path.size() && u->path.starts_with(base_path) &&
         u->path[base_path.size()] == '/';
}

base::Result<HttpResponse> doCloudRequest(const base::Context& ctx, HttpClient* http,
                                          const std::string& cloud_url, const HttpRequest& req) {
  auto cloud = ResolveCloudURL(cloud_url);
  if (!cloud) return base::Err("invalid cloud URL");
  if (!sameCloudOrigin(*cloud, req.url)) return base::Err("cloud request origin mismatch");
  auto resp = clientOrDefault(http).Do(ctx, req);
  if (!resp) return base::Err("cloud API transport failed");
  const int s = resp->status;
  const bool redirect = s == 301 || s == 302 || s == 303 || s == 307 || s == 308;
  // A redirect is refused (it would carry Authorization and Cookie elsewhere): the client never
  // follows it, and the call fails as a transport failure would.
  if (redirect && !resp->Header("Location").empty()) return base::Err("cloud API transport failed");
  if (!sameCloudOrigin(*cloud, resp->url) || (s >= 300 && s <= 399)) {
    return base::Err("cloud response origin mismatch");
  }
  return resp;
}

base::Result<Session> exchangeCode(const base::Context& ctx, HttpClient& http,
                                   const std::string& cloud_url, const std::string& code,
                                   const std::string& verifier, const std::string& redirect_uri,
                                   const std::string& device_name) {
  HttpRequest req = Post(cloud_url + "/api/auth/token",
                         JsonBody({{"code", code},
                                   {"code_verifier", verifier},
                                   {"device_name", device_name},
                                   {"redirect_uri", redirect_uri}}),
                         kReadCap);
  ZUVI_ASSIGN_OR_RETURN(HttpResponse resp,
                        Send(ctx, http, cloud_url, req, "cloud token exchange request failed"));
  if (resp.status != 200) return base::Err(Refused(resp, "cloud token exchange"));
  auto body = base::json::Unmarshal<TokenResponse>(resp.body);
  if (!body || base::TrimSpace(body->access_token).empty() ||
      base::TrimSpace(body->refresh_token).empty()) {
    return base::Err("cloud token exchange returned invalid response");
  }
  const int64_t now = NowMs();
  Session s;
  s.set_discovery(body->discovery().validated(now));
  s.state = std::string(kStateActive);
  s.cloud_url = cloud_url;
  s.access_token = TrimCopy(body->access_token);
  s.refresh_token = TrimCopy(body->refresh_token);
  s.device_name = device_name;
  s.signed_in_at_ms = now;
  s.access_expires_at_ms = body->expires_in > 0 ? now + body->expires_in * 1000 : 0;
  if (body->user) s.user = *body->user;
  return s;
}

base::Result<Session> Refresh(const base::Context& ctx, HttpClient* http, const Session& s) {
  ZUVI_ASSIGN_OR_RETURN(std::string cloud_url, ResolveCloudURL(s.cloud_url));
  if (base::TrimSpace(s.refresh_token).empty()) {
    return base::Err("cloud session has no refresh token");
  }
  HttpRequest req = Post(cloud_url + "/api/auth/refresh",
                         JsonBody({{"refresh_token", s.refresh_token}}), kReadCap);
  ZUVI_ASSIGN_OR_RETURN(HttpResponse resp, Send(ctx, clientOrDefault(http), cloud_url, req,
                                                "cloud token refresh request failed"));
  if (resp.status != 200) return base::Err(Refused(resp, "cloud token refresh"));
  auto body = base::json::Unmarshal<TokenResponse>(resp.body);
  if (!body || base::TrimSpace(body->access_token).empty()) {
    return base::Err("cloud token refresh returned invalid response");
  }
  const int64_t now = NowMs();
  Session out = s.Clone();
  if (body->trusted_relay_origins) out.set_discovery(body->discovery().validated(now));
  out.state = std::string(kStateActive);
  out.cloud_url = cloud_url;
  out.access_token = TrimCopy(body->access_token);
  if (!base::TrimSpace(body->refresh_token).empty())
    out.refresh_token = TrimCopy(body->refresh_token);
  if (body->expires_in > 0) out.access_expires_at_ms = now + body->expires_in * 1000;
  return out;
}

base::Status Logout(const base::Context& ctx, HttpClient* http, const Session& s) {
  ZUVI_ASSIGN_OR_RETURN(std::string cloud_url, ResolveCloudURL(s.cloud_url));
  if (base::TrimSpace(s.refresh_token).empty()) return {};
  HttpRequest req = Post(cloud_url + "/api/auth/revoke",
                         JsonBody({{"refresh_token", s.refresh_token}}), kRevokeReadCap);
  ZUVI_ASSIGN_OR_RETURN(HttpResponse resp, Send(ctx, clientOrDefault(http), cloud_url, req,
                                                "cloud session revoke request failed"));
  if (resp.status < 500) return {};
  return base::Err(Refused(resp, "cloud session revoke"));
}

base::Status RevokeDeviceCredentials(const base::Context& ctx, HttpClient* http, const Session& s) {
  ZUVI_ASSIGN_OR_RETURN(std::string cloud_url, ResolveCloudURL(s.cloud_url));
  HttpClient& client = clientOrDefault(http);
  Session cur = s.Clone();
  if (base::TrimSpace(cur.access_token).empty() ||
      (cur.access_expires_at_ms > 0 && NowMs() + 60'000 >= cur.access_expires_at_ms)) {
    if (auto refreshed = Refresh(ctx, &client, cur)) cur = std::move(*refreshed);
  }
  if (base::TrimSpace(cur.access_token).empty()) {
    return base::Err("cloud session has no access token");
  }
  return deleteDeviceCredential(ctx, client, cloud_url, cur.access_token);
}

base::Status deleteDeviceCredential(const base::Context& ctx, HttpClient& http,
                                    const std::string& cloud_url, const std::string& access_token) {
  HttpRequest req;
  req.method = "DELETE";
  req.url = cloud_url + "/api/v1/device-credentials/relay";
  req.max_body_bytes = kReadCap;
  AddBearer(req, access_token);
  ZUVI_ASSIGN_OR_RETURN(HttpResponse resp, Send(ctx, http, cloud_url, req,
                                                "cloud device credential revoke request failed"));
  if (resp.status == 200 || resp.status == 204 || resp.status == 404) return {};
  return base::Err(Refused(resp, "cloud device credential revoke"));
}

base::Result<DeviceCredential> postDeviceCredential(const base::Context& ctx, HttpClient& http,
                                                    const std::string& cloud_url,
                                                    const std::string& access_token,
                                                    const std::string& device_name,
                                                    const std::string& relay_origin, bool drain) {
  const std::string body =
      relay_origin.empty()
          ? JsonBody({{"device_name", device_name}}, drain)
          : JsonBody({{"device_name", device_name}, {"relay_origin", relay_origin}}, drain);
  HttpRequest req = Post(cloud_url + "/api/v1/device-credentials/relay", body, kReadCap);
  AddBearer(req, access_token);
  ZUVI_ASSIGN_OR_RETURN(HttpResponse resp,
                        Send(ctx, http, cloud_url, req, "cloud device credential request failed"));
  if (resp.status != 200 && resp.status != 201) {
    return base::Err(Refused(resp, "cloud device credential issue"));
  }
  auto cred = base::json::Unmarshal<DeviceCredential>(resp.body);
  if (!cred || base::TrimSpace(cred->credential).empty()) {
    return base::Err("cloud returned invalid device credential");
  }
  ZUVI_ASSIGN_OR_RETURN(std::string relay, NormalizeAdvertisedRelayURL(cred->relay_url));
  cred->id = TrimCopy(cred->id);
  cred->key_prefix = TrimCopy(cred->key_prefix);
  cred->credential = TrimCopy(cred->credential);
  cred->relay_url = relay;
  if (!relay_origin.empty() && credentialOrigin(*cred) != relay_origin) {
    return base::Err("cloud returned a credential for a different relay origin");
  }
  return std::move(*cred);
}

base::Result<RelayUsage> getRelayUsage(const base::Context& ctx, HttpClient& http,
                                       const std::string& cloud_url,
                                       const std::string& access_token) {
  HttpRequest req;
  req.url = cloud_url + "/api/relay/v2/usage";
  req.max_body_bytes = kReadCap;
  AddBearer(req, access_token);
  ZUVI_ASSIGN_OR_RETURN(HttpResponse resp,
                        Send(ctx, http, cloud_url, req, "cloud relay usage request failed"));
  if (resp.status != 200) return base::Err(Refused(resp, "cloud relay usage"));
  auto usage = base::json::Unmarshal<RelayUsage>(resp.body);
  if (!usage) return base::Err("cloud returned invalid relay usage");
  usage->quota_bytes = std::max<int64_t>(0, usage->quota_bytes);
  usage->used_bytes = std::max<int64_t>(0, usage->used_bytes);
  usage->remaining_bytes = std::max<int64_t>(0, usage->remaining_bytes);
  usage->tier = TrimCopy(usage->tier);
  usage->period_start = TrimCopy(usage->period_start);
  usage->period_end = TrimCopy(usage->period_end);
  usage->subscribed_at = TrimCopy(usage->subscribed_at);
  usage->max_transfer_bytes = 0;
  usage->fetched_at_ms = 0;
  return std::move(*usage);
}

base::Result<RelayDiscovery> getRelayDiscovery(const base::Context& ctx, HttpClient& http,
                                               const Session& s) {
  auto cloud = ResolveCloudURL(s.cloud_url);
  if (!cloud) return base::Err("invalid Cloud discovery request");
  HttpRequest req;
  req.url = *cloud + "/api/v1/device-credentials/relay/discovery";
  req.max_body_bytes = kReadCap;
  AddBearer(req, s.access_token);
  ZUVI_ASSIGN_OR_RETURN(HttpResponse resp,
                        Send(ctx, http, *cloud, req, "cloud relay discovery request failed"));
  if (resp.status != 200) return base::Err(Refused(resp, "cloud relay discovery"));
  auto d = base::json::Unmarshal<RelayDiscovery>(resp.body);
  if (!d || !d->trusted_origins) return base::Err("cloud returned invalid relay discovery");
  return std::move(*d);
}

}  // namespace zuvi::cloudauth
