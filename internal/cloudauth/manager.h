// The Manager runs every change of a profile's cloud account under the lock file
// cloud-session.lock (so that other processes of the profile wait) and keeps an in-memory snapshot
// of the session it last read or wrote. A manager without a profile directory keeps the session
// only in that snapshot; its user seeds it with SetSession.
//
// Lock order: the file lock, then op_mu_, then snap_mu_. The revocation callback runs after all of
// them are released, on the caller's thread.
//
// Thread safety: every public method may be called from any thread; operations of one manager
// run one at a time, and several managers of one profile (in one process or several) exclude each
// other through the file lock.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "internal/cloudauth/cloud_api.h"
#include "internal/cloudauth/http_client.h"
#include "internal/cloudauth/session.h"
#include "internal/cloudauth/session_file.h"

namespace zuvi::cloudauth {

struct ManagerOptions {
  std::string profile_dir = {};                // trimmed; empty: an in-memory manager
  std::shared_ptr<HttpClient> http = nullptr;  // absent: a client with a 20 s time-out
  base::Clock* clock = nullptr;                // absent: the system clock; must outlive the manager
  std::function<std::string()> device_name = nullptr;  // absent: ""
  std::function<void()> on_revoked =
      nullptr;  // called once by an operation that found a revocation
};

class Manager {
 public:
  explicit Manager(ManagerOptions opts);
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // The session re-read under the locks (or the snapshot of an in-memory manager).
  base::Result<LoadedSession> Reload(const base::Context& ctx);
  // Stores a copy of s (state "active" when it is active) and returns what was stored.
  base::Result<Session> SetSession(const base::Context& ctx, const Session& s);

  struct CredentialResult {
    DeviceCredential credential;
    Session session;
  };
  // The primary relay credential: the stored one while it needs no rotation, else a new one
  // from the cloud (for its recommended relay when the cloud asks for an origin). *latest (when
  // given) receives the latest session the flow held, also on failure.
  base::Result<CredentialResult> EnsureDeviceCredential(const base::Context& ctx,
                                                        Session* latest = nullptr);
  // The account's relay usage. The request itself runs outside the locks; the result is kept only
  // when the file still holds the same sign-in afterwards. *latest as above.
  base::Result<RelayUsage> GetRelayUsage(const base::Context& ctx, Session* latest = nullptr);
  // A relay credential for origin, an official relay of the account's directory: the stored one
  // while it is usable and needs no rotation, else a new one from the cloud (drain: for an
  // origin that is leaving the directory). After a failed request the origin is not asked for
  // again for a minute.
  base::Result<DeviceCredential> EnsureRelayCredential(const base::Context& ctx,
                                                       const std::string& origin, bool drain);
  // The account's relay directory; with refresh, fetched again first when it is no longer current
  // (at most once a second after a failure, five minutes after the cloud had none). A failed
  // fetch leaves the stored directory.
  base::Result<RelayDiscovery> RelayDirectory(const base::Context& ctx, bool refresh);
  // Revokes the device's credentials and the sign-in at the cloud (their results ignored), then
  // deletes the file.
  base::Status Logout(const base::Context& ctx);

  const std::string& profile_dir() const { return profile_dir_; }

 private:
  // Runs step under the file lock and op_mu_.
  base::Status withLock(const base::Context& ctx, const std::function<base::Status()>& step);
  void publishSnapshot(bool present, const Session& s);
  // REQUIRES (all below): inside withLock.
  base::Result<LoadedSession> loadLocked();
  base::Status saveLocked(const Session& s);
  base::Status deleteLocked();
  // The flows' steps work on s in place: on failure s is the latest session they held. revoked is
  // set when they met an authoritative revocation (and marked the session).
  base::Status markReauthRequiredLocked(Session& s);
  base::Status ensureAccessTokenLocked(const base::Context& ctx, bool force, Session& s,
                                       bool& revoked);
  base::Result<DeviceCredential> provisionPrimaryLocked(const base::Context& ctx, Session& s,
                                                        bool& revoked);
  base::Result<DeviceCredential> provisionLocked(const base::Context& ctx,
                                                 const std::string& origin, bool drain,
                                                 bool primary, Session& s, bool& revoked);
  base::Status refreshRelayDiscoveryLocked(const base::Context& ctx, Session& s, bool& revoked);
  HttpClient& http() { return clientOrDefault(http_.get()); }
  int64_t NowMs() const { return clock_->Now(); }
  std::string DeviceNameSource() const { return device_name_ ? device_name_() : std::string(); }
  void NotifyRevoked(bool revoked) const {
    if (revoked && on_revoked_) on_revoked_();
  }

  const std::string profile_dir_;
  std::shared_ptr<HttpClient> http_;
  base::Clock* clock_;
  std::function<std::string()> device_name_;
  std::function<void()> on_revoked_;

  std::mutex op_mu_;
  std::shared_mutex snap_mu_;
  bool loaded_ = false;  // GUARDED_BY(snap_mu_)
  bool has_ = false;     // GUARDED_BY(snap_mu_)
  Session sess_;         // GUARDED_BY(snap_mu_)
  // The relay-fleet operations: an origin whose credential request failed is not asked for again
  // until its time; the directory is fetched again no sooner than discovery_retry_at_ms_.
  std::map<std::string, int64_t> cooldowns_;  // GUARDED_BY(op_mu_)
  int64_t discovery_retry_at_ms_ = 0;         // GUARDED_BY(op_mu_)
};

// A new manager with an empty cooldown map.
std::unique_ptr<Manager> NewManager(ManagerOptions opts);

}  // namespace zuvi::cloudauth
