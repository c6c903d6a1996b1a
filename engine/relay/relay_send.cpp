#include "engine/relay/relay_send.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "engine/content/content_types.h"
#include "engine/core/error.h"
#include "engine/peer/send_source.h"
#include "engine/relay/coordinator.h"
#include "engine/relay/handoff_session.h"
#include "engine/relay/outage_wait.h"
#include "engine/relay/relay_create.h"
#include "engine/relay/relay_plan.h"
#include "engine/relay/relay_send_loop.h"
#include "engine/relay/relay_transfer.h"
#include "engine/relay/routes.h"
#include "engine/relay/seal.h"
#include "engine/relay/staging.h"
#include "engine/relay/storage_refusal.h"
#include "engine/sync/send_set.h"
#include "internal/relayclient/error.h"
#include "internal/relaycrypto/chunks.h"
#include "internal/relaycrypto/envelope.h"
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
  auto outbound = c.OutboundClient(ctx, true, plan.route);
  if (!outbound) {
    return base::Err(
        NewRetryableErr(codes::kUnavailable, "relay route or credential is unavailable"));
  }
  out.client = std::move(outbound->client);
  return out;
}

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

base::Result<peer::RelaySendOutcome> SendSealed(Coordinator& coordinator,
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
  auto sealed = SealRelayPayload(ctx, clock, in, *bodies);
  if (!sealed) return base::Err(sealed.error());
  sealed->prep.queue_us = std::max<int64_t>(0, began - queued_ms) * 1000;
  sealed->prep.checks_us = (checks_done - began) * 1000;

  // ---- creating the transfer ----
  const std::string& mb = p.route.MailboxID;
  const std::string& tok = p.route.DeliveryToken;
  const int64_t count = layout->count;
  const int64_t total = p.view.set.total;
  const auto part_count = static_cast<int64_t>(parts.size());
  // A relay that is down (restarting) or slow to answer is waited out while the transfer lives;
  // a create that goes again finds what the first one left (relay_create.h).
  RelayOutageWait outage(ctx, sealed->envelope.expires_ms);
  CreateCall call;
  call.mailbox = mb;
  call.token = tok;
  call.envelope = &sealed->envelope;
  call.prep = &sealed->prep;
  call.receiver_cap = p.route.MaxBytes;
  std::optional<std::vector<uint8_t>> chunk0;
  if (p.clip.hedged) {
    if (count != 1 || !p.reservation_handover) {
      return Fail(codes::kInvalidState, "invalid reserved Relay plan");
    }
    std::shared_ptr<relayclient::Client> keep = checked->client;
    Coordinator* c = &coordinator;
    p.reservation_handover([c, keep, route = p.route, id = p.clip.id] {
      auto [cctx, cancel] =
          base::WithTimeout(base::Context::Background(c->gate().clock()), kSenderCleanupLimitMs);
      (void)keep->CancelReservedTransfer(cctx, route.MailboxID, route.DeliveryToken, id);
      cancel();
    });
    call.kind = CreateKind::kReserved;
  } else {
    const auto [inline_max, inline_known] = client.InlineMaxBytes();
    const auto [direct_max, direct_known] = client.DirectMaxBytes();
    const int64_t cipher = sealed->ciphertext_bytes;
    if (count == 1 && !bodies->in_file() && IsTextOnlySendSet(p.view.set) && inline_known &&
        inline_max > 0 && inline_max >= cipher) {
      call.kind = CreateKind::kInline;
    } else if (count == 1 && direct_known && direct_max > 0 && direct_max >= cipher) {
      call.kind = CreateKind::kDirect;
    }
    if (call.kind != CreateKind::kPresigned) {
      auto read = bodies->Read(0);
      if (!read) return base::Err(read.error());
      chunk0 = std::move(*read);
      call.chunk = *chunk0;
    }
  }
  base::Result<relayclient::CreateTransferResponse> created =
      CreateRelayTransfer(client, ctx, outage, call);
  if (!created && p.clip.hedged && WithdrawsReservation(created.error())) {
    p.reservation_handover(nullptr);
  }
  if (!created) return base::Err(created.error());

  RelayTransfer up(coordinator, ctx, host, p, client, *bodies, *created, total, part_count,
                   sealed->envelope);
  if (count == 1 && (created->upload_mode == "inline" || created->upload_mode == "direct")) {
    up.ReportDone();
    return Stored(true);
  }

  // ---- one chunk ----
  if (count == 1) {
    std::vector<uint8_t> buffer;
    RelayOutageWait upload_wait(ctx, [&up] { return up.expires_at_ms(); });
    if (auto st = upload_wait.Retry([&] { return up.UploadChunk(ctx, 0, buffer); }); !st) {
      // A hedged copy leaves the reserved transfer to the hedge's cancel function.
      if (!p.clip.hedged) up.Cleanup();
      return base::Err(st.error());
    }
    up.ReportDone();
    return Stored(true);
  }

  // ---- several chunks ----
  auto [peer_up, unwatch] = coordinator.WatchPeerUp(p.peer_id);
  const std::string env_json = relaycrypto::EncodeEnvelope(sealed->envelope);
  HandoffSession hs(up, coordinator.PeerPlugin(backend_id),
                    std::vector<uint8_t>(env_json.begin(), env_json.end()), peer_up);
  auto result = RunChunkedSend(hs);
  unwatch();
  return result;
}

}  // namespace

base::Result<peer::RelaySendOutcome> SendViaRelay(Coordinator& coordinator,
                                                  const std::string& backend_id,
                                                  const base::Context& ctx, sync::BackendHost& host,
                                                  int64_t queued_ms, const peer::RelayPlan& plan) {
  auto sent = SendSealed(coordinator, backend_id, ctx, host, queued_ms, plan);
  if (!sent) {
    return base::Err(ExplainStorageRefusal(sent.error(), coordinator.gate().hooks().logger()));
  }
  return sent;
}

}  // namespace zuvi::engine::relay
