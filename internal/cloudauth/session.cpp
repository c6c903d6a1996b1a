#include "internal/cloudauth/session.h"

#include <algorithm>
#include <cstdlib>

#include "base/http_url.h"
#include "base/text.h"
#include "internal/cloudauth/url_parts.h"
#include "internal/relaycrypto/relaycrypto.h"

namespace zuvi::cloudauth {
namespace {

std::string Trimmed(std::string_view s) { return std::string(base::TrimSpace(s)); }

bool ExpiresOk(int64_t expires_at_ms, int64_t now_ms) {
  return expires_at_ms < 1 || now_ms < expires_at_ms;
}

}  // namespace

std::string User::DisplayLabel() const {
  std::string label = Trimmed(email);
  if (!label.empty()) return label;
  label = Trimmed(Trimmed(first_name) + " " + Trimmed(last_name));
  if (!label.empty()) return label;
  return "Zuvi Cloud";
}

RelayDiscovery RelayDiscovery::validated(int64_t now_ms) const {
  RelayDiscovery out;
  if (!trusted_origins) return out;
  out.trusted_origins.emplace();
  for (const std::string& origin : *trusted_origins) {
    if (!CanonicalOfficialOrigin(origin)) continue;
    if (std::find(out.trusted_origins->begin(), out.trusted_origins->end(), origin) !=
        out.trusted_origins->end()) {
      continue;
    }
    out.trusted_origins->push_back(origin);
  }
  if (std::find(out.trusted_origins->begin(), out.trusted_origins->end(), recommended_origin) !=
      out.trusted_origins->end()) {
    out.recommended_origin = recommended_origin;
  }
  out.origins_expire_at_ms = std::min(origins_expire_at_ms, now_ms + kDirectoryTrustMs);
  return out;
}

bool RelayDiscovery::current(int64_t now_ms) const {
  return trusted_origins.has_value() && now_ms < origins_expire_at_ms &&
         origins_expire_at_ms <= now_ms + kDirectoryTrustMs;
}

RelayDiscovery Session::discovery() const {
  return RelayDiscovery{recommended_origin, trusted_origins, origins_expire_at_ms};
}

void Session::set_discovery(const RelayDiscovery& d) {
  recommended_origin = d.recommended_origin;
  trusted_origins = d.trusted_origins;
  origins_expire_at_ms = d.origins_expire_at_ms;
}

std::string Session::EffectiveState() const {
  if (base::TrimSpace(state) == kStateReauthRequired) return std::string(kStateReauthRequired);
  if (!base::TrimSpace(refresh_token).empty()) return std::string(kStateActive);
  return "";
}

bool Session::SameSignIn(const Session& other) const {
  return cloud_url == other.cloud_url && user.clerk_user_id == other.user.clerk_user_id &&
         signed_in_at_ms == other.signed_in_at_ms;
}

bool Session::HasActiveCredential(int64_t now_ms) const {
  if (EffectiveState() != kStateActive || !device_credential) return false;
  if (base::TrimSpace(device_credential->credential).empty()) return false;
  if (!NormalizeAdvertisedRelayURL(device_credential->relay_url)) return false;
  return device_credential->expires_at_ms <= 0 || now_ms < device_credential->expires_at_ms;
}

bool Session::NeedsRotation(int64_t now_ms) const {
  const RelayDiscovery d = discovery();
  if (d.current(now_ms) && !d.recommended_origin.empty() &&
      (!device_credential || credentialOrigin(*device_credential) != d.recommended_origin)) {
    return true;
  }
  if (!HasActiveCredential(now_ms)) return true;
  return device_credential->rotate_after_ms > 0 && now_ms >= device_credential->rotate_after_ms;
}

StatusSnapshot Session::Status(bool present) const {
  StatusSnapshot s;
  const std::string effective = EffectiveState();
  if (!present || effective.empty()) {
    s.state = std::string(kStateSignedOut);
    return s;
  }
  s.state = effective;
  s.cloud_url = cloud_url;
  s.account = user.DisplayLabel();
  s.email = Trimmed(user.email);
  s.device_name = Trimmed(device_name);
  s.signed_in_at_ms = signed_in_at_ms;
  if (effective == kStateReauthRequired) {
    s.reauth_required = true;
    return s;
  }
  s.signed_in = true;
  if (device_credential) {
    s.relay_url = Trimmed(device_credential->relay_url);
    s.credential_prefix = Trimmed(device_credential->key_prefix);
    s.credential_expires_at_ms = device_credential->expires_at_ms;
    s.credential_rotate_after_ms = device_credential->rotate_after_ms;
  }
  return s;
}

std::optional<DeviceCredential> Session::RelayCredential(std::string_view origin,
                                                         int64_t now_ms) const {
  if (EffectiveState() != kStateActive) return std::nullopt;
  const DeviceCredential* cred = nullptr;
  if (auto it = relay_credentials.find(std::string(origin)); it != relay_credentials.end()) {
    cred = &it->second;
  } else if (device_credential) {
    cred = &*device_credential;
  }
  if (cred == nullptr || cred->credential.empty() || credentialOrigin(*cred) != origin ||
      !ExpiresOk(cred->expires_at_ms, now_ms)) {
    return std::nullopt;
  }
  return *cred;
}

void Session::setRelayCredential(bool primary, const DeviceCredential& cred) {
  const std::string key = credentialOrigin(cred);
  if (primary && device_credential) {
    relay_credentials[credentialOrigin(*device_credential)] = *device_credential;
  }
  if (primary || (device_credential && credentialOrigin(*device_credential) == key)) {
    device_credential = cred;
    relay_credentials.erase(key);
  } else {
    relay_credentials[key] = cred;
  }
}

void Session::StripForReauth() {
  Session kept;
  kept.state = std::string(kStateReauthRequired);
  kept.cloud_url = std::move(cloud_url);
  kept.device_name = std::move(device_name);
  kept.user = std::move(user);
  kept.signed_in_at_ms = signed_in_at_ms;
  *this = std::move(kept);
}

std::string credentialOrigin(const DeviceCredential& cred) {
  if (base::TrimSpace(cred.relay_url).empty()) return std::string(kOfficialRelayOrigin);
  auto origin = relaycrypto::NormalizeRelayOrigin(cred.relay_url);
  return origin ? *origin : std::string();
}

base::Result<std::string> NormalizeAdvertisedRelayURL(std::string_view text) {
  const std::string_view trimmed = base::TrimSpace(text);
  if (trimmed.empty()) return std::string();
  auto origin = relaycrypto::NormalizeRelayOrigin(trimmed);
  if (!origin) return base::Err("cloud returned invalid relay URL");
  auto parts = base::SplitHttpUrl(*origin);
  if (!parts || parts->scheme != "https" || parts->host.empty()) {
    return base::Err("cloud advertised relay URL must use https");
  }
  return *origin;
}

base::Result<std::string> ResolveCloudURL(std::string_view raw) {
  std::string text = Trimmed(raw);
  if (text.empty()) {
    const char* env = std::getenv("ZUVI_CLOUD_URL");
    text = Trimmed(env == nullptr ? "" : env);
  }
  if (text.empty()) text = std::string(kDefaultCloudURL);
  const auto invalid = [] { return base::Err("cloud URL must be a valid http(s) origin"); };
  auto parts = SplitUrl(text);
  if (!parts || parts->has_query || parts->has_fragment || parts->has_user_info()) {
    return invalid();
  }
  const std::string_view host = parts->host();
  if (host.empty()) return invalid();
  const std::string lower_host = base::AsciiLower(host);
  const bool loopback =
      lower_host == "localhost" || lower_host == "127.0.0.1" || lower_host == "::1";
  if (parts->scheme != "https" && !(parts->scheme == "http" && loopback)) {
    return base::Err("cloud URL must use https (or loopback http for local testing)");
  }
  std::string_view path = parts->path;
  while (path.ends_with('/')) path.remove_suffix(1);
  std::string out = parts->scheme;
  out.append("://").append(parts->authority).append(path);
  return out;
}

bool NormalizeForState(Session& s) {
  const std::string effective = s.EffectiveState();
  if (effective == kStateActive) {
    s.state = std::string(kStateActive);
    if (s.device_credential) {
      auto relay = NormalizeAdvertisedRelayURL(s.device_credential->relay_url);
      if (relay) {
        s.device_credential->relay_url = *relay;
      } else {
        s.device_credential.reset();
      }
    }
    return true;
  }
  if (effective == kStateReauthRequired) {
    s.StripForReauth();
    return true;
  }
  return false;
}

}  // namespace zuvi::cloudauth
