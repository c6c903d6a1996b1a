#include "engine/relay/p2p_first.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "base/fs.h"
#include "engine/content/content_types.h"
#include "engine/core/error.h"
#include "engine/core/inbox.h"
#include "engine/peer/hedge.h"
#include "engine/peer/peer_backend.h"
#include "engine/peer/send_source.h"
#include "engine/relay/continuation.h"
#include "engine/relay/coordinator.h"
#include "engine/relay/handoff_session.h"
#include "engine/relay/p2p_policy.h"
#include "engine/relay/relay_send.h"
#include "engine/relay/seal.h"
#include "engine/relay/staging.h"
#include "engine/sync/receive_util.h"
#include "internal/identity/identity.h"
#include "internal/relaycrypto/envelope.h"
#include "internal/relaycrypto/frames.h"
#include "internal/store/store.h"
#include "internal/wire/control.h"

namespace zuvi::engine::relay {

namespace rpc = plugin::rpc;

namespace {

// The spool as the sealing's sink, remembering a failed write: the send then declines.
class SpoolSink : public ChunkSink {
 public:
  explicit SpoolSink(RelayBodies& spool) : spool_(spool) {}
  base::Result<std::span<uint8_t>> Target(int64_t index, int64_t len) override {
    return spool_.Target(index, len);
  }
  base::Status Put(int64_t index) override {
    base::Status st = spool_.Put(index);
    if (!st) write_failed_ = true;
    return st;
  }
  bool write_failed() const { return write_failed_; }

 private:
  RelayBodies& spool_;
  bool write_failed_ = false;
};

constexpr std::string_view kP2PSpoolPrefix = "outgoing-relay-";

// Runs fn when the scope ends.
template <typename F>
class AtExit {
 public:
  explicit AtExit(F fn) : fn_(std::move(fn)) {}
  AtExit(const AtExit&) = delete;
  AtExit& operator=(const AtExit&) = delete;
  ~AtExit() { fn_(); }

