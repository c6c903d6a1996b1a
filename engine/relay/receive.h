// The coordinator's receiving side of relay transfers: admission of a transfer from a mailbox
// listing, an event or a peer-session offer into a receive assembly (assembly.h); the
// assembly's thread, which downloads what the relay holds, opens and stages the chunks and
// completes through receive admission; its release with the relay's cleanup; and the tables of
// running assemblies, recent outcomes and deferrals.
//
// At most one assembly runs at a time: a transfer met while one runs is turned away, and the
// mailboxes are listed again once it ends. A transfer whose assemblies keep failing without
// getting further is admitted again after a growing delay (backoff.h).
//
// Thread safety: every method may be called from any thread; those named ...Locked require the
// coordinator's lock (Mailboxes::mu()), the others take it and must be called without it. The
// tables are guarded by that lock, which is taken before an assembly's lock and is never held
// across a network, store or bridge call. The coordinator owns the receiver; a running assembly
// is shared by the table, its thread and the engine's receive operation. The receiver keeps
// references to the coordinator's record, its mailboxes and its peer backends for as long as it
// lives; the assembly threads run on the mailboxes' task group, which the coordinator joins.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "engine/relay/backoff.h"
#include "engine/relay/coordinator_env.h"
#include "engine/relay/mailboxes.h"
#include "engine/relay/relay_cleanup.h"
#include "engine/relay/relay_peers.h"
#include "internal/relayclient/client.h"
#include "internal/relaycrypto/chunks.h"

namespace zuvi::engine::relay {

// The end of one assembly, in the order the outcome table keeps them.
enum class AssemblyResult : uint8_t {
  kFailed = 0,     // may be tried again
  kReceived = 1,   // delivered without a history entry
  kCommitted = 2,  // committed into history
  kStalled = 3,    // gave up waiting for the relay upload
  kInvalid = 4,    // content unusable
  kDiscarded = 5,
};

struct Assembly;  // assembly.h

// What one admission asks for.
struct AdmissionRequest {
  relaycrypto::Envelope envelope;
  relaycrypto::Bitmap available;
  std::vector<uint8_t> inline_chunk;
  std::string delivery_mode;  // "live" or "catchup"
  // When the relay said it drops the transfer (a listing's expires_at_ms); 0: it said nothing.
  int64_t relay_expires_ms = 0;
};

struct AdmissionAnswer {
  std::shared_ptr<Assembly> assembly;
  bool complete = false;  // a known outcome other than discarded (peer-session offers only)
  std::string reason;     // empty when accepted
};

class Receiver {
 public:
  Receiver(const CoordinatorEnv& env, Mailboxes& mailboxes, RelayPeers& peers);

  // The outcome of a transfer, remembered or read from the store.
  struct Outcome {
    std::string signature;
    int64_t expires_ms = 0;
    std::optional<AssemblyResult> result;
  };

  // ---- admission ----
  // Admits a transfer met by mb's listing or events, and logs the decision.
  void AdmitAssembly(const base::Context& ctx, const Mailbox& mb, AdmissionRequest req);
  // Admits the transfer or joins its running assembly; from_peer: offered over the peer session.
  AdmissionAnswer AdmitOrGetAssembly(const base::Context& ctx, const Mailbox& mb, bool from_peer,
                                     AdmissionRequest req);

  // ---- the tables ----
  // What a listing of the mailbox finds of env's transfer: the running assembly (marked listed
  // when it assembles the same envelope) and the outcome remembered for the transfer.
  struct Listed {
    std::shared_ptr<Assembly> running;
    std::optional<Outcome> remembered;
  };
  Listed MeetListing(const relaycrypto::Envelope& env);
  // The stored outcome of env's transfer (loadAssemblyOutcome).
  base::Result<Outcome> LoadOutcome(int64_t now_ms, const relaycrypto::Envelope& env);
  // The remembered result of the sender's transfer while it has not expired, else kFailed.
  AssemblyResult AssemblyOutcome(std::string_view sender_id, std::string_view transfer_id);
  // Whether an assembly of the sender's transfer runs now (it is let go of just after its receive
  // operation is finished).
  bool Assembling(std::string_view sender_id, std::string_view transfer_id);
  // The running assembly of the sender's transfer, or nullptr.
  std::shared_ptr<Assembly> Find(std::string_view sender_id, std::string_view transfer_id);
  // The running assembly of transfer_id admitted from origin's mailbox, or nullptr.
  std::shared_ptr<Assembly> FindAtOrigin(std::string_view transfer_id, std::string_view origin);
  // Cancels the running assemblies of the sender.
  void CancelFrom(std::string_view sender_id);
  // The cancel functions of every running assembly. REQUIRES: mu() held.
  std::vector<base::CancelFunc> CancelsLocked() const;
  // Forgets the deferrals and the pending rescan, for a fresh start. REQUIRES: mu() held.
  void ResetLocked();

 private:
  void RecordOutcome(AssemblyResult result, const relaycrypto::Envelope& env);
  void DeferLocked(const std::string& key, int64_t until_ms);
  // The readmission delay of key's transfer, kept for at most as many keys as the deferrals.
  // REQUIRES: mu() held.
  AssemblyRetry& RetryLocked(const std::string& key);
  // Acknowledges a committed transfer at the relay, deletes an invalid or discarded one, until the
  // relay took it (relay_cleanup.h); other results leave it.
  void CleanRelay(const std::shared_ptr<relayclient::Client>& client, const std::string& mailbox,
                  const std::string& transfer_id, int64_t expires_ms, AssemblyResult result);
  bool ReleaseAssembly(const std::string& key, Assembly& a, AssemblyResult result);
  // Finishes the assembly's receive operation in state, and notes when.
  void FinishOp(Assembly& a, std::string_view state, const base::Error* err);
  void UserDiscard(Assembly& a);
  AssemblyResult RunAssembly(Assembly& a);
  AssemblyResult CompleteAssembly(Assembly& a);
  AssemblyResult DiscardAssembly(Assembly& a);
  AssemblyResult AbortAssembly(Assembly& a, const base::Error& err,
                               AssemblyResult result = AssemblyResult::kFailed);

  const CoordinatorEnv& env_;
  Mailboxes& mailboxes_;
  RelayPeers& peers_;
  RelayCleanups cleanups_{env_, mailboxes_};

  // guarded by mailboxes_.mu()
  std::map<std::string, std::shared_ptr<Assembly>> assemblies_;  // by sender ":" transfer
  std::map<std::string, Outcome> completed_;
  std::map<std::string, int64_t> deferred_;
  // The readmission delays of transfers whose last assembly failed, by the same key.
  std::map<std::string, AssemblyRetry> retries_;
  bool scan_after_assembly_ = false;
};

}  // namespace zuvi::engine::relay
