// The cloud account's state: the session record kept in cloud-session.json, the rules that read
// it (effective state, credential validity and rotation, per-origin relay credentials, the trusted
// relay directory, the status shown to the user) and the resolution of the cloud origin.
//
// Times are milliseconds since the Unix epoch. Relay origins are in the canonical form of
// relaycrypto::NormalizeRelayOrigin.
//
// Thread safety: the records are values; the functions are reentrant (ResolveCloudURL reads the
// environment).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "internal/relaycrypto/relaycrypto.h"

namespace zuvi::cloudauth {

// The relay origin used by a credential whose relay_url is empty.
inline constexpr std::string_view kOfficialRelayOrigin = "https://relay.zuvi.app";
// The cloud origin used when neither the caller nor ZUVI_CLOUD_URL names one.
inline constexpr std::string_view kDefaultCloudURL = "https://cloud.zuvi.app";
// How long a received relay directory is trusted at most.
inline constexpr int64_t kDirectoryTrustMs = 300'000;

inline constexpr std::string_view kStateActive = "active";
inline constexpr std::string_view kStateReauthRequired = "reauth_required";
inline constexpr std::string_view kStateSignedOut = "signed_out";

struct User {
  std::string clerk_user_id;
  std::string email;
  std::string first_name;
  std::string last_name;
  std::string image_url;

  // The trimmed e-mail, else the trimmed first and last name, else "Zuvi Cloud".
  std::string DisplayLabel() const;
  bool operator==(const User&) const = default;
};

struct DeviceCredential {
  std::string id;
  std::string key_prefix;
  std::string credential;  // secret
  std::vector<std::string> scopes;
  std::string relay_url;  // empty: the official relay origin
  int64_t max_transfer_bytes = 0;
  int64_t expires_at_ms = 0;    // <= 0: none
  int64_t rotate_after_ms = 0;  // <= 0: never

  bool operator==(const DeviceCredential&) const = default;
};

// The trusted relay directory. trusted_origins is absent (nullopt) when no directory is known and
// an empty list when one is known that lists none.
struct RelayDiscovery {
  std::string recommended_origin;
  std::optional<std::vector<std::string>> trusted_origins;
  int64_t origins_expire_at_ms = 0;

  // Only canonical official origins (first of duplicates), a recommendation among them, and an
  // expiry of at most now + 5 min; an absent list gives an empty directory.
  RelayDiscovery validated(int64_t now_ms) const;
  // now < expiry <= now + 5 min, with a list present.
  bool current(int64_t now_ms) const;
  bool operator==(const RelayDiscovery&) const = default;
};

struct RelayUsage {
  std::string tier;
  int64_t quota_bytes = 0;
  int64_t used_bytes = 0;
  int64_t remaining_bytes = 0;
  std::string period_start;
  std::string period_end;
  std::string subscribed_at;
  int64_t max_transfer_bytes = 0;
  int64_t fetched_at_ms = 0;
};

struct StatusSnapshot {
  bool signed_in = false;
  bool reauth_required = false;
  std::string state;
  std::string cloud_url;
  std::string account;
  std::string email;
  std::string device_name;
  int64_t signed_in_at_ms = 0;
  std::string relay_url;
  std::string credential_prefix;
  int64_t credential_expires_at_ms = 0;
  int64_t credential_rotate_after_ms = 0;
};

// The whole session file. The directory's three members come first, at the top level.
struct Session {
  std::string recommended_origin;
  std::optional<std::vector<std::string>> trusted_origins;
  int64_t origins_expire_at_ms = 0;
  std::string state;
  std::string cloud_url;
  std::string access_token;  // secret
  int64_t access_expires_at_ms = 0;
  std::string refresh_token;  // secret
  std::string device_name;
  User user;
  int64_t signed_in_at_ms = 0;
  std::optional<DeviceCredential> device_credential;
  std::map<std::string, DeviceCredential> relay_credentials;

  RelayDiscovery discovery() const;
  void set_discovery(const RelayDiscovery& d);

  // "active", "reauth_required" or "" (signed out).
  std::string EffectiveState() const;
  Session Clone() const { return *this; }
  // Same cloud, same account, same sign-in time.
  bool SameSignIn(const Session& other) const;
  bool HasActiveCredential(int64_t now_ms) const;
  bool NeedsRotation(int64_t now_ms) const;
  StatusSnapshot Status(bool present) const;
  // The usable credential for origin: the map's entry for it when there is one, else the primary.
  std::optional<DeviceCredential> RelayCredential(std::string_view origin, int64_t now_ms) const;
  // Stores cred under its origin; as primary it replaces the primary, which moves into the map.
  void setRelayCredential(bool primary, const DeviceCredential& cred);

