#include "engine/relay/relay_send.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

#include "engine/content/content_types.h"
#include "engine/core/error.h"
#include "engine/peer/send_queue.h"
#include "engine/peer/send_source.h"
#include "engine/peer/tasks.h"
#include "engine/relay/coordinator.h"
#include "engine/relay/relay_plan.h"
#include "engine/relay/routes.h"
#include "engine/relay/seal.h"
#include "engine/relay/staging.h"
#include "engine/sync/send_set.h"
#include "internal/relayclient/error.h"
#include "internal/relaycrypto/chunks.h"
#include "internal/relaycrypto/frames.h"
#include "internal/store/store.h"

namespace zuvi::engine::relay {

namespace {

constexpr int64_t kTagBytes = 16;

struct Checked {
  std::shared_ptr<relayclient::Client> client;
  int64_t effective_max = 0;
};

// The checks before anything is sealed, in the order they are reported.
base::Result<Checked> PreChecks(Coordinator& c, const std::string& backend_id,
                                const base::Context& ctx, const peer::RelayPlan& plan,
                                std::span<const PartRec* const> parts) {
  if (plan.rejection) return base::Err(*plan.rejection);
  if (ctx.Done()) return base::Err(CtxErr(ctx.Err().error()));
  RelayGate& gate = c.gate();
  auto allowed = gate.AllowedPeerOn(backend_id, plan.peer_id);
  auto binding = gate.store().InstanceBinding(plan.peer_id, backend_id);
  if (!allowed || !*allowed || !binding || !binding->SyncEnabled) {
    return Fail(codes::kPermissionDenied, "peer is no longer authorized");
  }
  const RelayEngineState st = gate.State();
  if (st.life != Lifecycle::kRunning)
    return Fail(codes::kInvalidState, "the engine is not running");
  if (st.runtime == RuntimeState::kSuspended) {
    return Fail(codes::kSuspended, "the host suspended networking");
  }
  const SyncSettings& sync = st.settings.sync;
  if (!sync.enabled || !sync.relay.enabled) return Fail(codes::kSyncDisabled, "sync is paused");
  const Limits& limits = st.settings.limits;
  if (plan.view.set.total > limits.max_total_bytes) {
    return Fail(codes::kLimitExceeded, "the content is over the configured size limit");
  }
  const int64_t file_limit =
      limits.max_file_bytes > 0 ? limits.max_file_bytes : limits.max_total_bytes;
  for (const PartRec* p : parts) {
    if (p->desc.kind == part_kinds::kFile && p->desc.size > file_limit) {
      return Fail(codes::kLimitExceeded, "a file is over the configured size limit");
    }
  }
  if (sync::ExceedsCrossNetwork(parts, sync.cross_network_file_max_bytes)) {
    return base::Err(ErrCrossNetworkLimit());
  }
  Checked out;
  out.effective_max = std::min(plan.effective_max, EffectiveRelayMaxBytes(sync.relay.max_bytes));
  auto outbound = c.OutboundClient(plan.route);
  if (!outbound) {
    return base::Err(
        NewRetryableErr(codes::kUnavailable, "relay route or credential is unavailable"));
  }
  out.client = std::move(outbound->client);
  return out;
}

// One send's shared state while its chunks are uploaded.
class Upload {
 public:
  Upload(Coordinator& c, const base::Context& ctx, sync::BackendHost& host,
         const peer::RelayPlan& plan, relayclient::Client& client, const RelayBodies& bodies,
         relayclient::CreateTransferResponse created, int64_t total, int64_t parts)
      : c_(c),
        ctx_(ctx),
        host_(host),
        plan_(plan),
        client_(client),
        bodies_(bodies),
        created_(std::move(created)),
        total_(total),
        parts_(parts),
        stored_(relaycrypto::NewBitmap(bodies.count())),
        committed_(relaycrypto::NewBitmap(bodies.count())) {
    for (int64_t i = 0; i < bodies.count(); ++i) cipher_total_ += bodies.Size(i);
  }

