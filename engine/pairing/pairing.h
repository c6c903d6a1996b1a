// Pairing two devices over a peer-session backend. The issuer offers itself as a six-digit code
// registered at the pairing-code (rendezvous) service or as a ticket text the user carries over;
// at most one live ticket exists per engine, and the first joiner that proves it holds the
// ticket's token consumes it (and its code). The joiner resolves a code to its ticket, dials the
// issuer's address through its backend's plugin and lets both authorities authenticate the
// connection; each join runs in the background as an engine operation of kind "pairing".
//
// A ticket is secret: only ExportPairingTicket returns its text, and nothing here logs it.
//
// Thread safety: every method may be called from any thread. The service's mutex (rank
// lock_rank::kPairing) guards the live ticket, the code timer and the cached service client; it
// ranks after the engine lock (PairingCodeState is called with that lock held) and is never held
// across a call into the host, a plugin or the rendezvous service. Background work (the pairing
// tasks, code withdrawals and the code timer's callback) is counted both in the host's work count
// and in the service's own, which Stop waits for.
// Ownership: the host, the clock and the identity must outlive the service; call Stop before
// destroying it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "base/ranked_mutex.h"
#include "base/sync.h"
#include "engine/core/hooks.h"
#include "engine/core/lock_order.h"
#include "engine/devices/device_types.h"
#include "engine/pairing/candidates.h"
#include "internal/identity/identity.h"
#include "internal/rendezvous/client.h"
#include "internal/rendezvous/ticket.h"
#include "plugin/rpc/peer_transport.h"

namespace zuvi::store {
class Store;
}

