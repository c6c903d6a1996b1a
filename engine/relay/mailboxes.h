// This device's relay clients and mailboxes while the coordinator is active: the primary origin
// with its access key, size cap, client and mailbox ID; one client per origin in use and one
// running mailbox per origin; the origins marked unhealthy; the sender registrations made; the run
// context every mailbox context derives from; and every thread the coordinator runs.
//
// Starting a mailbox enters it here and runs the loop given at construction on a thread of the
// coordinator's task group; the mailbox's context ends when the set stops or the fleet retires
// the mailbox.
//
// Thread safety: every method may be called from any thread. mu() is the coordinator's lock (rank
// kRelayCoordinator): it guards this set and the state the coordinator's other parts keep beside
// it (the receive table, the parked peer routes, the peer-up watchers, the hooked plugins).
// Methods named ...Locked require it held; the others take it and must be called without it. It
// is taken before an assembly's lock, never with the engine lock, and never held across a
// network, store or bridge call. The set keeps a reference to the coordinator's record for as
// long as it lives.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/ranked_mutex.h"
#include "engine/core/lock_order.h"
#include "engine/peer/tasks.h"
#include "engine/relay/coordinator_env.h"
#include "engine/relay/signal.h"
#include "internal/relayclient/client.h"

namespace zuvi::engine::relay {

struct Mailbox {
  std::shared_ptr<relayclient::Client> client;
  std::string id;
  std::string origin;
  base::Context ctx = base::Context::Background();
  base::CancelFunc cancel;
  WakeQueue wake;        // listing requests with their trigger word
  Signal resubscribe;    // credentials changed, or a refresh cut the reconnect wait
  bool waiting = false;  // between two subscriptions; guarded by Mailboxes::mu()
};

class Mailboxes {
 public:
  // run_loop follows one mailbox until its context ends.
  Mailboxes(const CoordinatorEnv& env, std::function<void(std::shared_ptr<Mailbox>)> run_loop);

  base::RankedMutex& mu() const { return mu_; }
  // Every thread the coordinator runs: the mailbox loops, the fleet loop and the assemblies.
  peer::TaskGroup& tasks() { return tasks_; }

  // A relay client for origin as the host configures it (makeClient). REQUIRES: attached.
  base::Result<std::shared_ptr<relayclient::Client>> MakeClient(const std::string& origin,
                                                                const std::string& access_key);

  // ---- the running state ----
  struct Snapshot {
    std::shared_ptr<relayclient::Client> client;
    std::string mailbox_id;
    int64_t max_bytes = 0;
  };
  // The primary client, its mailbox ID and the cap; nullopt while inactive.
  std::optional<Snapshot> SnapshotClient();
  // When the set runs on origin with access_key and in the same mode, takes max_bytes as the cap
  // (forgetting the sender registrations when it changed) and tells whether it changed; nullopt
  // when the set must start again.
  std::optional<bool> UpdateInPlace(const std::string& origin, const std::string& access_key,
                                    bool fleet, int64_t max_bytes);
  // Starts afresh on client (the primary) with mailbox_id: the clients, mailboxes, unhealthy
  // marks and registrations are new, and the primary mailbox starts on run_ctx, which cancel
  // ends. REQUIRES: mu() held.
  void ActivateLocked(std::shared_ptr<relayclient::Client> client, std::string mailbox_id,
                      std::string access_key, int64_t max_bytes, bool fleet, base::Context run_ctx,
                      base::CancelFunc cancel);
  // Stops being active and lets go of the clients and mailboxes; the cancel of the run context
  // (empty when inactive), for the caller to call after releasing mu(). The cap, the access key,
  // the mode, the registrations and the unhealthy marks are kept. REQUIRES: mu() held.
  base::CancelFunc DeactivateLocked();
  // Whether the set is active with client as its primary client. REQUIRES: mu() held.
  bool IsPrimaryLocked(const std::shared_ptr<relayclient::Client>& client) const;
  // Whether the set is active and mb is the mailbox running for its origin with the same client.
  // REQUIRES: mu() held.
  bool RunningLocked(const Mailbox& mb) const;
  // Whether the set is active in fleet mode.
  bool FleetActive();