  // Puts and commits chunk index on ctx.
  base::Status Chunk(const base::Context& ctx, int64_t index) {
    auto body = bodies_.Read(index);
    if (!body) return base::Err(body.error());
    const relayclient::ChunkUploadGrant* grant = nullptr;
    for (const auto& g : created_.upload_urls) {
      if (g.index == index) grant = &g;
    }
    const std::string& mb = plan_.route.MailboxID;
    const std::string& tok = plan_.route.DeliveryToken;
    if (auto st = client_.PutChunk(ctx, mb, tok, plan_.clip.id, index, *body, grant); !st) {
      return st;
    }
    if (ctx.Done()) return base::Err(CtxErr(ctx.Err().error()));
    {
      std::lock_guard lock(mu_);
      relaycrypto::SetBit(stored_, index);
    }
    if (auto st = client_.CommitChunk(ctx, mb, tok, plan_.clip.id, index); !st) return st;
    {
      std::lock_guard lock(mu_);
      relaycrypto::SetBit(committed_, index);
    }
    return {};
  }

  // Uploads every chunk not yet committed, up to three at a time; the first failure stops the
  // others and is returned.
  base::Status RelayPhase() {
    std::vector<int64_t> pending = Pending();
    auto [upload_ctx, cancel] = base::WithCancel(ctx_);
    std::atomic<size_t> next{0};
    std::mutex fail_mu;
    std::optional<base::Error> failure;
    auto worker = [&, uctx = upload_ctx, cancel = cancel] {
      for (;;) {
        if (uctx.Done()) return;
        const size_t at = next.fetch_add(1);
        if (at >= pending.size()) return;
        if (auto st = Chunk(uctx, pending[at]); !st) {
          {
            std::lock_guard lock(fail_mu);
            if (!failure) failure = st.error();
          }
          cancel();
          return;
        }
        Progress();
      }
    };
    {
      peer::TaskGroup workers;
      const int64_t n = std::min<int64_t>(kUploadWorkers, static_cast<int64_t>(pending.size()));
      for (int64_t i = 0; i < n; ++i) workers.Go(worker);
      workers.Join();
    }
    cancel();
    if (failure) return base::Err(*failure);
    if (ctx_.Done()) return base::Err(CtxErr(ctx_.Err().error()));
    return {};
  }

  std::vector<int64_t> Pending() {
    std::lock_guard lock(mu_);
    std::vector<int64_t> out;
    for (int64_t i = 0; i < bodies_.count(); ++i) {
      if (!relaycrypto::HasBit(committed_, i)) out.push_back(i);
    }
    return out;
  }

  bool AllStored() {
    std::lock_guard lock(mu_);
    return relaycrypto::CountBits(stored_, bodies_.count()) == bodies_.count();
  }
  bool AllCommitted() {
    std::lock_guard lock(mu_);
    return relaycrypto::CountBits(committed_, bodies_.count()) == bodies_.count();
  }

  // Reports the share of the ciphertext committed, scaled to the item's size; never decreasing.
  void Progress() {
    int64_t value = 0;
    {
      std::lock_guard lock(mu_);
      int64_t done = 0;
      for (int64_t i = 0; i < bodies_.count(); ++i) {
        if (relaycrypto::HasBit(committed_, i)) done += bodies_.Size(i);
      }
      const double whole = cipher_total_ > 0 ? static_cast<double>(cipher_total_) : 1.0;
      value = static_cast<int64_t>(static_cast<double>(total_) * static_cast<double>(done) / whole);
      value = std::min(value, total_);
      value = std::max(value, reported_);
      reported_ = value;
    }
    host_.ReportProgress(plan_.key, "", value, total_, 0, parts_);
  }

  void ReportDone(std::string_view stage = "") {
    {
      std::lock_guard lock(mu_);
      reported_ = total_;
    }
    host_.ReportProgress(plan_.key, stage, total_, total_, 0, parts_);
  }

  // Removes the transfer from the relay on a fresh context, unless the send was superseded after
  // every chunk reached storage (the receiver can still take it).
  void Cleanup() {
    if (peer::SupersededByExplicit(ctx_) && AllStored()) return;
    DeleteAsSender(c_, client_, plan_);
  }

