// Sync dispatch and receive admission as one component: the registered sync backends, the
// dispatch of processed items to them (the engine's SyncDispatch neighbour), the admission of
// incoming transfers with their dedup set, and the delivery of admitted content into history and
// the held received items (held_items.h).
//
//   auto parts = sync::NewSync();            // before the engine is created
//   opts.neighbours.dispatch = std::move(parts.dispatch);
//   opts.neighbours.received = std::move(parts.received);
//   parts.service->SetBackendSource(host);   // optional, before the engine is created
//   parts.service->AddBackend(backend);      // once the engine exists
//
// Thread safety: every method may be called from any thread. State is guarded by the engine lock
// `mu`; no lock is held across a backend's Submit, a store write, processing or content release.
// Lock order: mu before the content store lock. Ownership: the service points at the engine parts
// it was attached to (engine/sync_gate.h) and must not be used after the engine is closed.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "engine/neighbours.h"
#include "engine/sync/admission_types.h"
#include "engine/sync/backend.h"
#include "engine/sync/reports.h"
#include "engine/sync_gate.h"

namespace zuvi::store {
class Store;
}  // namespace zuvi::store

namespace zuvi::engine::sync {

class HeldItems;

class SyncService : public std::enable_shared_from_this<SyncService> {
 public:
  explicit SyncService(HeldItems* held);

  // Called by creation through the dispatch neighbour, once, before any other call but
  // SetBackendSource; also attaches the held items.
  void Attach(const SyncAttachment& attachment);

  // ---- backends ----
  // Adds the backends of source to every selection and status list (a backend added here wins
  // over one of the source with the same ID). The service does not keep the source alive (the
  // plugin host keeps the service); a source that is gone adds nothing. REQUIRES: called before
  // Attach, at most once.
  void SetBackendSource(const std::shared_ptr<const BackendSource>& source);
  // Registers a backend; invalid_argument "a sync backend with this ID is already registered".
  base::Status AddBackend(std::shared_ptr<SyncBackend> backend);
  // Unregisters a backend: targets of it that are not yet terminal can never be reported any more,
  // so they fail with unavailable "the sync backend closed".
  void RemoveBackend(std::string_view id);
  // The backends added and those of the source (optionally only those in ids), sorted by ID.
  std::vector<std::shared_ptr<SyncBackend>> SelectBackends(
      const std::optional<std::vector<std::string>>& ids);
  // The status list. REQUIRES: mu held.
  std::vector<SyncBackendInfo> BackendsLocked();

  // ---- dispatch ----
  base::Result<DispatchOutcome> DispatchProcessed(const base::Context& ctx,
                                                  const DispatchInput& in);

  // ---- receive ----
  // Admits one incoming transfer. Only kAdmitted comes with an admission; for every other result
  // nothing is reserved.
  AdmitResult Admit(const ReceiveRequest& req);
  // The host's own staging of a transfer. Errors: invalid_argument "invalid transfer offer",
  // limit_exceeded "transfer part is too large" / "transfer is too large", permission_denied "the
  // engine did not accept this transfer", unavailable "cannot prepare the transfer inbox".
  base::Result<TransferInbox> AdmitTransfer(const base::Context& ctx, const TransferOffer& offer);

  // ---- host services of a channel backend's plugin (the backend checks its own state first) ----
  // The enabled channel of backend with this remote context; empty when there is none, it is
  // disabled, or synchronisation is not running (engine running, networking active, sync on).
  // Errors: the call guard's refusal; unavailable "the channel database failed".
  base::Result<std::string> ResolveChannel(const base::Context& ctx, std::string_view backend,
                                           std::span<const uint8_t> remote_context);
  // Whether content of mime may travel on the channel of backend now: the channel exists, is
  // enabled and belongs to backend, synchronisation runs, and the backend's policy allows the
  // kind (empty mime: any). Errors: the call guard's refusal; a store failure.
  base::Result<bool> AuthorizeChannel(const base::Context& ctx, std::string_view backend,
                                      std::string_view channel, std::string_view mime);
  // Hands content received on the channel to admission and, once admitted, to the delivery.
  // Every refusal is unavailable "the content was declined".
  base::Status ReceiveOnChannel(const base::Context& ctx, std::string_view backend,
                                std::string_view channel, ChannelReceived received);

  // The backends that would take a picture of a single copied image file now: channel backends
  // that render image files as images, are not preparing and have an enabled channel (the
  // caller checks their policies). REQUIRES: mu held.
  std::vector<std::string> ImageFileBackendsLocked();

  // The hedged receives hedged copies claim; until set, every hedged copy is refused.
  void SetHedgeClaims(std::shared_ptr<HedgeClaims> claims);
  // Whether an ordinary receive of (source, transfer), any view, is between admission and
  // finish. REQUIRES: the engine lock held.
  bool OrdinaryInFlightLocked(std::string_view source, std::string_view transfer) const;

  // The send operations' side of the backends' reports. REQUIRES: attached.
  SendReports& Reports() { return *reports_; }
  HeldItems& held() { return *held_; }

 private:
  friend class Admission;
  // The added backends with those of the source, sorted by ID. REQUIRES: mu held.
  std::vector<std::shared_ptr<SyncBackend>> AllBackendsLocked() const;
  ReceiveResult Deliver(const std::string& dir, bool delivered, const base::Error* err,
                        const Ticket& ticket, clip::Snapshot snap);

  std::optional<SyncAttachment> at_;      // set once by Attach
  std::unique_ptr<SendReports> reports_;  // built by Attach
  HeldItems* held_;
  std::weak_ptr<const BackendSource> source_;           // set before Attach; may be empty
  std::vector<std::shared_ptr<SyncBackend>> backends_;  // guarded by mu, sorted by ID
  std::set<std::string> dedup_inflight_;                // guarded by mu
  std::shared_ptr<HedgeClaims> Hedges() const;
  mutable std::mutex hedges_mu_;         // a leaf
  std::shared_ptr<HedgeClaims> hedges_;  // guarded by hedges_mu_
  // Finishes a hedged copy delivered in full: at most one copy of a transfer commits.
  ReceiveResult FinishHedged(const std::string& dir, const Ticket& t, clip::Snapshot snap);
};

// The IDs of backend's enabled channels, in stored order; the store's error as it is.
base::Result<std::vector<std::string>> EnabledChannels(store::Store& db, std::string_view backend);

// The component's parts for Options::neighbours, and the service that backends and receivers use.
struct SyncParts {
  std::unique_ptr<SyncDispatch> dispatch;
  std::unique_ptr<ReceivedItems> received;
  std::shared_ptr<SyncService> service;
};
SyncParts NewSync();

}  // namespace zuvi::engine::sync