namespace zuvi::engine {

class PeerAuth;

// The backend a pairing call uses when it names none.
inline constexpr std::string_view kDefaultPairingBackend = "builtin.p2p";
inline constexpr int64_t kExportedTicketLifeMs = 300'000;
inline constexpr int64_t kPairingWorkMs = 45'000;
inline constexpr int64_t kCodeWithdrawMs = 10'000;
inline constexpr int64_t kRendezvousRequestMs = 10'000;
inline constexpr size_t kMaxPairingAddressBytes = 1024;

struct PairingCode {
  std::string code;  // "123-456"
  int64_t expires_at_ms = 0;
  bool operator==(const PairingCode&) const = default;
};

struct SensitiveTicket {
  std::string ticket;  // "zuvi-pair:..."
  int64_t expires_at_ms = 0;
};

struct JoinRequest {
  std::string backend_id;  // empty: the default backend
  std::string request_id;
  std::string code;
};

struct JoinTicketRequest {
  std::string backend_id;  // empty: the ticket's own backend
  std::string request_id;
  std::string ticket;
};

// The outcome of a successful pairing operation.
struct PairingOutcome {
  std::string peer_id;
  std::string fingerprint;
  bool awaiting_local_approval = false;
  bool awaiting_remote_approval = false;
};

// One peer-session backend as pairing sees it. hold keeps pairing and auth alive while used.
struct PairingBackend {
  std::string id;                               // the backend instance's ID
  std::string implementation_id;                // the plugin ID of its implementation
  plugin::rpc::PeerPairing* pairing = nullptr;  // null when the plugin cannot pair
  PeerAuth* auth = nullptr;
  std::shared_ptr<void> hold;
};

// A pairing operation as started: its ID, and for new work the context it runs under.
struct StartedPairing {
  std::string operation_id;
  bool existing = false;                 // an identical earlier request's operation
  std::optional<base::Context> run_ctx;  // new work only: the engine's run context
};

// What the pairing service calls of the engine around it; never with the service's mutex held.
class PairingHost {
 public:
  virtual ~PairingHost() = default;
  // invalid_state "the engine is not running" or suspended "the host suspended networking".
  virtual base::Status CheckRunning() = 0;
  // The current run's context, when a run exists.
  virtual std::optional<base::Context> RunContext() = 0;
  // Counts one unit of background work the engine's stop waits for; false once it closes.
  virtual bool BeginWork() = 0;
  virtual void EndWork() = 0;
  // Publishes the "pairing_code" change.
  virtual void PairingCodeChanged() = 0;
  // The configured rendezvous URL ("" for the built-in default service).
  virtual std::string RendezvousURL() = 0;
  // The peer-session backends, in registration order.
  virtual std::vector<PairingBackend> Backends() = 0;
  // Pushes the sync state to every peer-session backend.
  virtual void SyncPeerStates() = 0;
  // Creates or finds the pairing operation of request_id with the request's hash, in its first
  // phase, after the engine's refusals (not running, suspended, no peer-session backend; an
  // existing operation of the same request is returned instead of a refusal). New work has
  // counted one unit of background work (BeginWork), which the caller ends with EndWork.
  virtual base::Result<StartedPairing> StartPairingOp(std::string_view request_id,
                                                      const identity::Digest& hash,
                                                      std::string_view first_phase) = 0;
  // Moves an operation to a phase ("connecting").
  virtual void SetPairingPhase(std::string_view operation_id, std::string_view phase) = 0;
  // Ends an operation: "succeeded" with the outcome, or "failed" with the (mapped) error.
  virtual void FinishPairing(std::string_view operation_id,
                             const base::Result<PairingOutcome>& outcome) = 0;
  // The "introductions" switch of the sync settings.
  virtual bool IntroductionsEnabled() = 0;
  // Publishes a "devices" change naming the candidate.
  virtual void CandidatesChanged(std::string_view device_id) = 0;
};

struct PairingConfig {
  std::shared_ptr<const identity::Identity> identity;
  base::Clock* clock = nullptr;
  // The client of the built-in default service (may be null: no default service).
  std::shared_ptr<const rendezvous::Client> rv_default;
  // The HTTP client for a configured service's requests (each bounded by 10 s by the caller's
  // context); null: a libcurl client with a 10 s time-out.
  std::shared_ptr<rendezvous::HttpClient> http;
  // Logs the failures that reach the user only as "could not reach the device" (may be null).
  const Hooks* hooks = nullptr;
};

// What a successful dial found.
struct DialResult {
  std::string peer_id;
  bool trusted = false;  // trusted, with its binding on the backend authorised
  bool awaiting_remote_approval = false;
};

class Pairing {
 public:
  Pairing(PairingConfig config, store::Store& db, PairingHost& host);
  ~Pairing();  // Stop
  Pairing(const Pairing&) = delete;
  Pairing& operator=(const Pairing&) = delete;

  // ---- issuer side (callers pass the engine's entry guard first) ----
  base::Result<PairingCode> CreatePairingCode(const base::Context& ctx,
                                              std::string_view backend_id);
  // The code being offered, while its expiry is ahead.
  std::optional<PairingCode> GetPairingCode();
  void CancelPairingCode();
  base::Result<SensitiveTicket> ExportPairingTicket(const base::Context& ctx,
                                                    std::string_view backend_id);
  // The snapshot's pairing-code state at now_ms. May be called with the engine lock held.
  PairingCodeState CodeState(int64_t now_ms);
  // Checks an incoming pair proof against the live ticket of backend_id; on success the ticket
  // and its code are used up. Called without the engine lock.
  bool PairUsedBy(std::string_view backend_id, std::span<const uint8_t> pair_proof,
                  const identity::Digest& transcript);

  // ---- joiner side ----
  base::Result<std::string> JoinByCode(const base::Context& ctx, const JoinRequest& req);
  base::Result<std::string> JoinByTicket(const base::Context& ctx, const JoinTicketRequest& req);