  static void DeleteAsSender(Coordinator& c, relayclient::Client& client,
                             const peer::RelayPlan& plan) {
    auto [ctx, cancel] =
        base::WithTimeout(base::Context::Background(c.gate().clock()), kRelayCleanupLimitMs);
    (void)client.DeleteTransferAsSender(ctx, plan.route.MailboxID, plan.route.DeliveryToken,
                                        plan.clip.id);
    cancel();
  }

 private:
  Coordinator& c_;
  const base::Context& ctx_;
  sync::BackendHost& host_;
  const peer::RelayPlan& plan_;
  relayclient::Client& client_;
  const RelayBodies& bodies_;
  const relayclient::CreateTransferResponse created_;
  const int64_t total_;
  const int64_t parts_;
  int64_t cipher_total_ = 0;
  std::mutex mu_;
  relaycrypto::Bitmap stored_;     // guarded by mu_
  relaycrypto::Bitmap committed_;  // guarded by mu_
  int64_t reported_ = 0;           // guarded by mu_
};

peer::RelaySendOutcome Stored(bool all_stored) {
  peer::RelaySendOutcome o;
  o.state = "sent";
  o.receipt_stage = "relay_stored";
  o.route = "relay";
  o.upload_complete = all_stored;
  return o;
}

bool WithdrawsReservation(const base::Error& err) {
  const relayclient::Error* re = relayclient::AsRelayError(err);
  return re != nullptr && re->status >= 400 && re->status <= 499 && re->status != 409;
}

}  // namespace

base::Result<peer::RelaySendOutcome> SendViaRelay(Coordinator& coordinator,
                                                  const std::string& backend_id,
                                                  const base::Context& ctx, sync::BackendHost& host,
                                                  int64_t queued_ms, const peer::RelayPlan& plan) {
  base::Clock& clock = coordinator.gate().clock();
  const int64_t began = clock.Now();
  const std::vector<const PartRec*> parts = peer::SetParts(plan.view.set);
  auto checked = PreChecks(coordinator, backend_id, ctx, plan, parts);
  if (!checked) return base::Err(checked.error());
  const int64_t checks_done = clock.Now();
  relayclient::Client& client = *checked->client;
  const int64_t cap = checked->effective_max;

  // ---- size and layout ----
  peer::RelayPlan p = plan;
  p.clip.hedged = plan.hedged;
  p.effective_max = cap;
  auto packed = PackRelayImages(ctx, coordinator.gate().InboxDir(), parts, p.clip);
  if (!packed) return base::Err(packed.error());
  auto header = relaycrypto::EncodePlaintextHeader(p.clip);
  if (!header) return base::Err(header.error());
  int64_t body = 0;
  for (const wire::PartMeta& m : p.clip.parts) body += m.BodySize();
  if (body > cap) return Fail(codes::kLimitExceeded, "content exceeds relay size limit");
  const int64_t payload = body + static_cast<int64_t>(header->size());
  auto layout = relaycrypto::ChunkParams(payload);
  if (!layout) return Fail(codes::kLimitExceeded, "content too large for relay chunking");
  if (payload + kTagBytes * layout->count > cap) {
    return Fail(codes::kLimitExceeded, "encrypted payload exceeds relay limit");
  }
  RelayGate& gate = coordinator.gate();
  StagingBudget budget;
  budget.try_reserve = [&gate](int64_t n) { return gate.TryReserveStored(n); };
  budget.give_back = [&gate](int64_t n) { gate.ReturnReserved(n); };
  auto bodies =
      RelayChunkBodies(layout->chunk_size, layout->count, payload, parts, gate.InboxDir(), budget);
  if (!bodies) return base::Err(bodies.error());

  // ---- sealing ----
  auto signer = relaycrypto::IdentitySigner(gate.identity());
  SealInput in;
  in.signer = signer.get();
  in.origin = client.Origin();
  in.peer_id = p.peer_id;
  in.peer_key = p.peer_key;
  in.header = *header;
  in.chunk_size = layout->chunk_size;
  in.count = layout->count;
  in.effective_max = cap;
  in.parts = parts;
  in.clip = &p.clip;
  in.packed = &*packed;
  auto sealed = SealRelayPayload(ctx, clock, in, [&](int64_t k, std::vector<uint8_t> c) {
    return bodies->Write(k, std::move(c));
  });
  if (!sealed) return base::Err(sealed.error());
  sealed->prep.queue_us = std::max<int64_t>(0, began - queued_ms) * 1000;
  sealed->prep.checks_us = (checks_done - began) * 1000;

  // ---- creating the transfer ----
  const std::string& mb = p.route.MailboxID;
  const std::string& tok = p.route.DeliveryToken;
  const int64_t count = layout->count;
  const int64_t total = p.view.set.total;
  const auto part_count = static_cast<int64_t>(parts.size());
  base::Result<relayclient::CreateTransferResponse> created = base::Err(base::Error("not created"));
  if (p.clip.hedged) {
    if (count != 1 || !p.reservation_handover) {
      return Fail(codes::kInvalidState, "invalid reserved Relay plan");
    }
    std::shared_ptr<relayclient::Client> keep = checked->client;
    Coordinator* c = &coordinator;
    p.reservation_handover([c, keep, route = p.route, id = p.clip.id] {
      auto [cctx, cancel] =
          base::WithTimeout(base::Context::Background(c->gate().clock()), kRelayCleanupLimitMs);
      (void)keep->CancelReservedTransfer(cctx, route.MailboxID, route.DeliveryToken, id);
      cancel();
    });
    created = client.CreateReservedTransfer(ctx, mb, tok, sealed->envelope, &sealed->prep);
    if (!created && WithdrawsReservation(created.error())) p.reservation_handover(nullptr);
  } else {
    const auto [inline_max, inline_known] = client.InlineMaxBytes();
    const auto [direct_max, direct_known] = client.DirectMaxBytes();
    const int64_t cipher = sealed->ciphertext_bytes;
    if (count == 1 && !bodies->in_file() && IsTextOnlySendSet(p.view.set) && inline_known &&
        inline_max > 0 && inline_max >= cipher) {
      auto chunk = bodies->Read(0);
      if (!chunk) return base::Err(chunk.error());
      created = client.CreateTransferInline(ctx, mb, tok, sealed->envelope, *chunk, &sealed->prep);
    } else if (count == 1 && direct_known && direct_max > 0 && direct_max >= cipher) {
      auto chunk = bodies->Read(0);
      if (!chunk) return base::Err(chunk.error());
      created = client.CreateTransferDirect(ctx, mb, tok, sealed->envelope, *chunk, &sealed->prep);
    } else {
      created = client.CreateTransfer(ctx, mb, tok, sealed->envelope, &sealed->prep);
    }
  }
  if (!created) return base::Err(created.error());

  Upload up(coordinator, ctx, host, p, client, *bodies, *created, total, part_count);
  if (count == 1 && (created->upload_mode == "inline" || created->upload_mode == "direct")) {
    up.ReportDone();
    return Stored(true);
  }

  // ---- one chunk ----
  if (count == 1) {
    if (auto st = up.Chunk(ctx, 0); !st) {
      // A hedged copy leaves the reserved transfer to the hedge's cancel function.
      if (!p.clip.hedged) up.Cleanup();
      return base::Err(st.error());
    }
    up.ReportDone();
    return Stored(true);
  }

  // ---- several chunks ----
  for (;;) {
    if (ctx.Done()) {
      if (peer::SupersededByExplicit(ctx) && up.AllCommitted()) return Stored(true);
      up.Cleanup();
      return base::Err(CtxErr(ctx.Err().error()));
    }
    if (up.Pending().empty()) return Stored(true);
    if (auto st = up.RelayPhase(); !st) {
      if (ctx.Done()) continue;  // the pass above decides
      up.Cleanup();
      return base::Err(st.error());
    }
  }
}

}  // namespace zuvi::engine::relay
