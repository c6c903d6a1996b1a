// The session half of a P2P-first send and its hand-over to the relay: the handoff offer over the
// peer's live session, the chunk window (two chunks unconfirmed at most, one write at a time),
// the peer's chunk acknowledgements and delivery receipt, the relay continuation started when the
// window stalls (continuation_upload.h), the recovery tries when the session breaks or the receipt
// does not come, and the route the final receipt is attributed to.
//
// Thread safety: Run executes on the send's thread; it starts at most one chunk writer and the
// relay upload and ends both before it returns.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/context.h"
#include "base/error.h"
#include "engine/peer/peer_backend.h"
#include "engine/peer/relay.h"
#include "engine/peer/send_log.h"
#include "engine/relay/ack_feed.h"
#include "engine/relay/continuation_upload.h"
#include "engine/relay/p2p_slow.h"
#include "engine/relay/signal.h"
#include "engine/relay/staging.h"
#include "internal/relayclient/client.h"
#include "internal/relaycrypto/envelope.h"
#include "plugin/rpc/peer_transport.h"

namespace zuvi::engine::relay {

class Coordinator;

inline constexpr int64_t kChunkTagBytes = 16;
inline constexpr int64_t kWindowChunks = 2;
inline constexpr int64_t kStallMs = 3'000;
inline constexpr int64_t kVerifyMs = 30'000;
inline constexpr int64_t kStoredWaitMs = 3'000;
inline constexpr int64_t kReceiptWaitMs = 3'000;
inline constexpr int64_t kOfferLimitMs = 3'000;
inline constexpr int64_t kRelayTickMs = 250;
inline constexpr int64_t kRecoveryTries = 3;
inline constexpr int64_t kRecoveryStepMs = 500;
inline constexpr int64_t kReconnectWaitMs = 5'000;

class Continuation {
 public:
  struct Params {
    Coordinator* coordinator = nullptr;
    peer::PeerSessionBackend* backend = nullptr;
    std::shared_ptr<plugin::rpc::PeerBackend> plugin;
    plugin::rpc::PeerRelayHandoffBridge* bridge = nullptr;
    peer::PeerSession initial;
    peer::RelayPlan plan;
    std::shared_ptr<relayclient::Client> client;
    sync::BackendHost* host = nullptr;
    peer::PeerSendLog* log = nullptr;
    relaycrypto::Envelope envelope;
    std::string envelope_json;
    const RelayBodies* spool = nullptr;
    int64_t header_len = 0;
    relayclient::CreatePreparation prep;
    SlowMarks* slow = nullptr;
    std::shared_ptr<Signal> peer_up;
    bool large_file = false;
  };

  explicit Continuation(Params p);
  ~Continuation();
  Continuation(const Continuation&) = delete;
  Continuation& operator=(const Continuation&) = delete;

  // handled false: the peer cannot take the transfer this way and the caller sends over its
  // stream. Otherwise the target's state, stage, route and error.
  peer::P2PFirstOutcome Run(const base::Context& ctx);

  // Content bytes covered by the chunks set in have: each chunk's plaintext without the header
  // bytes it holds.
  static int64_t ContentBytes(const relaycrypto::Bitmap& have, int64_t count, int64_t chunk_size,
                              int64_t header_len, const RelayBodies& spool);

 private:
  struct Result {
    std::string state;
    std::string stage;
    std::string route;
    std::optional<base::Error> err;
    std::string refusal;  // the peer's refusal reason of the offer, when it refused
  };
  struct Window {
    std::map<int64_t, int64_t> in_flight;  // chunk -> ciphertext bytes the peer reported
    int64_t next = 0;
    int64_t remaining = 0;
    int64_t started = 0;
    int64_t stall = 0;
    int64_t verify = 0;
    std::optional<int64_t> stored;
  };
  struct Attempt {
    int64_t verified_bytes = 0;
    int64_t verified_for = 0;
    std::string reason = "none";
    int64_t offer_ns = 0;
  };

  static Result Failed(std::string_view state, base::Error err) {
    return Result{std::string(state), "", "", std::move(err), ""};
  }
  int64_t Now() const;
  int64_t NowNs() const;
  // The "p2p_attempt" step record, at debug level only.
  void LogAttempt(const Attempt& a, int64_t began_ns, const base::Error* err);
  base::Status Policy();
  bool PeerReady();
  void ReportProgress(const relaycrypto::Bitmap& have, std::string_view stage);

  void BindReceipt();
  Result WaitReceipt(const base::Context& ctx);
  Result ReceiptResult(const base::Context& ctx, std::string_view status, std::string_view route);
  Result ContinuationReceipt(const base::Context& ctx, std::string_view status);

  Result SendP2P(const base::Context& ctx, bool first);
  Result Chunks(const base::Context& ctx, bool first, ChunkFeed& acks, Attempt& a);
  base::Result<int64_t> WindowDeadline(const base::Context& ctx, Window& w, bool first, int64_t now,
                                       Attempt& a);
  base::Status QueueChunk(const base::Context& ctx, Window& w, Attempt& a);
  std::string ApplyAck(Window& w, Attempt& a, const plugin::rpc::RelayChunkAck& ack);
  void RecordAck(Window& w, const relaycrypto::Bitmap& have, Attempt& a);
  void MarkWindowProgress(Window& w, int64_t now);
  Result RecoverP2P(const base::Context& ctx, bool receipt_only);

  // ---- the chunk writer ----
  std::optional<base::Status> TakeWrite();
  void JoinWriter();

  // ---- the relay half ----
  void StartRelay(const base::Context& ctx, std::set<int64_t> held, std::string_view reason);
  void ReportRelayProgress(const relaycrypto::Bitmap& done);
  Result SendMissingOverRelay(const base::Context& ctx);
  Result StoredRelay(const base::Context& ctx);
  // delivered: the peer confirmed the item.
  void StopRelay(bool delivered);

  Params p_;
  const int64_t count_;
  const int64_t total_;
  const int64_t parts_;
  plugin::rpc::RelayHandoffOffer offer_;
  std::shared_ptr<Signal> wake_ = std::make_shared<Signal>();
  relaycrypto::Bitmap remote_have_;
  int64_t local_bytes_ = 0;
  bool all_issued_ = false;
  bool receipt_pending_ = false;
  std::string switch_reason_;
  std::unique_ptr<ClipFeed> receipt_;
  std::unique_ptr<ContinuationUpload> backup_;
  bool writing_ = false;
  std::thread writer_;
  std::mutex write_mu_;
  std::optional<base::Status> write_done_;  // guarded by write_mu_
};

}  // namespace zuvi::engine::relay