  // Drops everything but cloud_url, device_name, user and signed_in_at_ms, marked reauth_required.
  void StripForReauth();
  bool operator==(const Session&) const = default;
};

// The relay origin cred belongs to: its normalised relay_url, the official origin when empty, or
// "" when relay_url does not normalise.
std::string credentialOrigin(const DeviceCredential& cred);

// Checks a relay origin handed out by the cloud: "" stays ""; otherwise canonical and https.
base::Result<std::string> NormalizeAdvertisedRelayURL(std::string_view text);

// The cloud origin for raw (else ZUVI_CLOUD_URL, else kDefaultCloudURL): https, or http on a
// loopback host; without trailing "/" and with the scheme in lower case.
base::Result<std::string> ResolveCloudURL(std::string_view raw);

// A canonical https origin without a path (an official relay origin as the directory lists it).
using relaycrypto::CanonicalOfficialOrigin;

// Applies the effective state's rules to a session read from or written to the file: an active
// one gets state "active" and loses a primary credential whose relay URL is refused; a
// reauth_required one is stripped. Returns false for a signed-out session.
bool NormalizeForState(Session& s);

}  // namespace zuvi::cloudauth

namespace zuvi::base::json {
template <>
struct Fields<cloudauth::User> {
  using U = cloudauth::User;
  static constexpr auto kList = FieldList{
      Field("clerkUserId", &U::clerk_user_id, kOmitEmpty), Field("email", &U::email, kOmitEmpty),
      Field("firstName", &U::first_name, kOmitEmpty), Field("lastName", &U::last_name, kOmitEmpty),
      Field("imageUrl", &U::image_url, kOmitEmpty)};
};
template <>
struct Fields<cloudauth::DeviceCredential> {
  using C = cloudauth::DeviceCredential;
  static constexpr auto kList = FieldList{Field("id", &C::id),
                                          Field("key_prefix", &C::key_prefix),
                                          Field("credential", &C::credential, kOmitEmpty),
                                          Field("scopes", &C::scopes, kOmitEmpty),
                                          Field("relay_url", &C::relay_url),
                                          Field("max_transfer_bytes", &C::max_transfer_bytes),
                                          Field("expires_at_ms", &C::expires_at_ms),
                                          Field("rotate_after_ms", &C::rotate_after_ms)};
};
template <>
struct Fields<cloudauth::RelayDiscovery> {
  using D = cloudauth::RelayDiscovery;
  static constexpr auto kList =
      FieldList{Field("relay_url", &D::recommended_origin, kOmitEmpty),
                Field("trusted_relay_origins", &D::trusted_origins),
                Field("trusted_relay_origins_expires_at_ms", &D::origins_expire_at_ms, kOmitEmpty)};
};
template <>
struct Fields<cloudauth::RelayUsage> {
  using R = cloudauth::RelayUsage;
  static constexpr auto kList =
      FieldList{Field("tier", &R::tier, kOmitEmpty),
                Field("quota_bytes", &R::quota_bytes),
                Field("used_bytes", &R::used_bytes),
                Field("remaining_bytes", &R::remaining_bytes),
                Field("period_start", &R::period_start, kOmitEmpty),
                Field("period_end", &R::period_end, kOmitEmpty),
                Field("subscribed_at", &R::subscribed_at, kOmitEmpty),
                Field("max_transfer_bytes", &R::max_transfer_bytes, kOmitEmpty),
                Field("fetched_at_ms", &R::fetched_at_ms)};
};
template <>
struct Fields<cloudauth::StatusSnapshot> {
  using S = cloudauth::StatusSnapshot;
  static constexpr auto kList =
      FieldList{Field("signed_in", &S::signed_in),
                Field("reauth_required", &S::reauth_required, kOmitEmpty),
                Field("state", &S::state),
                Field("cloud_url", &S::cloud_url, kOmitEmpty),
                Field("account", &S::account, kOmitEmpty),
                Field("email", &S::email, kOmitEmpty),
                Field("device_name", &S::device_name, kOmitEmpty),
                Field("signed_in_at_ms", &S::signed_in_at_ms, kOmitEmpty),
                Field("relay_url", &S::relay_url, kOmitEmpty),
                Field("credential_prefix", &S::credential_prefix, kOmitEmpty),
                Field("credential_expires_at_ms", &S::credential_expires_at_ms, kOmitEmpty),
                Field("credential_rotate_after_ms", &S::credential_rotate_after_ms, kOmitEmpty)};
};
template <>
struct Fields<cloudauth::Session> {
  using S = cloudauth::Session;
  static constexpr auto kList =
      FieldList{Field("relay_url", &S::recommended_origin, kOmitEmpty),
                Field("trusted_relay_origins", &S::trusted_origins),
                Field("trusted_relay_origins_expires_at_ms", &S::origins_expire_at_ms, kOmitEmpty),
                Field("state", &S::state, kOmitEmpty),
                Field("cloud_url", &S::cloud_url),
                Field("access_token", &S::access_token, kOmitEmpty),
                Field("access_expires_at_ms", &S::access_expires_at_ms, kOmitEmpty),
                Field("refresh_token", &S::refresh_token, kOmitEmpty),
                Field("device_name", &S::device_name, kOmitEmpty),
                Field("user", &S::user),
                Field("signed_in_at_ms", &S::signed_in_at_ms),
                Field("device_credential", &S::device_credential, kOmitEmpty),
                Field("relay_credentials", &S::relay_credentials, kOmitEmpty)};
};
}  // namespace zuvi::base::json
