// LAN-direct transfers of a peer-session backend: large files and folders offered to a paired
// device on the same local network go straight over a pinned TLS connection set, negotiated with
// small control messages that the built-in peer plugin carries over its peer session.
//
// The coordinator keeps the table of running transfers (at most 5, at most 1 inbound and 4
// outbound, one per transfer key), answers readiness and policy questions, starts the sender's
// per-target tasks (Submit) and the receiver's task for each admitted offer (Handle), and routes
// the other control messages to the transfer they name.
//
// Thread safety: every method may be called from any thread. mu_ guards the table only and is
// never held across a bridge call, an engine call or a send. Handle never blocks. Ownership: the
// owning backend outlives the coordinator's tasks; Close joins them.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "engine/peer/lan_catalog.h"
#include "engine/peer/tasks.h"
#include "engine/sync/backend.h"
#include "internal/wire/control.h"

namespace zuvi::landirect {
class Endpoint;
class Handler;
struct Destination;
struct ReceivedRoot;
}  // namespace zuvi::landirect

namespace zuvi::engine {
struct LanDirectDestination;
}

namespace zuvi::engine::peer {

class PeerSessionBackend;

inline constexpr int kMaxLanTransfers = 5;
inline constexpr int kMaxLanOutbound = 4;
inline constexpr size_t kLanFrameQueue = 5;
inline constexpr int64_t kLanOfferTtlMs = 20000;
inline constexpr int64_t kLanAnswerWaitMs = 20000;
inline constexpr int64_t kLanIdleMs = 60000;
inline constexpr int64_t kLanControlSendMs = 3000;
inline constexpr int64_t kLanOfferPastMs = 30000;
inline constexpr int64_t kLanOfferFutureMs = 50000;
inline constexpr std::string_view kLanView = "lan_direct";

// What the built-in peer plugin offers for LAN direct. Called without engine locks held.
class LanBridge {
 public:
  using Handler = std::function<void(const std::string& peer_id, const std::string& session_id,
                                     const wire::LANControl& msg)>;
  virtual ~LanBridge() = default;
  // The peer's current session ("" when none) and whether it can carry LAN direct.
  virtual std::pair<std::string, bool> LANDirectSession(std::string_view peer_id) = 0;
  // A context that ends when that session ends.
  virtual base::Context LANDirectSessionDone(std::string_view peer_id,
                                             std::string_view session_id) = 0;
  // Sends one control message over the session; the bridge stamps the protocol version.
  virtual base::Status SendLANDirectControl(const base::Context& ctx, std::string_view peer_id,
                                            std::string_view session_id,
                                            const wire::LANControl& msg) = 0;
  // Registers the receiver of the peer's valid control messages.
  virtual void SetLANDirectHandler(Handler handler) = 0;
};

// The control messages of one transfer and its activity, fed without waiting.
class LanInbox {
 public:
  struct Event {
    std::optional<wire::LANControl> frame;
    bool activity = false;
    bool server_done = false;
  };
  // False when the queue already holds kLanFrameQueue messages (the message is dropped).
  bool Push(wire::LANControl msg);
  void Activity();
  void ServerDone();
  // The next event: a queued message first, then the server's end, then activity. The error of
  // ctx when it ends first.
  base::Result<Event> Wait(const base::Context& ctx);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<wire::LANControl> frames_;  // guarded by mu_
  bool activity_ = false;                // guarded by mu_
  bool server_done_ = false;             // guarded by mu_
};

// The engine error of a LAN-direct reason ("busy", "rejected", "lan_unreachable", ...).
base::Error LanReason(std::string_view reason);

class LanCoordinator final : public sync::LanDirectSender {
 public:
  LanCoordinator(PeerSessionBackend& backend, LanBridge& bridge);
  ~LanCoordinator() override;

  // Registers Handle with the bridge.
  void Attach();
  // Cancels every transfer and joins every task.
  void Close();