 private:
  F fn_;
};

std::shared_ptr<peer::PeerSessionBackend> BackendOf(Coordinator& c, std::string_view id) {
  if (!c.config().peers) return nullptr;
  for (auto& b : c.config().peers->Backends()) {
    if (b->ID() == id) return b;
  }
  return nullptr;
}

bool HoldsLargeFile(std::span<const PartRec* const> parts, int64_t total) {
  if (total <= kLargeFileBytes) return false;
  return std::any_of(parts.begin(), parts.end(), [](const PartRec* p) {
    return p->desc.kind == part_kinds::kFile && p->desc.size > kLargeFileBytes;
  });
}

}  // namespace

std::optional<relaycrypto::ChunkLayout> P2PChunkLayout(int64_t m) {
  if (m <= 0) return std::nullopt;
  if (m <= kP2PSmallChunk) return relaycrypto::ChunkLayout{m, 1};
  const int64_t size = m <= kP2PBandEnd ? kP2PSmallChunk : kP2PLargeChunk;
  const int64_t count = (m + size - 1) / size;
  if (count > kP2PMaxChunks) return std::nullopt;
  return relaycrypto::ChunkLayout{size, count};
}

peer::P2PFirstOutcome SendP2PFirst(Coordinator& c, const std::string& backend_id, SlowMarks& slow,
                                   const base::Context& ctx, const P2PFirstRequest& req) {
  const peer::P2PFirstOutcome decline;
  RelayGate& gate = c.gate();
  base::Clock& clock = gate.clock();
  const sync::BackendView& view = *req.view;
  const peer::PeerSession& session = *req.session;
  if (!req.host || !view.set.c) return decline;
  const std::vector<const PartRec*> parts = peer::SetParts(view.set);

  // ---- what the session sends better itself ----
  for (const PartRec* p : parts) {
    if (p->desc.kind != part_kinds::kFile && sync::IsOriginalImageMime(p->desc.mime)) {
      return decline;
    }
  }
  std::shared_ptr<peer::PeerSessionBackend> backend = BackendOf(c, backend_id);
  if (!backend) return decline;
  std::shared_ptr<rpc::PeerBackend> plugin = backend->Plugin();
  const bool large = HoldsLargeFile(parts, view.set.total);
  if (large) {
    auto* lf = dynamic_cast<rpc::PeerLargeFiles*>(plugin.get());
    if (lf == nullptr || !lf->SupportsLargeFiles(session.peer_id)) return decline;
  }
  const int64_t checks_start = clock.Now();
  auto* bridge = dynamic_cast<rpc::PeerRelayHandoffBridge*>(plugin.get());
  if (bridge == nullptr) return decline;
  const rpc::HandoffCaps caps = bridge->PeerHandoffCaps(session.peer_id);
  if (!caps.a || !caps.b || !caps.c || !caps.d) return decline;
  if (!PeerDeliveryAuthorized(gate, *backend, session)) return decline;

  wire::Clip clip = peer::WireClipOf(view, gate.identity()->DeviceID());
  if (wire::HedgeEligible(clip)) return decline;

  auto device = gate.store().GetDevice(session.peer_id);
  auto route = gate.store().GetRelayRoute(session.peer_id);
  if (!device || !route) return decline;
  auto outbound = c.OutboundClient(ctx, false, *route);
  if (!outbound) return decline;
  const int64_t cap = outbound->max_bytes;
  if (cap > 0 && view.set.total >= cap) return decline;

  clip.traceparent = std::string(req.trace_parent);
  auto header = relaycrypto::EncodePlaintextHeader(clip);
  if (!header) return decline;
  const auto header_len = static_cast<int64_t>(header->size());
  int64_t body = 0;
  for (const wire::PartMeta& m : clip.parts) body += m.BodySize();
  const int64_t plaintext = header_len + body;
  const std::optional<relaycrypto::ChunkLayout> layout = P2PChunkLayout(plaintext);
  if (!layout) return decline;
  const int64_t effective =
      route->MaxBytes > 0 && (cap <= 0 || route->MaxBytes < cap) ? route->MaxBytes : cap;
  const int64_t cipher = plaintext + kChunkTagBytes * layout->count;
  if (effective < cipher) return decline;

  // ---- resources, given back in reverse order when the send returns ----
  std::shared_ptr<peer::HedgeReceives> slots = c.config().peers->Hedges();
  if (!slots || !slots->StartOnlineRelaySend(*view.set.c)) return decline;
  AtExit free_slot([&] { slots->FinishOnlineRelaySend(*view.set.c); });
  if (!gate.TryReserveStored(cipher)) return decline;
  AtExit give_back([&] { gate.ReturnReserved(cipher); });
  auto [send_ctx, cancel] = base::WithTimeout(ctx, kP2PFirstLimitMs);
  AtExit end_ctx([cancel = cancel] { cancel(); });

  peer::RelayPlan plan;
  plan.peer_id = session.peer_id;
  plan.key = *req.key;
  plan.view = view;
  plan.peer_key = device->PublicKey;
  plan.route = *route;
  plan.effective_max = effective;
  plan.clip = clip;

  peer::P2PFirstOutcome out;
  out.handled = true;
  if (auto st = ContinuationPolicy(gate, *backend, plan, session); !st) {
    out.err = st.error();
    return out;
  }

  if (slow.CoolingDown(session.peer_id, session.conn)) {
    req.log->Route("relay", "recent_stall");
    auto sent = SendViaRelay(c, backend_id, send_ctx, *req.host, req.queued_ms, plan);
    if (!sent) {
      if (!send_ctx.Done()) return decline;
      out.err = sent.error();
      return out;
    }
    out.state = sent->state.empty() ? "sent" : sent->state;
    out.receipt_stage = sent->receipt_stage.empty() ? "relay_stored" : sent->receipt_stage;
    out.route = sent->route;
    return out;
  }

  // ---- staging and sealing ----
  const int64_t staging_start = clock.Now();
  const std::string dir = gate.InboxDir() + "/" + std::string(kReceiveDirName);
  if (!base::EnsurePrivateDir(dir)) return decline;
  auto file = base::CreateStagingFile(dir, kP2PSpoolPrefix, base::Access::kReadWrite);
  if (!file) return decline;
  RelayBodies spool = RelayBodies::InFile(std::move(*file), layout->chunk_size + kChunkTagBytes,
                                          cipher, layout->count, {});
  auto signer = relaycrypto::IdentitySigner(gate.identity());
  SealInput in;
  in.signer = signer.get();
  in.origin = outbound->client->Origin();
  in.peer_id = plan.peer_id;
  in.peer_key = plan.peer_key;
  in.header = *header;
  in.chunk_size = layout->chunk_size;
  in.count = layout->count;
  in.effective_max = effective;
  in.parts = parts;
  in.clip = &plan.clip;
  const PackedImages none;
  in.packed = &none;
  SpoolSink sink(spool);
  auto sealed = SealRelayPayload(send_ctx, clock, in, sink);
  if (sink.write_failed()) return decline;
  if (!sealed) {
    out.err = sealed.error();
    return out;
  }
  sealed->prep.queue_us = std::max<int64_t>(0, checks_start - req.queued_ms) * 1000;
  sealed->prep.checks_us = (staging_start - checks_start) * 1000;

  auto [peer_up, unwatch] = c.WatchPeerUp(session.peer_id);
  AtExit stop_watch([unwatch = unwatch] { unwatch(); });
  Continuation::Params p;
  p.coordinator = &c;
  p.backend = backend.get();
  p.plugin = plugin;
  p.bridge = bridge;
  p.initial = session;
  p.plan = std::move(plan);
  p.client = outbound->client;
  p.host = req.host.get();
  p.log = req.log;
  p.envelope_json = relaycrypto::EncodeEnvelope(sealed->envelope);
  p.envelope = std::move(sealed->envelope);
  p.spool = &spool;
  p.header_len = header_len;
  p.prep = sealed->prep;
  p.slow = &slow;
  p.peer_up = peer_up;
  p.large_file = large;
  Continuation run(std::move(p));
  return run.Run(send_ctx);
}

}  // namespace zuvi::engine::relay
