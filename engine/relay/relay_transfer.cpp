#include "engine/relay/relay_transfer.h"

#include <algorithm>
#include <limits>

#include "engine/core/error.h"
#include "engine/peer/send_queue.h"
#include "engine/relay/coordinator.h"
#include "internal/relayclient/error.h"

namespace zuvi::engine::relay {

RelayTransfer::RelayTransfer(Coordinator& c, const base::Context& ctx, sync::BackendHost& host,
                             const peer::RelayPlan& plan, relayclient::Client& client,
                             const RelayBodies& bodies, relayclient::CreateTransferResponse created,
                             int64_t total, int64_t parts, const relaycrypto::Envelope& envelope)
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
      committed_(relaycrypto::NewBitmap(bodies.count())),
      held_(relaycrypto::NewBitmap(bodies.count())),
      handed_(relaycrypto::NewBitmap(bodies.count())),
      envelope_(envelope),
      life_ctx_(base::WithCancel(ctx)),
      life_(
          c.gate().clock(),
          created_.expires_at_ms > 0 ? created_.expires_at_ms : std::numeric_limits<int64_t>::max(),
          life_ctx_.second, [this] { return AskLife(); }, kLifeAskBeforeMs) {
  for (int64_t i = 0; i < bodies.count(); ++i) cipher_total_ += bodies.Size(i);
}

RelayTransfer::~RelayTransfer() {
  life_ctx_.second();  // ends an ask under way
  life_.Stop();
}

int64_t RelayTransfer::NowNs() const { return c_.gate().clock().MonotonicNanos(); }

int64_t RelayTransfer::AskLife() {
  // A send that has ended, or has nothing left to put, asks nothing: a create asked again for a
  // transfer the relay no longer holds would make it anew.
  if (ctx_.Done() || AllCommitted()) return 0;
  auto [ctx, cancel] = base::WithTimeout(life_ctx_.first, kLifeAskLimitMs);
  auto again = client_.CreateTransferAgain(ctx, plan_.route.MailboxID, plan_.route.DeliveryToken,
                                           envelope_, plan_.clip.hedged);
  cancel();
  return again ? again->expires_at_ms : 0;
}

base::Status RelayTransfer::UploadChunk(const base::Context& ctx, int64_t index,
                                        std::vector<uint8_t>& buffer) {
  auto body = bodies_.View(index, buffer);
  if (!body) return base::Err(body.error());
  // An upload may take as long as its bytes need, but not past the transfer's life at the relay.
  auto [bounded, unbound] = base::WithCancel(ctx);
  base::CallbackHandle life = life_ctx_.first.OnDone([unbound] { unbound(); });
  base::Status st = PutAndCommit(bounded, index, *body);
  unbound();
  if (!st && life_.Passed() && !ctx.Done()) {
    return Fail(codes::kExpired, "the relay transfer expired before its chunks were stored");
  }
  return st;
}

base::Status RelayTransfer::PutAndCommit(const base::Context& bounded, int64_t index,
                                         std::span<const uint8_t> body) {
  const relayclient::ChunkUploadGrant* grant = nullptr;
  for (const auto& g : created_.upload_urls) {
    if (g.index == index) grant = &g;
  }
  const std::string& mb = plan_.route.MailboxID;
  const std::string& tok = plan_.route.DeliveryToken;
  bool stored = false;
  {
    std::lock_guard lock(mu_);
    stored = relaycrypto::HasBit(stored_, index);
  }
  // A chunk an earlier attempt put whole is only committed again: its bytes are not sent twice,
  // unless the relay says it holds none of them (409 chunk_missing).
  if (stored) {
    auto st = client_.CommitChunk(bounded, mb, tok, plan_.clip.id, index);
    if (st || relayclient::StatusOf(st.error()) != 409) {
      if (st) MarkCommitted(index);
      return st;
    }
  }
  // Refused as committed: an earlier attempt's commit landed though its answer was lost (the
  // relay went down); the commit below answers for it.
  if (auto st = client_.PutChunk(bounded, mb, tok, plan_.clip.id, index, body, grant);
      !st && relayclient::StatusOf(st.error()) != 409) {
    return st;
  }
  if (bounded.Done()) return base::Err(CtxErr(bounded.Err().error()));
  {
    std::lock_guard lock(mu_);
    relaycrypto::SetBit(stored_, index);
  }
  if (auto st = client_.CommitChunk(bounded, mb, tok, plan_.clip.id, index); !st) return st;
  MarkCommitted(index);
  return {};
}

void RelayTransfer::MarkCommitted(int64_t index) {
  const int64_t now = NowNs();
  std::lock_guard lock(mu_);
  relaycrypto::SetBit(committed_, index);
  last_completion_ns_ = now;
}

void RelayTransfer::LogChunkRetry(const base::Context& ctx, int64_t index,
                                  const base::Error& err) const {
  const std::string chunk = std::to_string(index);
  const base::LogAttr attrs[] = {{"transfer_id", plan_.clip.id}, {"chunk_index", chunk}};
  relayclient::LogRelayStep(ctx, c_.gate().hooks().logger(), "sync.relay_send", "chunk_upload",
                            "retrying", &err, attrs);
}

base::Status RelayTransfer::SendOverSession(const base::Context& ctx,
                                            plugin::rpc::PeerRelayHandoffBridge& bridge,
                                            int64_t index) {
  std::vector<uint8_t> buffer;
  auto body = bodies_.View(index, buffer);
  if (!body) return base::Err(body.error());
  return bridge.SendRelayChunk(ctx, plan_.peer_id, plan_.clip.id, index, *body);
}

std::vector<int64_t> RelayTransfer::Pending() {
  std::lock_guard lock(mu_);
  std::vector<int64_t> out;
  for (int64_t i = 0; i < bodies_.count(); ++i) {
    if (!relaycrypto::HasBit(committed_, i) && !relaycrypto::HasBit(held_, i)) out.push_back(i);
  }
  return out;
}

TransferTally RelayTransfer::Tally(int64_t probe) {
  std::lock_guard lock(mu_);
  TransferTally t;
  for (int64_t i = 0; i < bodies_.count(); ++i) {
    const bool held = relaycrypto::HasBit(held_, i);
    if (!held && !relaycrypto::HasBit(committed_, i)) {
      ++t.remaining;
      t.remaining_bytes += bodies_.Size(i);
    }
    if (held && i != probe) {
      ++t.delivered;
      t.delivered_bytes += bodies_.Size(i);
    }
  }
  t.in_flight = static_cast<int64_t>(in_flight_.size());
  return t;
}

relaycrypto::Bitmap RelayTransfer::Committed() {
  std::lock_guard lock(mu_);
  return committed_;
}

bool RelayTransfer::IsCommitted(int64_t index) {
  std::lock_guard lock(mu_);
  return relaycrypto::HasBit(committed_, index);
}

bool RelayTransfer::IsHeld(int64_t index) {
  std::lock_guard lock(mu_);
  return relaycrypto::HasBit(held_, index);
}

bool RelayTransfer::AllStored() {
  std::lock_guard lock(mu_);
  return relaycrypto::CountBits(stored_, bodies_.count()) == bodies_.count();
}

bool RelayTransfer::AllCommitted() {
  std::lock_guard lock(mu_);
  return relaycrypto::CountBits(committed_, bodies_.count()) == bodies_.count();
}

bool RelayTransfer::PeerHoldsAll() {
  std::lock_guard lock(mu_);
  return relaycrypto::CountBits(held_, bodies_.count()) == bodies_.count();
}

void RelayTransfer::MergeHave(std::string_view bitmap) {
  if (bitmap.empty()) return;
  auto have = relaycrypto::DecodeBitmap(bitmap, bodies_.count());
  if (!have) return;
  std::lock_guard lock(mu_);
  for (int64_t i = 0; i < bodies_.count(); ++i) {
    if (relaycrypto::HasBit(*have, i)) relaycrypto::SetBit(held_, i);
  }
}

void RelayTransfer::MarkHeld(int64_t index) {
  std::lock_guard lock(mu_);
  relaycrypto::SetBit(held_, index);
}

void RelayTransfer::MarkHanded(int64_t index) {
  std::lock_guard lock(mu_);
  relaycrypto::SetBit(handed_, index);
}

void RelayTransfer::ClearHanded() {
  std::lock_guard lock(mu_);
  handed_ = relaycrypto::NewBitmap(bodies_.count());
}

bool RelayTransfer::IsHanded(int64_t index) {
  std::lock_guard lock(mu_);
  return relaycrypto::HasBit(handed_, index);
}

bool RelayTransfer::BeginUpload(int64_t index) {
  std::lock_guard lock(mu_);
  if (relaycrypto::HasBit(held_, index) || relaycrypto::HasBit(committed_, index)) return false;
  in_flight_.insert(index);
  return true;
}

void RelayTransfer::EndUpload(int64_t index) {
  std::lock_guard lock(mu_);
  in_flight_.erase(index);
}

int64_t RelayTransfer::ChooseProbe(const relaycrypto::Bitmap& want) {
  std::lock_guard lock(mu_);
  int64_t best[3] = {-1, -1, -1};  // free, not committed, any
  for (int64_t i = bodies_.count() - 1; i >= 0; --i) {
    if (!relaycrypto::HasBit(want, i) || relaycrypto::HasBit(held_, i)) continue;
    const bool committed = relaycrypto::HasBit(committed_, i);
    const int tier = !committed && !in_flight_.contains(i) ? 0 : (!committed ? 1 : 2);
    for (int k = tier; k < 3; ++k) {
      if (best[k] < 0 || bodies_.Size(i) > bodies_.Size(best[k])) best[k] = i;
    }
  }
  for (int64_t b : best) {
    if (b >= 0) return b;
  }
  return -1;
}

void RelayTransfer::MarkRelayStart() {
  const int64_t now = NowNs();
  std::lock_guard lock(mu_);
  if (relay_start_ns_ >= 0) return;
  relay_start_ns_ = now;
  last_completion_ns_ = now;
}

int64_t RelayTransfer::relay_start_ns() {
  std::lock_guard lock(mu_);
  return relay_start_ns_;
}

int64_t RelayTransfer::last_completion_ns() {
  std::lock_guard lock(mu_);
  return last_completion_ns_;
}

void RelayTransfer::Progress() {
  // Workers report side by side: one report at a time keeps the host's values in order.
  std::lock_guard report(report_mu_);
  int64_t value = 0;
  {
    std::lock_guard lock(mu_);
    int64_t done = 0;
    for (int64_t i = 0; i < bodies_.count(); ++i) {
      if (relaycrypto::HasBit(committed_, i) || relaycrypto::HasBit(held_, i) ||
          relaycrypto::HasBit(handed_, i)) {
        done += bodies_.Size(i);
      }
    }
    const double whole = cipher_total_ > 0 ? static_cast<double>(cipher_total_) : 1.0;
    value = static_cast<int64_t>(static_cast<double>(total_) * static_cast<double>(done) / whole);
    value = std::min(value, total_);
    value = std::max(value, reported_);
    reported_ = value;
  }
  host_.ReportProgress(plan_.key, "", value, total_, 0, parts_);
}

void RelayTransfer::ReportDone(std::string_view stage) {
  std::lock_guard report(report_mu_);
  {
    std::lock_guard lock(mu_);
    reported_ = total_;
  }
  host_.ReportProgress(plan_.key, stage, total_, total_, 0, parts_);
}

void RelayTransfer::Cleanup() {
  if (peer::SupersededByExplicit(ctx_) && AllStored()) return;
  DeleteAsSender();
}

void RelayTransfer::DeleteAsSender() {
  auto [ctx, cancel] =
      base::WithTimeout(base::Context::Background(c_.gate().clock()), kSenderCleanupLimitMs);
  (void)client_.DeleteTransferAsSender(ctx, plan_.route.MailboxID, plan_.route.DeliveryToken,
                                       plan_.clip.id);
  cancel();
}

}  // namespace zuvi::engine::relay
