// Hedged delivery of small items: a single text of at most 4096 bytes or a single PNG of at most
// 32768 bytes sent to one peer races its peer-session copy against a relay copy, and the receiving
// device, which admits at most one of them, settles the target.
//
// The sending side is PeerSessionBackend::RunHedge (hedge_send.cpp). The receiving side is
// HedgeReceives: the engine-wide table of hedged transfers being received, with their claims, the
// answers to the sender's queries, the discard and the notices back to the sender. It also counts
// the relay copies of hedged sends in flight (at most four).
//
// Hedge controls travel over the peer session through HedgeBridge, an optional interface of an
// in-process peer plugin; a plugin without it never hedges.
//
// Thread safety: every method may be called from any thread. Lock order: a hedge receive's claim
// mutex before the engine lock; the engine lock before the content store's lock. No lock is held
// across a call into the bridge or the store's dedup writes.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "engine/content/content_store.h"
#include "engine/sync/admission_types.h"
#include "engine/sync/backend.h"
#include "internal/wire/control.h"
#include "internal/wire/wire.h"

namespace zuvi::engine {
class PeerGate;  // peer_gate.h
}

namespace zuvi::engine::peer {

class PeerBackendSet;

inline constexpr int64_t kHedgeWindowMs = 12000;
inline constexpr int64_t kHedgeRelayCutoffMs = 1000;  // before the window's end
inline constexpr int64_t kHedgeStallMs = 450;
inline constexpr int64_t kHedgeTickMs = 100;
inline constexpr int64_t kHedgeFirstQueryMs = 200;
inline constexpr int64_t kHedgeMaxQueryMs = 2000;
inline constexpr int kHedgeMaxQueries = 6;
inline constexpr size_t kHedgeInbox = 16;
inline constexpr size_t kMaxHedgeReceives = 64;
inline constexpr int kMaxOnlineRelaySends = 4;

// Route bits of a hedge claim.
inline constexpr uint8_t kHedgeRoutePeer = 1;
inline constexpr uint8_t kHedgeRouteRelay = 2;

// Dedup view prefixes of hedged transfers: a committed copy, a discarded transfer.
inline constexpr std::string_view kHedgeViewPrefix = "hedge:";
inline constexpr std::string_view kHedgeDiscardPrefix = "hedge-discard:";

// The hedge view of a hedged send, carried on the peer-session copy's send context; a peer
// plugin that can hedge hands it to the receiving device, whose receive reads it from there.
inline const base::ContextKey<std::string> kHedgeContextKey{"zuvi.peer.hedge_view"};

// The hedge control channel of a peer session.
class HedgeBridge {
 public:
  using Handler =
      std::function<void(std::string peer_id, std::string conn, wire::HedgeControl control)>;
  virtual ~HedgeBridge() = default;
  // The session can carry hedge controls.
  virtual bool HedgeAvailable(std::string_view peer_id, std::string_view conn) = 0;
  // True when the control was sent. The bridge stamps the type tag.
  virtual bool SendHedgeControl(std::string_view peer_id, std::string_view conn,
                                const wire::HedgeControl& control) = 0;
  virtual void SetHedgeHandler(Handler handler) = 0;
};

// The wire header of the item a view carries: the header whose hedge view both copies share.
wire::Clip WireClipOf(const sync::BackendView& view, std::string_view origin);

using sync::HedgeClaim;
using sync::HedgeReceive;

class HedgeReceives final : public sync::HedgeClaims,
                            public std::enable_shared_from_this<HedgeReceives> {
 public:
  // Sends a control to every live, hedge-authorised session of a peer on a backend.
  using NoticeFn = std::function<void(std::string_view backend_id, std::string_view peer_id,
                                      const wire::HedgeControl& control)>;

  // gate must outlive the table.
  explicit HedgeReceives(PeerGate& gate) : gate_(gate) {}

  // Whether an ordinary receive of (source, transfer) is between admission and finish; called
  // with the engine lock held.
  using OrdinaryFn = std::function<bool(std::string_view source, std::string_view transfer)>;
  void SetOrdinaryInFlight(OrdinaryFn fn);
  // Where notices go (the peer-session backends of the engine); unset: nowhere.
  void SetNotices(NoticeFn fn);

  // Claims the hedged transfer (sender, transfer) with view for one route bit.
  HedgeClaim Claim(std::string_view sender, std::string_view transfer, std::string_view view,
                   uint8_t route) override;
  bool OpenLocked(std::string_view sender, std::string_view transfer) override;
  // "pending", "unknown", "committed" or "discarded".
  std::string Result(std::string_view sender, std::string_view transfer, std::string_view view);
  // Discards the hedged transfer of (sender, transfer), if one is being received.
  void Discard(std::string_view sender, std::string_view transfer, std::string_view backend_id);
  void DiscardClaim(const std::shared_ptr<HedgeReceive>& r, std::string_view backend_id) override;
  // Tells the sender the state of a hedged transfer (no nonce).
  void SendNotice(std::string_view backend_id, std::string_view peer_id,
                  std::string_view transfer, std::string_view view, std::string_view state);
  // A dedup row of (source, transfer, view) younger than the dedup time-to-live.
  base::Result<bool> HasRecentDedup(std::string_view source, std::string_view transfer,
                                    std::string_view view) override;
  size_t Open();

  // ---- relay copies of hedged sends ----
  // Takes one of four slots and a reference on c; false when all are taken.
  bool StartOnlineRelaySend(ContentObj& c);
  void FinishOnlineRelaySend(ContentObj& c);
  int OnlineRelaySends();

 private:
  using Key = std::pair<std::string, std::string>;
  PeerGate& gate_;
  std::mutex notice_mu_;
  NoticeFn notices_;  // guarded by notice_mu_
  OrdinaryFn ordinary_;                                     // guarded by the engine lock
  std::map<Key, std::shared_ptr<HedgeReceive>> receives_;  // guarded by the engine lock
  int online_relay_ = 0;                                    // guarded by the engine lock
};

}  // namespace zuvi::engine::peer