  // ---- sync::LanDirectSender ----
  // Plans the catalogue of c, then Submit.
  base::Status SubmitLAN(const base::Context& work_ctx, const std::vector<std::string>& devices,
                         std::shared_ptr<sync::BackendHost> host,
                         const std::shared_ptr<ContentObj>& c) override;
  // One target per device, each offered the catalogue in its own task.
  base::Status Submit(const base::Context& work_ctx, const std::vector<std::string>& devices,
                      std::shared_ptr<sync::BackendHost> host,
                      std::shared_ptr<const LanCatalog> catalog);

  // The handler given to the bridge.
  void Handle(const std::string& peer, const std::string& session, const wire::LANControl& msg);

  // "" when allowed, else the reason.
  std::string Policy(std::string_view peer, bool inbound);
  std::string Ready(std::string_view peer, std::string_view session, std::string_view transfer,
                    bool inbound);
  // Whether the settings let this backend move LAN-direct files at all: sync, LAN direct and
  // files on, and the backend's policy with files on.
  bool Allowed();
  // Cancels every transfer (settings no longer allow LAN direct).
  void Stop();
  // Cancels the peer's transfers; with inbound_only only its inbound ones.
  void StopPeer(std::string_view peer, bool inbound_only);
  // Number of transfers in the table.
  size_t Active();
  // Waits for every transfer task running now and those they start.
  void WaitIdle() { tasks_.Join(); }

 private:
  using Key = std::tuple<std::string, std::string, std::string>;  // peer, session, transfer
  struct Work {
    bool inbound = false;
    base::CancelFunc cancel;
    std::shared_ptr<LanInbox> inbox = std::make_shared<LanInbox>();
    // The given context, kept alive here: a context nobody holds drops its callbacks, and the
    // submission's context may outlive its run only through the transfer.
    base::Context watched = base::Context::Background();
    base::CallbackHandle on_ctx_done;      // the given context's end cancels the work
    base::CallbackHandle on_session_done;  // so does the end of the session
  };
  struct Admitted {
    base::Context ctx;
    std::shared_ptr<Work> work;
  };
  using Progress = std::function<void(int64_t)>;

  std::optional<Admitted> Begin(const base::Context& ctx, const Key& key, bool inbound);
  void Finish(const Key& key, const std::shared_ptr<Work>& work);
  base::Status Control(const base::Context& ctx, const Key& key, wire::LANControl msg);
  void ControlDetached(const base::Context& ctx, const Key& key, wire::LANControl msg);

  // The sending side of one target (lan_transfer.cpp).
  base::Status SendLAN(const base::Context& ctx, const Key& key, LanInbox& q,
                       const LanCatalog& catalog, const Progress& progress);
  base::Result<wire::LANControl> WaitAnswer(const base::Context& ctx, LanInbox& q);
  base::Status Serve(const base::Context& ctx, const Key& key, LanInbox& q, landirect::Endpoint& ep,
                     const std::string& token, const wire::LANControl& answer,
                     std::shared_ptr<landirect::Handler> handler);
  // The receiving side of one offer.
  void ReceiveLAN(const base::Context& ctx, const Key& key, const wire::LANControl& offer,
                  base::CancelFunc cancel);
  std::string Destination(const Key& key, const wire::LANControl& offer, LanDirectDestination& dest,
                          landirect::Destination& plan);
  std::string Pull(const base::Context& ctx, const Key& key, const wire::LANControl& offer,
                   landirect::Endpoint& ep, const LanDirectDestination& dest,
                   const landirect::Destination& plan, const std::string& op_id);
  base::Status Commit(const base::Context& ctx, const Key& key, const LanDirectDestination& dest,
                      const std::vector<landirect::ReceivedRoot>& roots);

  PeerSessionBackend& b_;
  LanBridge& bridge_;
  std::mutex mu_;
  std::map<Key, std::shared_ptr<Work>> active_;  // guarded by mu_
  bool reject_busy_ = false;                     // guarded by mu_: one busy answer in flight
  TaskGroup tasks_;
};

}  // namespace zuvi::engine::peer
