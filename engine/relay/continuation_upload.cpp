#include "engine/relay/continuation_upload.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/error.h"
#include "engine/peer/tasks.h"
#include "engine/relay/coordinator.h"
#include "engine/relay/relay_transfer.h"
#include "internal/relayclient/error.h"
#include "internal/store/store.h"

namespace zuvi::engine::relay {

ContinuationUpload::ContinuationUpload(Params params, const base::Context& parent,
                                       std::set<int64_t> held, relaycrypto::Bitmap verified,
                                       std::string route)
    : p_(std::move(params)),
      route_(std::move(route)),
      held_(std::move(held)),
      verified_(std::move(verified)) {
  auto [ctx, cancel] = base::WithCancel(parent);
  ctx_ = ctx;
  cancel_ = cancel;
  thread_ = std::thread([this] {
    UploadResult r = Upload(ctx_);
    Log(r);
    {
      std::lock_guard lock(mu_);
      delivered_ = std::move(r);
    }
    p_.wake->Notify();
  });
}

ContinuationUpload::~ContinuationUpload() { Stop(); }

void ContinuationUpload::Log(const UploadResult& r) {
  const int64_t now = p_.coordinator->gate().clock().MonotonicNanos();
  // The attributes refer to these texts until the record is written.
  const std::string duration = std::to_string((now - started_ns_) / 1000);
  const std::string total = std::to_string(p_.envelope->total_chunks);
  const std::string chunks = std::to_string(relay_chunks_);
  const std::string workers = std::to_string(workers_);
  const std::string chunks_duration =
      chunks_started_ns_ > 0 ? std::to_string((now - chunks_started_ns_) / 1000) : "";
  std::vector<base::LogAttr> attrs{{"duration_us", duration},
                                   {"total_chunks", total},
                                   {"relay_chunks", chunks},
                                   {"workers", workers}};
  if (!chunks_duration.empty()) attrs.emplace_back("chunks_duration_us", chunks_duration);
  relayclient::LogRelayStep(ctx_, p_.coordinator->gate().hooks().logger(), "sync.relay_send",
                            "relay_upload", "", r.err ? &*r.err : nullptr, attrs);
}

void ContinuationUpload::ReleaseHeld() {
  {
    std::lock_guard lock(mu_);
    released_ = true;
  }
  cv_.notify_all();
}

void ContinuationUpload::RecordVerified(const relaycrypto::Bitmap& have) {
  {
    std::lock_guard lock(mu_);
    verified_ = have;
  }
  cv_.notify_all();
}

std::optional<relaycrypto::Bitmap> ContinuationUpload::TakeProgress() {
  std::lock_guard lock(mu_);
  return std::exchange(progress_, std::nullopt);
}

bool ContinuationUpload::Finish() {
  if (taken_) return true;
  std::lock_guard lock(mu_);
  if (!delivered_) return false;
  result_ = std::move(*delivered_);
  delivered_.reset();
  taken_ = true;
  return true;
}

void ContinuationUpload::Stop() {
  cancel_();
  if (thread_.joinable()) thread_.join();
  (void)Finish();
}

std::function<void(const base::Context&)> ContinuationUpload::PendingDelete() const {
  if (!taken_ || !result_.cleanup || keep_stored) return {};
  return
      [client = p_.client, mailbox = p_.plan->route.MailboxID, token = p_.plan->route.DeliveryToken,
       id = p_.envelope->transfer_id](const base::Context& parent) {
        auto [ctx, cancel] = base::WithTimeout(parent, kSenderCleanupLimitMs);
        (void)client->DeleteTransferAsSender(ctx, mailbox, token, id);
        cancel();
      };
}

std::vector<int64_t> ContinuationUpload::Order(int64_t count, const relaycrypto::Bitmap& verified,
                                               const std::set<int64_t>& held) {
  std::vector<int64_t> out;
  for (int64_t i = 0; i < count; ++i) {
    if (!relaycrypto::HasBit(verified, i) && !held.contains(i)) out.push_back(i);
  }
  for (int64_t i : held) {
    if (i >= 0 && i < count && !relaycrypto::HasBit(verified, i)) out.push_back(i);
  }
  return out;
}

base::Error ContinuationUpload::MapError(const base::Error& err) {
  const relayclient::Error* re = relayclient::AsRelayError(err);
  if (re != nullptr && re->status == 413) {
    return NewErr(codes::kLimitExceeded, "relay refused the encrypted payload size");
  }
  if (re != nullptr && re->status == 429) {
    return NewRetryableErr(codes::kResourceExhausted, "relay quota or rate limit reached");
  }
  return err;
}

base::Status ContinuationUpload::RelayPolicy() {
  if (auto st = p_.policy(); !st) return st;
  const store::RelayRoute& route = p_.plan->route;
  auto outbound = p_.coordinator->OutboundClient(route);
  if (!outbound || outbound->client != p_.client) {
    return Fail(codes::kUnavailable, "relay route is unavailable");
  }
  auto stored = p_.coordinator->gate().store().GetRelayRoute(p_.plan->peer_id);
  if (!stored || stored->RelayOrigin != route.RelayOrigin || stored->MailboxID != route.MailboxID ||
      stored->DeliveryToken != route.DeliveryToken || stored->Epoch != route.Epoch) {
    return Fail(codes::kUnavailable, "relay route changed during transfer");
  }
  const int64_t cipher = p_.envelope->total_ciphertext_bytes;
  if ((route.MaxBytes > 0 && cipher > route.MaxBytes) ||
      (outbound->max_bytes > 0 && cipher > outbound->max_bytes)) {
    return Fail(codes::kLimitExceeded, "encrypted payload exceeds relay limit");
  }
  return {};
}

bool ContinuationUpload::Verified(int64_t index) {
  std::lock_guard lock(mu_);
  return relaycrypto::HasBit(verified_, index);
}

bool ContinuationUpload::Eligible(const base::Context& ctx, int64_t index) {
  if (Verified(index)) return false;
  if (!held_.contains(index)) return true;
  std::unique_lock lock(mu_);
  if (!ctx.Wait(lock, cv_, [this] { return released_; })) return false;
  return !relaycrypto::HasBit(verified_, index);
}

UploadResult ContinuationUpload::Upload(const base::Context& ctx) {
  started_ns_ = p_.coordinator->gate().clock().MonotonicNanos();
  if (auto st = RelayPolicy(); !st) return {false, st.error()};
  const store::RelayRoute& route = p_.plan->route;
  auto created =
      p_.client->CreateTransfer(ctx, route.MailboxID, route.DeliveryToken, *p_.envelope, &p_.prep);
  if (!created) {
    const relayclient::Error* re = relayclient::AsRelayError(created.error());
    const bool refused =
        re != nullptr && re->status >= 400 && re->status <= 499 && re->status != 409;
    return {!refused, created.error()};
  }
  const int64_t count = p_.envelope->total_chunks;
  relaycrypto::Bitmap done;
  {
    std::lock_guard lock(mu_);
    done = verified_;
  }
  const std::vector<int64_t> order = Order(count, done, held_);
  if (order.empty()) return {true, std::nullopt};

  relay_chunks_ = static_cast<int64_t>(order.size());
  workers_ = std::min<int64_t>(kContinuationWorkers, relay_chunks_);
  chunks_started_ns_ = p_.coordinator->gate().clock().MonotonicNanos();
  RelayTransfer transfer(*p_.coordinator, ctx, *p_.host, *p_.plan, *p_.client, *p_.spool,
                         std::move(*created), p_.total, p_.parts, *p_.envelope);
  auto [wctx, cancel] = base::WithCancel(ctx);
  std::mutex fail_mu;
  std::optional<base::Error> first;
  std::atomic<size_t> next{0};
  auto worker = [&, wctx = wctx, cancel = cancel] {
    std::vector<uint8_t> buffer;  // one chunk read from the spool, reused
    for (;;) {
      const size_t at = next.fetch_add(1);
      if (at >= order.size() || wctx.Done()) return;
      const int64_t index = order[at];
      if (!Eligible(wctx, index)) {
        if (wctx.Done()) return;
        continue;
      }
      base::Status st = RelayPolicy();
      if (st) st = transfer.UploadChunk(wctx, index, buffer);
      if (!st) {
        {
          std::lock_guard lock(fail_mu);
          if (!first) first = st.error();
        }
        cancel();
        return;
      }
      committed_ = true;
      {
        std::lock_guard lock(mu_);
        relaycrypto::SetBit(done, index);
        progress_ = done;
      }
      p_.wake->Notify();
    }
  };
  {
    peer::TaskGroup workers;
    for (int64_t i = 0; i < workers_; ++i) workers.Go(worker);
    workers.Join();
  }
  cancel();
  if (first) return {true, *first};
  if (ctx.Done()) return {true, CtxErr(ctx.Err().error())};
  return {true, std::nullopt};
}

}  // namespace zuvi::engine::relay
