// The records of receive admission: what a carrier asks to admit (ReceiveRequest), the ordered
// outcome (ReceiveResult), the admitted state carried to the delivery (Ticket), the admission a
// carrier finishes exactly once (Admission), and the host inbox records.
//
// Thread safety: the records are plain values. An Admission may be finished from any thread; the
// first finish does the work and every later call returns its result.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "engine/audit_neighbour.h"
#include "engine/core/hooks.h"
#include "engine/core/settings.h"
#include "engine/received/transfer_inbox.h"
#include "internal/clip/clip.h"
#include "internal/store/records.h"
#include "sourceapp/sourceapp.h"

namespace zuvi::engine::sync {

class SyncService;

// Ordered: callers compare ranges.
enum class ReceiveResult : uint8_t {
  kRejected = 0,         // not admitted, or the delivery failed or was refused
  kAdmitted = 1,         // stage the content and finish
  kInFlight = 2,         // the same receive is already under way
  kDuplicate = 3,        // received within the dedup window, not in history
  kDuplicateStored = 4,  // received within the dedup window and in history
  kHeld = 5,             // delivered and held, no history entry
  kStored = 6,           // delivered, held and committed to history
  kDiscarded = 7,
  kConflict = 8,
};

struct ReceivePart {
  bool file = false;  // an entry of a file list
  int64_t size = 0;
  std::string mime;  // a representation's MIME type
};

// One hedged transfer being received: the claim its copies (one per route) share, so that at
// most one of them is committed.
struct HedgeReceive {
  std::string sender;
  std::string transfer;
  std::string view;
  uint8_t routes = 0;             // guarded by the engine lock: the routes holding a claim
  bool discard_recorded = false;  // guarded by the engine lock
  std::mutex claim;               // held while a copy commits or the transfer is discarded
  std::atomic<bool> discarded{false};
  std::atomic<bool> committed{false};
  base::Context ctx = base::Context::Background();  // cancelled by a discard or the last release
  base::CancelFunc cancel;
  uint64_t audit_gen = 0;
};

struct HedgeClaim {
  ReceiveResult result = ReceiveResult::kRejected;
  std::shared_ptr<HedgeReceive> receive;  // set for kAdmitted
  std::function<void()> release;          // set for kAdmitted; runs once
};

// The table of hedged receives admission claims from.
class HedgeClaims {
 public:
  virtual ~HedgeClaims() = default;
  virtual HedgeClaim Claim(std::string_view sender, std::string_view transfer,
                           std::string_view view, uint8_t route) = 0;
  // Whether a hedged receive of (sender, transfer) is open. REQUIRES: the engine lock held.
  virtual bool OpenLocked(std::string_view sender, std::string_view transfer) = 0;
  virtual void DiscardClaim(const std::shared_ptr<HedgeReceive>& r,
                            std::string_view backend_id) = 0;
  virtual base::Result<bool> HasRecentDedup(std::string_view source, std::string_view transfer,
                                            std::string_view view) = 0;
};

// The commit state a relay receive shares with its admission: the user's discard and the commit
// race for it, and exactly one of them wins.
class RelayCommit {
 public:
  explicit RelayCommit(std::string signature) : signature_(std::move(signature)) {}
  // The relay envelope's signature, recorded with the receive's dedup row.
  const std::string& signature() const { return signature_; }
  // Marks the receive discarded; false, changing nothing, once it was committed.
  bool MarkDiscard() { return Move(kDiscarded); }
  // Marks the receive committed; false, changing nothing, once it was discarded.
  bool MarkCommitted() { return Move(kCommitted); }
  bool Discarded() const { return state_.load() == kDiscarded; }
  bool Committed() const { return state_.load() == kCommitted; }

