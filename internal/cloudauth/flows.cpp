#include "base/text.h"
#include "internal/cloudauth/manager.h"

namespace zuvi::cloudauth {
namespace {

constexpr int64_t kRefreshMarginMs = 60'000;
constexpr int64_t kDiscoveryRetryMs = 1'000;
constexpr int64_t kDiscoveryMissingRetryMs = 300'000;
constexpr int64_t kCredentialCooldownMs = 60'000;

bool IsStatus(const base::Error& err, int status) {
  const APIError* api = AsAPIError(err);
  return api != nullptr && api->status() == status;
}

bool HasCode(const base::Error& err, std::string_view code) {
  const APIError* api = AsAPIError(err);
  return api != nullptr && api->code() == code;
}

}  // namespace

base::Status Manager::markReauthRequiredLocked(Session& s) {
  Session marked;
  marked.state = std::string(kStateReauthRequired);
  marked.cloud_url = s.cloud_url;
  marked.device_name = s.device_name;
  marked.user = s.user;
  marked.signed_in_at_ms = s.signed_in_at_ms;
  ZUVI_RETURN_IF_ERROR(saveLocked(marked));
  s = std::move(marked);
  return {};
}

base::Status Manager::ensureAccessTokenLocked(const base::Context& ctx, bool force, Session& s,
                                              bool& revoked) {
  const bool needed =
      force || base::TrimSpace(s.access_token).empty() ||
      (s.access_expires_at_ms > 0 && NowMs() + kRefreshMarginMs >= s.access_expires_at_ms);
  if (!needed) return {};
  auto refreshed = Refresh(ctx, &http(), s);
  if (!refreshed) {
    if (isAuthoritativeRevocation(refreshed.error())) {
      (void)markReauthRequiredLocked(s);
      revoked = true;
    }
    return base::Err(std::move(refreshed).error());
  }
  s = std::move(*refreshed);
  return saveLocked(s);
}

base::Result<DeviceCredential> Manager::provisionLocked(const base::Context& ctx,
                                                        const std::string& origin, bool drain,
                                                        bool primary, Session& s, bool& revoked) {
  Session cur = s.Clone();
  if (auto st = ensureAccessTokenLocked(ctx, false, cur, revoked); !st) {
    s = std::move(cur);
    return base::Err(std::move(st).error());
  }
  s = cur;
  ZUVI_ASSIGN_OR_RETURN(std::string cloud_url, ResolveCloudURL(cur.cloud_url));
  const std::string device =
      resolveDeviceName(firstNonEmpty({DeviceNameSource(), cur.device_name}));
  const auto post = [&] {
    return postDeviceCredential(ctx, http(), cloud_url, cur.access_token, device, origin, drain);
  };
  auto cred = post();
  if (!cred && IsRetryableUnauthorized(cred.error()) &&
      !base::TrimSpace(cur.refresh_token).empty()) {
    if (auto st = ensureAccessTokenLocked(ctx, true, cur, revoked); !st) {
      s = std::move(cur);
      return base::Err(std::move(st).error());
    }
    s = cur;
    cred = post();
  }
  if (!cred) {
    if (isAuthoritativeRevocation(cred.error())) {
      (void)markReauthRequiredLocked(cur);
      revoked = true;
    }
    s = std::move(cur);
    return base::Err(std::move(cred).error());
  }
  cur.state = std::string(kStateActive);
  cur.setRelayCredential(primary, *cred);
  ZUVI_RETURN_IF_ERROR(saveLocked(cur));
  s = std::move(cur);
  return std::move(*cred);
}

base::Status Manager::refreshRelayDiscoveryLocked(const base::Context& ctx, Session& s,
                                                  bool& revoked) {
  ZUVI_RETURN_IF_ERROR(ensureAccessTokenLocked(ctx, false, s, revoked));
  if (s.discovery().current(NowMs())) return {};
  auto d = getRelayDiscovery(ctx, http(), s);
  if (!d && IsRetryableUnauthorized(d.error())) {
    ZUVI_RETURN_IF_ERROR(ensureAccessTokenLocked(ctx, true, s, revoked));
    if (s.discovery().current(NowMs())) return {};
    d = getRelayDiscovery(ctx, http(), s);
  }
  if (!d) {
    base::Error err = std::move(d).error();
    if (isAuthoritativeRevocation(err)) {
      auto saved = markReauthRequiredLocked(s);
      revoked = true;
      if (!saved) return base::Err(base::Join({std::move(err), std::move(saved).error()}));
      return base::Err(std::move(err));
    }
    discovery_retry_at_ms_ = NowMs() + kDiscoveryRetryMs;
    if (IsStatus(err, 404) && !s.trusted_origins) {
      // The cloud has no directory for this account: not an error, ask again much later.
      discovery_retry_at_ms_ = NowMs() + kDiscoveryMissingRetryMs;
      return {};
    }
    return base::Err(std::move(err));
  }
  s.set_discovery(d->validated(NowMs()));
  return saveLocked(s);
}

base::Result<DeviceCredential> Manager::provisionPrimaryLocked(const base::Context& ctx, Session& s,
                                                               bool& revoked) {
  if (!s.trusted_origins) {
    auto cred = provisionLocked(ctx, "", false, true, s, revoked);
    if (cred || !HasCode(cred.error(), "relay_origin_unavailable")) return cred;
  }
  if (!s.discovery().current(NowMs())) {
    ZUVI_RETURN_IF_ERROR(refreshRelayDiscoveryLocked(ctx, s, revoked));
  }
  if (!s.recommended_origin.empty() && s.discovery().current(NowMs())) {
    return provisionLocked(ctx, s.recommended_origin, false, true, s, revoked);
  }
  return base::Err("no available Cloud-recommended relay");
}

base::Result<Manager::CredentialResult> Manager::EnsureDeviceCredential(const base::Context& ctx,
                                                                        Session* latest) {
  bool revoked = false;
  Session s;
  DeviceCredential cred;
  auto st = withLock(ctx, [&]() -> base::Status {
    ZUVI_ASSIGN_OR_RETURN(LoadedSession loaded, loadLocked());
    if (!loaded.present || loaded.session.EffectiveState() != kStateActive) {
      return base::Err("no active Zuvi Cloud session");
    }
    s = std::move(loaded.session);
    if (!s.NeedsRotation(NowMs()) && s.device_credential) {
      cred = *s.device_credential;
      return {};
    }
    ZUVI_ASSIGN_OR_RETURN(cred, provisionPrimaryLocked(ctx, s, revoked));
    return {};
  });
  NotifyRevoked(revoked);
  if (latest != nullptr) *latest = s.Clone();
  if (!st) return base::Err(std::move(st).error());
  return CredentialResult{std::move(cred), std::move(s)};
}

base::Result<RelayUsage> Manager::GetRelayUsage(const base::Context& ctx, Session* latest) {
  Session last;
  bool revoked = false;
  const auto step = [&](bool mark, bool force) {
    return withLock(ctx, [&]() -> base::Status {
      ZUVI_ASSIGN_OR_RETURN(LoadedSession loaded, loadLocked());
      if (!loaded.present || loaded.session.EffectiveState() != kStateActive ||
          (!last.EffectiveState().empty() && !last.SameSignIn(loaded.session))) {
        return base::Err("no matching active Zuvi Cloud session");
      }
      Session s = std::move(loaded.session);
      if (mark) {
        // A token already replaced in the file means another operation refreshed the sign-in.
        if (s.access_token != last.access_token) return {};
        if (markReauthRequiredLocked(s)) {
          last = std::move(s);
          revoked = true;
        }
        return {};
      }
      bool step_revoked = false;
      auto st = ensureAccessTokenLocked(ctx, force && s.access_token == last.access_token, s,
                                        step_revoked);
      last = std::move(s);
      revoked = revoked || step_revoked;
      return st;
    });
  };
  const auto fail = [&](base::Error err) -> base::Result<RelayUsage> {
    NotifyRevoked(revoked);
    if (latest != nullptr) *latest = last.Clone();
    return base::Err(std::move(err));
  };

  if (auto st = step(false, false); !st) return fail(std::move(st).error());
  auto cloud_url = ResolveCloudURL(last.cloud_url);
  if (!cloud_url) return fail(std::move(cloud_url).error());
  auto usage = getRelayUsage(ctx, http(), *cloud_url, last.access_token);
  if (!usage && IsRetryableUnauthorized(usage.error())) {
    if (auto st = step(false, true); !st) return fail(std::move(st).error());
    usage = getRelayUsage(ctx, http(), *cloud_url, last.access_token);
  }
  if (!usage) {
    if (isAuthoritativeRevocation(usage.error())) (void)step(true, false);
    return fail(std::move(usage).error());
  }
  NotifyRevoked(revoked);
  auto reloaded = Reload(ctx);
  if (!reloaded) {
    if (latest != nullptr) *latest = last.Clone();
    return base::Err(std::move(reloaded).error());
  }
  if (latest != nullptr) *latest = reloaded->session.Clone();
  const Session& now = reloaded->session;
  if (!reloaded->present || now.EffectiveState() != kStateActive || !now.SameSignIn(last)) {
    return base::Err("the Zuvi Cloud session changed during the usage request");
  }
  if (now.device_credential && now.device_credential->max_transfer_bytes > 0) {
    usage->max_transfer_bytes = now.device_credential->max_transfer_bytes;
  }
  usage->fetched_at_ms = NowMs();
  return std::move(*usage);
}

base::Status Manager::Logout(const base::Context& ctx) {
  return withLock(ctx, [&]() -> base::Status {
    ZUVI_ASSIGN_OR_RETURN(LoadedSession loaded, loadLocked());
    if (loaded.present && loaded.session.EffectiveState() == kStateActive) {
      (void)RevokeDeviceCredentials(ctx, &http(), loaded.session);
      (void)cloudauth::Logout(ctx, &http(), loaded.session);
    }
    return deleteLocked();
  });
}

base::Result<DeviceCredential> Manager::EnsureRelayCredential(const base::Context& ctx,
                                                              const std::string& origin,
                                                              bool drain) {
  bool revoked = false;
  DeviceCredential cred;
  auto st = withLock(ctx, [&]() -> base::Status {
    ZUVI_ASSIGN_OR_RETURN(LoadedSession loaded, loadLocked());
    if (!loaded.present || loaded.session.EffectiveState() != kStateActive) {
      return base::Err("no active Zuvi Cloud session");
    }
    Session s = std::move(loaded.session);
    const int64_t now = NowMs();
    if (std::optional<DeviceCredential> held = s.RelayCredential(origin, now)) {
      if (held->rotate_after_ms <= 0 || now < held->rotate_after_ms) {
        cred = std::move(*held);
        return {};
      }
    }
    if (auto it = cooldowns_.find(origin); it != cooldowns_.end() && now < it->second) {
      return base::Err("relay credential request cooling down");
    }
    auto made = provisionLocked(ctx, origin, drain, false, s, revoked);
    if (!made) {
      cooldowns_[origin] = NowMs() + kCredentialCooldownMs;
      return base::Err(std::move(made).error());
    }
    cooldowns_.erase(origin);
    cred = std::move(*made);
    return {};
  });
  NotifyRevoked(revoked);
  if (!st) return base::Err(std::move(st).error());
  return cred;
}

base::Result<RelayDiscovery> Manager::RelayDirectory(const base::Context& ctx, bool refresh) {
  bool revoked = false;
  RelayDiscovery out;
  auto st = withLock(ctx, [&]() -> base::Status {
    ZUVI_ASSIGN_OR_RETURN(LoadedSession loaded, loadLocked());
    if (!loaded.present || loaded.session.EffectiveState() != kStateActive) {
      return base::Err("no active Zuvi Cloud session");
    }
    Session s = std::move(loaded.session);
    if (refresh && !s.discovery().current(NowMs()) && NowMs() >= discovery_retry_at_ms_) {
      // A failure keeps the directory stored; the retry time above paces the next attempt.
      (void)refreshRelayDiscoveryLocked(ctx, s, revoked);
    }
    out = s.discovery();
    return {};
  });
  NotifyRevoked(revoked);
  if (!st) return base::Err(std::move(st).error());
  return out;
}

}  // namespace zuvi::cloudauth