  // ---- clients and mailboxes ----
  // While active, the client registered for origin, else a new one made without access key and
  // registered (clientForOrigin); nullptr when inactive or when making fails.
  std::shared_ptr<relayclient::Client> ClientForOrigin(const std::string& origin);
  // The mailbox running for client's origin, started when none runs (ensureMailbox); nullptr
  // when inactive or client is no longer the one registered for its origin.
  std::shared_ptr<Mailbox> EnsureMailbox(const std::shared_ptr<relayclient::Client>& client);
  // Enters a mailbox of client with mailbox_id and starts its loop (startMailboxLocked).
  // REQUIRES: mu() held.
  std::shared_ptr<Mailbox> StartMailboxLocked(std::shared_ptr<relayclient::Client> client,
                                              std::string mailbox_id);
  // The mailbox running for origin, or nullptr.
  std::shared_ptr<Mailbox> Find(const std::string& origin);
  // Every running mailbox, by origin.
  std::vector<std::shared_ptr<Mailbox>> All();
  // The origins with a running mailbox, sorted.
  std::vector<std::string> MailboxOrigins();
  // Stops the mailbox of an origin that left the directory and drops its client; the primary
  // origin's client and mailbox stay. The returned cancel ends the mailbox; call it without mu().
  base::CancelFunc Retire(const std::string& origin);

  // ---- wake-ups ----
  // Offers word to every mailbox's listing queue.
  void WakeMailbox(const std::string& word);
  // Offers "reconnect" to every mailbox once the engine's clock reaches at_ms, unless the set
  // stops or starts again first.
  void WakeMailboxAt(int64_t at_ms);
  // While active, runs fn on a thread of the task group with the run context, which ends when the
  // set stops or starts again; false (fn not run) while inactive.
  bool GoWhileActive(std::function<void(const base::Context& run)> fn);
  // While active, offers "manual" to every mailbox and cuts the reconnect wait of those waiting
  // to subscribe again; false while inactive.
  bool Refresh();
  // Every mailbox subscribes again: at once when waiting, after its open stream otherwise.
  void Resubscribe();
  // mb waits to subscribe again. A session that ended early (ended_early) marks its origin
  // unhealthy until now + 60 s when it is not already and mb still runs for it; true when it did.
  bool BeginReconnectWait(const std::shared_ptr<Mailbox>& mb, bool ended_early, int64_t now);
  // mb's wait to subscribe again is over.
  void EndReconnectWait(Mailbox& mb);
  // Whether origin is marked unhealthy now.
  bool Unhealthy(const std::string& origin);

  // ---- sender registrations (origin ":" token hash) ----
  enum class Noted { kStale, kNoted, kCapChanged };
  // Notes token_hash as registered at client's origin with cap: kStale when client is no longer
  // the one registered for its origin, kCapChanged (nothing noted) when the cap is another now.
  Noted NoteRegistration(const std::shared_ptr<relayclient::Client>& client, int64_t cap,
                         const std::string& token_hash);
  bool Registered(const std::string& origin, const std::string& token_hash);
  // Forgets the registration of token_hash at origin; the mailbox running there, or nullptr.
  std::shared_ptr<Mailbox> ForgetRegistration(const std::string& origin,
                                              const std::string& token_hash);

 private:
  const CoordinatorEnv& env_;
  const std::function<void(std::shared_ptr<Mailbox>)> run_loop_;
  peer::TaskGroup tasks_;

  mutable base::RankedMutex mu_{lock_rank::kRelayCoordinator, "relay coordinator"};
  bool active_ = false;
  bool fleet_enabled_ = false;
  std::string origin_;
  std::string access_key_;
  int64_t max_bytes_ = 0;
  std::shared_ptr<relayclient::Client> client_;
  std::string mailbox_id_;
  base::CancelFunc cancel_;
  base::Context run_ctx_ = base::Context::Background();
  std::map<std::string, std::shared_ptr<relayclient::Client>> clients_;
  std::map<std::string, std::shared_ptr<Mailbox>> mailboxes_;
  std::map<std::string, int64_t> unhealthy_;
  std::set<std::string> registered_;
};

}  // namespace zuvi::engine::relay