 private:
  static constexpr int kOpen = 0;
  static constexpr int kDiscarded = 1;
  static constexpr int kCommitted = 2;
  bool Move(int to) {
    int open = kOpen;
    return state_.compare_exchange_strong(open, to) || open == to;
  }
  std::string signature_;
  std::atomic<int> state_{kOpen};
};

struct ReceiveRequest {
  std::optional<base::Context> ctx;  // the receive's work context; none: the run's
  std::string delivery_mode;         // empty reads "live"
  uint64_t send_seq = 0;
  std::string send_intent;
  std::optional<sourceapp::Application> source_application;
  std::string trace_parent;  // the clip header's remote trace parent, or empty
  std::string backend;       // the receiving backend's plugin ID
  std::string source;   // the delivering peer device; a channel receive's channel ID; empty: host
  std::string channel;  // external channel ID; empty for peer receives
  bool ephemeral = false;  // bypasses the binding policy and authorisation
  std::string origin;      // must equal source
  std::string transfer;
  std::string view;
  int64_t total = 0;
  std::vector<ReceivePart> parts;
  std::optional<ReceiveTransferAudit> audit_transfer;  // how the item travels, for the audit
  std::string hedge_view;                              // not empty: a copy of a hedged transfer
  uint8_t hedge_route = 0;                             // the route bit the copy arrives on
  std::shared_ptr<RelayCommit> relay;                  // set for a relay receive
};

// The admitted state, handed from admission to the delivery.
struct Ticket {
  base::Context work_ctx = base::Context::Background();
  std::optional<base::Context> run_ctx;
  std::optional<sourceapp::Application> source_application;
  int64_t started_ms = 0;
  std::string kind;  // diagnostic content kind
  std::string backend;
  std::string source;
  std::string channel;
  std::string delivery_mode;
  uint64_t send_seq = 0;
  std::string send_intent;
  bool ephemeral = false;
  store::DedupKey key;
  int64_t reserved = 0;        // stored-content bytes
  int64_t cache_reserved = 0;  // file-cache bytes
  std::map<std::string, int64_t> original_sizes;
  BackendSyncPolicy backend_policy;   // as read at admission
  BackendSyncPolicy admitted_policy;  // after the binding narrowed it
  uint64_t audit_gen = 0;
  std::optional<ReceiveTransferAudit> audit_transfer;
  std::shared_ptr<HedgeReceive> hedge;  // the claimed hedged receive
  std::shared_ptr<HedgeClaims> hedges;
  std::shared_ptr<RelayCommit> relay;      // a relay receive's commit state
  std::optional<base::Context> trace_ctx;  // a detached context carrying the receive span
  TraceEnd end_trace;                      // ends the receive span; empty without a tracer
};

// An admitted receive. The carrier stages the content in a directory of its own inside Inbox()
// and ends the receive with exactly one of Complete, Done or Fail; an admission dropped without
// one is finished as not delivered, so nothing stays reserved.
class Admission final : public TransferReceipt {
 public:
  Admission(std::shared_ptr<SyncService> service, Ticket ticket, std::function<void()> release,
            std::string inbox);
  ~Admission() override;
  Admission(const Admission&) = delete;
  Admission& operator=(const Admission&) = delete;

  // The staging root.
  const std::string& Inbox() const { return inbox_; }
  // Finishes once: the delivery's result. Later calls return the first call's result.
  ReceiveResult Finish(const std::string& dir, bool delivered, const base::Error* err,
                       clip::Snapshot snap);
  // Finishes as delivered: "committed" for results 3 to 6, "discarded" for 7, else "".
  std::string Complete(clip::Snapshot snap, const std::string& dir);
  void Done(clip::Snapshot snap, const std::string& dir, bool delivered) override;
  void Fail(const base::Error& err);

  // Replaces how the item travelled, for its audit record; call before finishing.
  void SetAuditTransfer(std::optional<ReceiveTransferAudit> transfer) {
    ticket_.audit_transfer = std::move(transfer);
  }

  // ---- hedged receives ----
  // A hedged receive's context, cancelled when its transfer is discarded; none otherwise.
  std::optional<base::Context> SharedContext() const;
  // Marks the hedged receive discarded; false, marking nothing, when a copy was committed.
  bool MarkDiscard();
  // Discards the hedged transfer for every route.
  void Discard();

 private:
  std::shared_ptr<SyncService> service_;
  Ticket ticket_;
  std::function<void()> release_;
  std::string inbox_;
  std::once_flag once_;
  ReceiveResult result_ = ReceiveResult::kRejected;
};

struct AdmitResult {
  ReceiveResult result = ReceiveResult::kRejected;
  std::shared_ptr<Admission> admission;  // set only for kAdmitted
};

// What a channel backend's plugin received on one of its channels, parts in order.
struct ChannelReceived {
  struct Part {
    std::string mime;
    std::vector<uint8_t> data;
  };
  std::optional<sourceapp::Application> source_application;
  std::string transfer;
  std::string view;
  std::vector<Part> parts;
};

// The most parts one channel receive may carry.
inline constexpr size_t kMaxChannelReceiveParts = 16;

// ---- the host's inbox (engine/received/transfer_inbox.h) ----

using engine::TransferContent;
using engine::TransferFile;
using engine::TransferInbox;
using engine::TransferOffer;
using engine::TransferPart;
using engine::TransferRepresentation;

}  // namespace zuvi::engine::sync
