#include "engine/relay/continuation.h"

#include <algorithm>
#include <utility>

#include "engine/core/error.h"
#include "engine/peer/peer_backend.h"
#include "engine/relay/coordinator.h"
#include "engine/relay/handoff_session.h"
#include "engine/relay/p2p_policy.h"
#include "internal/relayclient/client.h"
#include "internal/relaycrypto/chunks.h"
#include "plugin/rpc/error.h"

namespace zuvi::engine::relay {

namespace rpc = plugin::rpc;

namespace {

base::Error Unavailable(std::string_view message) { return NewErr(codes::kUnavailable, message); }

base::Error DeadlineErr() { return CtxErr(base::Error(base::kDeadlineExceeded)); }

bool DecliningReason(std::string_view reason) {
  return reason == "unavailable" || reason == "unsupported" || reason == "resource_exhausted";
}

}  // namespace

Continuation::Continuation(Params p)
    : p_(std::move(p)),
      count_(p_.envelope.total_chunks),
      total_(p_.plan.view.set.total),
      parts_(static_cast<int64_t>(p_.plan.clip.parts.size())),
      remote_have_(relaycrypto::NewBitmap(count_)) {
  if (!p_.peer_up) p_.peer_up = std::make_shared<Signal>();
  offer_.transfer_id = p_.envelope.transfer_id;
  offer_.envelope_json.assign(p_.envelope_json.begin(), p_.envelope_json.end());
  offer_.relay_uploaded_bitmap = relaycrypto::EncodeBitmap(relaycrypto::NewBitmap(count_));
}

Continuation::~Continuation() {
  JoinWriter();
  if (receipt_) receipt_->Close();
  backup_.reset();
}

int64_t Continuation::Now() const { return p_.coordinator->gate().clock().Now(); }

int64_t Continuation::NowNs() const { return p_.coordinator->gate().clock().MonotonicNanos(); }

base::Status Continuation::Policy() {
  return ContinuationPolicy(p_.coordinator->gate(), *p_.backend, p_.plan, p_.initial);
}

bool Continuation::PeerReady() {
  const rpc::HandoffCaps caps = p_.bridge->PeerHandoffCaps(p_.plan.peer_id);
  if (!caps.a || !caps.b || !caps.c || !caps.d) return false;
  if (!p_.large_file) return true;
  auto* lf = dynamic_cast<rpc::PeerLargeFiles*>(p_.plugin.get());
  return lf != nullptr && lf->SupportsLargeFiles(p_.plan.peer_id);
}

int64_t Continuation::ContentBytes(const relaycrypto::Bitmap& have, int64_t count,
                                   int64_t chunk_size, int64_t header_len,
                                   const RelayBodies& spool) {
  int64_t sum = 0;
  for (int64_t i = 0; i < count; ++i) {
    if (!relaycrypto::HasBit(have, i)) continue;
    const int64_t plain = spool.Size(i) - kChunkTagBytes;
    const int64_t header = std::clamp<int64_t>(header_len - i * chunk_size, 0, plain);
    sum += plain - header;
  }
  return sum;
}

void Continuation::ReportProgress(const relaycrypto::Bitmap& have, std::string_view stage) {
  const int64_t bytes =
      ContentBytes(have, count_, p_.envelope.chunk_size, p_.header_len, *p_.spool);
  local_bytes_ = std::min(std::max(local_bytes_, bytes), total_);
  p_.host->ReportProgress(p_.plan.key, stage, local_bytes_, total_, 0, parts_);
}

// ---- receipts ----

void Continuation::BindReceipt() {
  if (receipt_) receipt_->Close();
  receipt_ = std::make_unique<ClipFeed>(
      p_.bridge->RegisterRelayClipAckWaiter(p_.plan.peer_id, offer_.transfer_id), wake_);
}

Continuation::Result Continuation::WaitReceipt(const base::Context& ctx) {
  const int64_t until = Now() + kReceiptWaitMs;
  for (;;) {
    if (auto status = receipt_->TryTake()) return ContinuationReceipt(ctx, *status);
    const int64_t left = until - Now();
    if (receipt_->SessionDone() || left <= 0) {
      if (auto status = receipt_->TryTake()) return ContinuationReceipt(ctx, *status);
      return Failed("", NewErr(codes::kTimeout, "peer delivery receipt is unconfirmed"));
    }
    if (wake_->Wait(ctx, left) == Woke::kDone) return Failed("", CtxErr(ctx.Err().error()));
  }
}

Continuation::Result Continuation::ReceiptResult(const base::Context& ctx, std::string_view status,
                                                 std::string_view route) {
  Result r;
  r.route = std::string(route);
  if (ctx.Done()) {
    r.state = "failed";
    r.err = CtxErr(ctx.Err().error());
  } else if (auto st = Policy(); !st) {
    r.state = "failed";
    r.err = st.error();
  } else if (status == "received") {
    p_.log->FirstProgress(route, "remote_receipt");
    r.state = "sent";
    r.stage = "remote_received";
  } else if (status == "discarded") {
    r.state = "discarded";
    r.stage = "remote_discarded";
  } else {
    r.state = "failed";
    r.err = Unavailable("receiver could not commit the transfer");
  }
  return r;
}

Continuation::Result Continuation::ContinuationReceipt(const base::Context& ctx,
                                                       std::string_view status) {
  const bool p2p = !backup_ || (!backup_->committed() && all_issued_);
  Result r = ReceiptResult(ctx, status, p2p ? "p2p" : backup_->route());
  if (backup_) {
    backup_->Stop();
    backup_->keep_stored = r.state == "sent" && r.route != "p2p";
  }
  return r;
}

// ---- one attempt ----

Continuation::Result Continuation::SendP2P(const base::Context& ctx, bool first) {
  Attempt a;
  const int64_t began = NowNs();
  Result r = [&]() -> Result {
    if (auto st = Policy(); !st) {
      a.reason = "policy";
      return Failed("failed", st.error());
    }
    if (!PeerReady()) {
      a.reason = "disconnected";
      return Failed("", Unavailable("no eligible peer session"));
    }
    BindReceipt();
    ChunkFeed acks(p_.bridge->RegisterRelayChunkAckWaiter(p_.plan.peer_id, offer_.transfer_id),
                   wake_);
    if (!acks.registered() || !receipt_->registered()) {
      a.reason = "disconnected";
      return Failed("", Unavailable("peer session changed before handoff"));
    }
    auto [offer_ctx, cancel] = base::WithTimeout(ctx, kOfferLimitMs);
    const int64_t offered = NowNs();
    auto ack = p_.bridge->SendRelayHandoffOffer(offer_ctx, p_.plan.peer_id, offer_);
    a.offer_ns = NowNs() - offered;
    const bool timed_out = offer_ctx.Done() && !ctx.Done();
    cancel();
    if (!ack) {
      a.reason = "offer_failed";
      if (!ctx.Done() && (timed_out || rpc::CodeOf(ack.error()) == rpc::kCodeTimeout)) {
        a.reason = "offer_timeout";
        if (first) p_.slow->Mark(p_.plan.peer_id, p_.initial.conn);
      }
      return Failed("", ack.error());
    }
    if (acks.SessionDone() || receipt_->SessionDone()) {
      a.reason = "disconnected";
      return Failed("", Unavailable("peer session changed during handoff"));
    }
    if (!ack->accept) {
      if (DiscardingReason(ack->reason)) return ReceiptResult(ctx, "discarded", "p2p");
      a.reason = "offer_refused";
      Result out = Failed("", NewErr(codes::kUnavailable, "peer refused the transfer assembly"));
      out.refusal = ack->reason;
      return out;
    }
    auto have = relaycrypto::DecodeBitmap(ack->have_bitmap, count_);
    if (ack->have_bitmap.empty()) have = relaycrypto::NewBitmap(count_);
    if (!have) {
      a.reason = "offer_failed";
      return Failed("failed", Unavailable("invalid peer handoff bitmap"));
    }
    remote_have_ = *have;
    return Chunks(ctx, first, acks, a);
  }();
  switch_reason_ = a.reason;
  LogAttempt(a, began, r.err ? &*r.err : nullptr);
  return r;
}

void Continuation::LogAttempt(const Attempt& a, int64_t began_ns, const base::Error* err) {
  base::Logger* logger = p_.coordinator->gate().hooks().logger();
  if (logger == nullptr || !logger->Enabled(base::LogLevel::kDebug)) return;
  const bool cancelled = err != nullptr && err->Is(base::kCanceled);
  const int64_t bps =
      a.verified_bytes > 0 && a.verified_for > 0 ? a.verified_bytes * 1000 / a.verified_for : 0;
  // The attributes refer to these texts until the record is written.
  const std::string duration = std::to_string((NowNs() - began_ns) / 1000);
  const std::string offer = std::to_string(a.offer_ns / 1000);
  const std::string total = std::to_string(count_);
  const std::string p2p = std::to_string(relaycrypto::CountBits(remote_have_, count_));
  const std::string verified = std::to_string(bps);
  const std::vector<base::LogAttr> attrs{{"duration_us", duration},  {"offer_us", offer},
                                         {"total_chunks", total},    {"p2p_chunks", p2p},
                                         {"verified_bps", verified}, {"switch_reason", a.reason}};
  relayclient::LogRelayStep(base::Context::Background(), logger, "sync.relay_send", "p2p_attempt",
                            err == nullptr ? "succeeded" : (cancelled ? "cancelled" : "failed"),
                            cancelled ? nullptr : err, attrs);
}

Continuation::Result Continuation::Chunks(const base::Context& ctx, bool first, ChunkFeed& acks,
                                          Attempt& a) {
  Window w;
  w.remaining = count_ - relaycrypto::CountBits(remote_have_, count_);
  w.started = Now();
  w.stall = w.started + kStallMs;
  w.verify = w.started + kVerifyMs;
  for (;;) {
    if (w.remaining <= 0) {
      ReportProgress(remote_have_, "local_written");
      receipt_pending_ = true;
      return WaitReceipt(ctx);
    }
    if (ctx.Done()) return Failed("", CtxErr(ctx.Err().error()));
    const int64_t now = Now();
    if (now >= w.verify) {
      a.reason = "verification_timeout";
      return Failed("", DeadlineErr());
    }

    // Whatever arrived since the last wait.
    const bool relay_failed_before = backup_ && backup_->failed();
    if (std::optional<base::Status> wrote = TakeWrite()) {
      if (!*wrote) {
        a.reason = "chunk_failed";
        return Failed("", wrote->error());
      }
      if (!first || relay_failed_before) w.stall = now + kStallMs;
    }
    if (backup_) {
      if (auto done = backup_->TakeProgress()) ReportRelayProgress(*done);
      if (!backup_->finished() && backup_->Finish()) {
        if (backup_->failed()) {
          a.reason = "relay_failed";
          p_.log->Route("p2p", "relay_failed");
        } else {
          p_.host->ReportRoute(p_.plan.key, backup_->route());
          w.stored = now + kStoredWaitMs;
        }
      }
    }
    while (auto ack = acks.TryTake()) {
      const std::string status = ApplyAck(w, a, *ack);
      if (!status.empty()) return ContinuationReceipt(ctx, status);
    }
    if (auto status = receipt_->TryTake()) return ContinuationReceipt(ctx, *status);
    if (acks.SessionDone() || receipt_->SessionDone()) {
      a.reason = "disconnected";
      return Failed("", Unavailable("peer session disconnected"));
    }
    if (w.remaining <= 0) continue;

    auto wake_at = WindowDeadline(ctx, w, first, now, a);
    if (!wake_at) return Failed("", wake_at.error());
    if (w.stored && now >= *w.stored) return StoredRelay(ctx);
    if (auto st = QueueChunk(ctx, w, a); !st) return Failed("failed", st.error());
    const int64_t left = *wake_at - Now();
    if (left > 0 && wake_->Wait(ctx, left) == Woke::kDone) {
      return Failed("", CtxErr(ctx.Err().error()));
    }
  }
}

base::Result<int64_t> Continuation::WindowDeadline(const base::Context& ctx, Window& w, bool first,
                                                   int64_t now, Attempt& a) {
  int64_t limit = w.verify;
  if (w.stored && *w.stored < limit) limit = *w.stored;
  const bool relay_failed = backup_ && backup_->failed();
  if (writing_ && (!first || relay_failed)) return limit;
  if (now < w.stall) return std::min(w.stall, limit);
  if (!backup_) {
    if (!first) return base::Err(DeadlineErr());
    a.reason = "progress_stall";
    p_.slow->Mark(p_.plan.peer_id, p_.initial.conn);
    std::set<int64_t> held;
    for (const auto& [index, bytes] : w.in_flight) held.insert(index);
    StartRelay(ctx, std::move(held), a.reason);
  } else {
    if (relay_failed) return base::Err(DeadlineErr());
    backup_->ReleaseHeld();
  }
  w.stall = now + kStallMs;
  return std::min(w.stall, limit);
}

base::Status Continuation::QueueChunk(const base::Context& ctx, Window& w, Attempt& a) {
  if (writing_ || static_cast<int64_t>(w.in_flight.size()) >= kWindowChunks) return {};
  while (w.next < count_ && relaycrypto::HasBit(remote_have_, w.next)) ++w.next;
  if (w.next >= count_) return {};
  if (auto st = Policy(); !st) {
    a.reason = "policy";
    return st;
  }
  auto bytes = p_.spool->Read(w.next);
  if (!bytes) {
    a.reason = "chunk_failed";
    return base::Err(bytes.error());
  }
  const int64_t index = w.next++;
  w.in_flight[index] = 0;
  if (w.next == count_) all_issued_ = true;
  JoinWriter();
  writing_ = true;
  writer_ = std::thread([this, ctx, index, body = std::move(*bytes)] {
    base::Status st =
        p_.bridge->SendRelayChunk(ctx, p_.plan.peer_id, offer_.transfer_id, index, body);
    {
      std::lock_guard lock(write_mu_);
      write_done_ = std::move(st);
    }
    wake_->Notify();
  });
  return {};
}

std::string Continuation::ApplyAck(Window& w, Attempt& a, const rpc::RelayChunkAck& ack) {
  if (ack.transfer_id != offer_.transfer_id) return "";
  auto it = w.in_flight.find(ack.index);
  if (it == w.in_flight.end()) return "";
  if (ack.status == "completed") {
    w.remaining = 0;
    return "";
  }
  if (ack.status == "discarded") return "discarded";
  if (ack.status == "progress") {
    if (ack.bytes_received > it->second && ack.bytes_received < p_.spool->Size(ack.index)) {
      it->second = ack.bytes_received;
      MarkWindowProgress(w, Now());
    }
    return "";
  }
  if (ack.status == "recorded" || ack.status == "duplicate") {
    auto have = relaycrypto::DecodeBitmap(ack.have_bitmap, count_);
    if (have && relaycrypto::HasBit(*have, ack.index)) RecordAck(w, *have, a);
    return "";
  }
  if (ack.status == "rejected") {
    a.reason = "chunk_failed";
    return "failed";
  }
  return "";
}

void Continuation::RecordAck(Window& w, const relaycrypto::Bitmap& have, Attempt& a) {
  int64_t added = 0;
  for (int64_t i = 0; i < count_; ++i) {
    if (!relaycrypto::HasBit(have, i) || relaycrypto::HasBit(remote_have_, i)) continue;
    w.in_flight.erase(i);
    relaycrypto::SetBit(remote_have_, i);
    --w.remaining;
    added += p_.spool->Size(i) - kChunkTagBytes;
  }
  if (added == 0) return;
  const int64_t now = Now();
  MarkWindowProgress(w, now);
  w.verify = now + kVerifyMs;
  a.verified_bytes += added;
  a.verified_for = now - w.started;
  if (backup_) backup_->RecordVerified(remote_have_);
  ReportProgress(remote_have_, "");
}

void Continuation::MarkWindowProgress(Window& w, int64_t now) {
  w.stall = now + kStallMs;
  p_.log->FirstProgress("p2p", "receiver_bytes");
  p_.slow->Clear(p_.plan.peer_id, p_.initial.conn);
}

// ---- recovery ----

Continuation::Result Continuation::RecoverP2P(const base::Context& ctx, bool receipt_only) {
  base::Error last = Unavailable("peer session did not reconnect");
  for (int64_t attempt = 0; attempt < kRecoveryTries; ++attempt) {
    if (ctx.Done()) return Failed("", CtxErr(ctx.Err().error()));
    if (writing_) {
      while (writing_) {
        if (receipt_) {
          if (auto status = receipt_->TryTake()) return ReceiptResult(ctx, *status, "p2p");
        }
        if (TakeWrite()) break;
        if (wake_->Wait(ctx, -1) == Woke::kDone) return Failed("", CtxErr(ctx.Err().error()));
      }
    }
    if (receipt_) {
      if (auto status = receipt_->TryTake()) return ReceiptResult(ctx, *status, "p2p");
    }
    if (attempt > 0 && p_.peer_up->Wait(ctx, attempt * kRecoveryStepMs) == Woke::kDone) {
      return Failed("", CtxErr(ctx.Err().error()));
    }
    if (!PeerReady()) {
      if (auto* rb = dynamic_cast<rpc::PeerRelayBridge*>(p_.plugin.get())) {
        rb->WakePeer(p_.plan.peer_id);
      }
      const int64_t until = Now() + kReconnectWaitMs;
      while (!PeerReady()) {
        if (receipt_) {
          if (auto status = receipt_->TryTake()) return ReceiptResult(ctx, *status, "p2p");
        }
        const int64_t left = until - Now();
        if (left <= 0) break;
        if (p_.peer_up->Wait(ctx, left) == Woke::kDone) {
          return Failed("", CtxErr(ctx.Err().error()));
        }
      }
      if (!PeerReady()) return Failed("", Unavailable("peer session did not reconnect"));
    }
    if (receipt_only) {
      if (auto st = Policy(); !st) return Failed("failed", st.error());
      BindReceipt();
      auto [offer_ctx, cancel] = base::WithTimeout(ctx, kOfferLimitMs);
      auto ack = p_.bridge->SendRelayHandoffOffer(offer_ctx, p_.plan.peer_id, offer_);
      cancel();
      if (!ack) {
        last = ack.error();
        continue;
      }
      if (!ack->accept && ack->reason == "discarded") {
        return ReceiptResult(ctx, "discarded", "p2p");
      }
      Result r = WaitReceipt(ctx);
      if (r.err && r.state.empty()) {
        last = *r.err;
        continue;
      }
      return r;
    }
    Result r = SendP2P(ctx, false);
    if (r.err && r.state.empty()) {
      last = *r.err;
      continue;
    }
    return r;
  }
  return Failed("", last);
}

// ---- the chunk writer ----

std::optional<base::Status> Continuation::TakeWrite() {
  if (!writing_) return std::nullopt;
  std::optional<base::Status> out;
  {
    std::lock_guard lock(write_mu_);
    out = std::exchange(write_done_, std::nullopt);
  }
  if (!out) return std::nullopt;
  writing_ = false;
  JoinWriter();
  return out;
}

void Continuation::JoinWriter() {
  if (writer_.joinable()) writer_.join();
}

// ---- the relay half ----

void Continuation::StartRelay(const base::Context& ctx, std::set<int64_t> held,
                              std::string_view reason) {
  const std::string route = relaycrypto::CountBits(remote_have_, count_) == 0 ? "relay" : "hybrid";
  p_.log->Route(route, reason);
  ContinuationUpload::Params up;
  up.coordinator = p_.coordinator;
  up.client = p_.client;
  up.plan = &p_.plan;
  up.spool = p_.spool;
  up.envelope = &p_.envelope;
  up.prep = p_.prep;
  up.host = p_.host;
  up.total = total_;
  up.parts = parts_;
  up.policy = [this] { return Policy(); };
  up.wake = wake_;
  backup_ = std::make_unique<ContinuationUpload>(std::move(up), ctx, std::move(held), remote_have_,
                                                 route);
}

void Continuation::ReportRelayProgress(const relaycrypto::Bitmap& done) {
  relaycrypto::Bitmap merged = remote_have_;
  for (size_t i = 0; i < merged.size() && i < done.size(); ++i) merged[i] |= done[i];
  ReportProgress(merged, "");
  p_.host->ReportRoute(p_.plan.key, backup_->route());
}

Continuation::Result Continuation::StoredRelay(const base::Context& ctx) {
  if (ctx.Done()) return Failed("", CtxErr(ctx.Err().error()));
  if (auto st = Policy(); !st) return Failed("failed", st.error());
  if (backup_ && backup_->committed()) {
    backup_->keep_stored = true;
    return Result{"sent", "relay_stored", backup_->route(), std::nullopt, ""};
  }
  return RecoverP2P(ctx, true);
}

Continuation::Result Continuation::SendMissingOverRelay(const base::Context& ctx) {
  if (ctx.Done()) return Failed("", CtxErr(ctx.Err().error()));
  if (receipt_) {
    if (auto status = receipt_->TryTake()) return ContinuationReceipt(ctx, *status);
  }
  if (!backup_) StartRelay(ctx, {}, switch_reason_);
  backup_->ReleaseHeld();
  if (!receipt_) BindReceipt();
  int64_t tick = Now() + kRelayTickMs;
  while (!backup_->Finish()) {
    if (auto done = backup_->TakeProgress()) ReportRelayProgress(*done);
    if (p_.peer_up->TryTake() && !receipt_->registered()) BindReceipt();
    if (auto status = receipt_->TryTake()) return ContinuationReceipt(ctx, *status);
    if (receipt_->SessionDone()) BindReceipt();
    const int64_t now = Now();
    if (now >= tick) {
      if (auto st = Policy(); !st) return Failed("", st.error());
      tick = now + kRelayTickMs;
    }
    if (wake_->Wait(ctx, tick - now) == Woke::kDone) return Failed("", CtxErr(ctx.Err().error()));
  }
  if (auto done = backup_->TakeProgress()) ReportRelayProgress(*done);
  if (auto status = receipt_->TryTake()) return ContinuationReceipt(ctx, *status);
  if (backup_->failed()) {
    if (switch_reason_ != "relay_failed") p_.log->Route("p2p", "relay_failed");
    Result r = RecoverP2P(ctx, receipt_pending_);
    if (r.err && !r.state.empty()) return r;
    if (ctx.Done()) return Failed("", CtxErr(ctx.Err().error()));
    if (r.err) {
      Result out = Failed("", ContinuationUpload::MapError(*backup_->result().err));
      out.route = backup_->route();
      return out;
    }
    return r;
  }
  p_.host->ReportRoute(p_.plan.key, backup_->route());
  if (receipt_->registered()) {
    Result r = WaitReceipt(ctx);
    if (!r.state.empty()) return r;
  }
  return StoredRelay(ctx);
}

void Continuation::StopRelay(bool delivered) {
  if (!backup_) return;
  backup_->Stop();
  auto remove = backup_->PendingDelete();
  if (!remove) return;
  // After a confirmed delivery nobody waits for the clean-up: it goes on beside the engine's
  // other operations, and a shutdown waits for it.
  if (delivered && p_.backend != nullptr) {
    if (std::optional<base::Context> run = p_.coordinator->gate().State().run_ctx) {
      if (p_.backend->GoPeerWork([remove, run = *run] { remove(run); })) return;
    }
  }
  remove(base::Context::Background(p_.coordinator->gate().clock()));
}

// ---- the run ----

peer::P2PFirstOutcome Continuation::Run(const base::Context& ctx) {
  auto [run_ctx, cancel] = base::WithCancel(ctx);
  p_.log->Route("p2p", "chunk_window");
  Result r = SendP2P(run_ctx, true);
  bool declined = false;
  if (!r.refusal.empty() && DecliningReason(r.refusal)) {
    declined = true;
  } else if (!r.err || !r.state.empty() || !r.refusal.empty()) {
    // the attempt's own ending
  } else if (!receipt_pending_ || backup_) {
    r = SendMissingOverRelay(run_ctx);
  } else {
    r = RecoverP2P(run_ctx, true);
  }

  // A confirmed delivery lets the chunk write in progress end on its own first.
  if (!declined && r.route == "p2p" && r.stage == "remote_received") {
    while (writing_ && !TakeWrite()) {
      if (wake_->Wait(run_ctx, -1) == Woke::kDone) break;
    }
  }
  cancel();
  JoinWriter();
  writing_ = false;
  if (receipt_) receipt_->Close();
  StopRelay(!declined && r.state == "sent");

  peer::P2PFirstOutcome out;
  if (declined) return out;
  out.handled = true;
  out.state = r.state;
  out.receipt_stage = r.stage;
  out.route = r.route;
  out.err = r.err;
  return out;
}

}  // namespace zuvi::engine::relay