  // ---- shared with candidate pairing ----
  // The first peer-session backend with that ID whose plugin can pair.
  std::optional<PairingBackend> FindBackend(std::string_view backend_id);
  // Dials address through the backend's plugin, expecting that device, with a ticket's token
  // (empty: none). Failures are plain errors that MapNetErr turns into engine errors.
  base::Result<DialResult> DialPeer(const base::Context& ctx, const PairingBackend& backend,
                                    std::string_view address, std::string_view expected,
                                    std::span<const uint8_t> token);
  using PairingWork = std::function<base::Result<DialResult>(const base::Context& ctx,
                                                             std::string_view operation_id)>;
  // Starts (or finds) the pairing operation of a request; its work runs on a task of its own,
  // bounded by 45 s and the engine's run context.
  base::Result<std::string> StartPairing(std::string_view request_id, std::string_view request_key,
                                         std::string_view first_phase, PairingWork work);
  // The engine error for a failure of pairing work or of the rendezvous service.
  static base::Error MapNetErr(const base::Error& err);
  // MapNetErr, logging the underlying failure of stage when the mapping hides it.
  base::Error NetErr(std::string_view stage, const base::Error& err) const;

  // ---- candidates (pairing_candidates.cpp) ----
  // Keeps a trusted peer's introductions on a backend (nothing while introductions are off).
  base::Status Introduced(std::string_view backend_id, std::string_view introducer_id,
                          const std::vector<plugin::rpc::Candidate>& candidates);
  // The introduced devices not known here, most recently vouched for first; internal "could not
  // read candidates".
  base::Result<std::vector<Candidate>> ListCandidates();
  base::Status IgnoreCandidate(std::string_view device_id, bool ignored);
  // Stores a pairing request for the candidate and starts a pairing operation dialling it.
  base::Result<std::string> PairCandidate(const PairCandidateRequest& req);
  // Starts the background attempts that are due for pending pairing requests.
  void RetryCandidates();

  // Stops the code timer, refuses new background work and waits for what runs.
  void Stop();

 private:
  struct Live;
  base::Result<rendezvous::Ticket> NewTicket(const base::Context& ctx, std::string_view backend_id,
                                             std::string_view purpose);
  base::Result<std::shared_ptr<const rendezvous::Client>> Service();
  base::Result<DialResult> JoinTicket(const base::Context& ctx, std::string_view backend_id,
                                      const rendezvous::Ticket& ticket);
  // Withdraws a code at the service on a task of its own (nothing for an empty code).
  void ConsumeCode(std::string code);
  // Clears the code timer. REQUIRES: mu_ held. True when it was active.
  bool ClearCodeLocked();
  bool BeginTask();
  void EndTask();
  // The wait of a pending pairing request between background attempts.
  struct Pause {
    int64_t next_ms = 0;
    int64_t pause_ms = 0;
  };

  const PairingConfig cfg_;
  store::Store& db_;
  PairingHost& host_;
  base::WaitGroup tasks_;

  base::RankedMutex mu_{lock_rank::kPairing, "pairing"};
  // ---- guarded by mu_ ----
  std::unique_ptr<Live> live_;  // the live ticket, or null
  uint64_t code_gen_ = 0;
  bool code_active_ = false;
  int64_t code_expires_ = 0;
  std::shared_ptr<base::Timer> code_timer_;
  std::shared_ptr<const rendezvous::Client> rv_cache_;
  std::shared_ptr<rendezvous::HttpClient> http_;
  bool stopped_ = false;
  std::map<std::string, Pause, std::less<>> cand_wait_;  // candWait: by device ID
};

}  // namespace zuvi::engine

template <>
struct zuvi::base::json::Fields<zuvi::engine::PairingCode> {
  using P = zuvi::engine::PairingCode;
  static constexpr auto kList =
      FieldList{Field("code", &P::code), Field("expires_at_ms", &P::expires_at_ms)};
};
template <>
struct zuvi::base::json::Fields<zuvi::engine::SensitiveTicket> {
  using T = zuvi::engine::SensitiveTicket;
  static constexpr auto kList =
      FieldList{Field("ticket", &T::ticket), Field("expires_at_ms", &T::expires_at_ms)};
};
