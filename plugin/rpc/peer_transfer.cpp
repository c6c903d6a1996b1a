// Host side of peer clip transfer: one outgoing clip per backend.send call with its nested
// grant, part and progress requests, and incoming clips admitted with a grant and delivered part
// by part under one sync_host.receive request.

#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "base/sync.h"
#include "plugin/rpc/encode_raw.h"
#include "plugin/rpc/message_rules.h"
#include "plugin/rpc/messages_plugin.h"
#include "plugin/rpc/part_copy.h"
#include "plugin/rpc/peer_host.h"

namespace zuvi::plugin::rpc {
namespace {

// Compares secrets without an early exit on the first differing byte.
bool ConstEq(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return diff == 0;
}

struct QueuedPart {
  int64_t index = 0;
  plugin::PartReader reader;
};

}  // namespace

struct PeerHost::ActiveSend {
  rpc::Send send;
  SendSource* source = nullptr;
  uint64_t total = 0;
  std::optional<std::string> grant_id;
  bool granting = false;
  std::set<int64_t> opened;
  int sending = 0;
  int busy = 0;  // handlers calling into source; Send waits for them before it returns
  uint64_t last_bytes = 0;
  bool awaiting = false;
  bool ended = false;
  std::vector<std::thread> senders;
  base::Context ctx = base::Context::Background();
};

struct PeerHost::Grant {
  std::vector<uint64_t> sizes;
  int64_t expiry_ms = 0;
};

struct PeerHost::ActiveReceive {
  // The receive request's context: the parts' streams end with it, so that a plugin that gives
  // up on a clip half-way never leaves the engine waiting for bytes that will not come.
  base::Context ctx = base::Context::Background();
  std::string receive_id;
  std::vector<uint64_t> sizes;
  int64_t next = 0;
  base::Chan<QueuedPart> queue{1};
};

namespace {

// The parts of one admitted clip as the engine's Receive takes them.
class QueueParts final : public ReceiveParts {
 public:
  QueueParts(base::Chan<QueuedPart>& queue, size_t count) : queue_(queue), count_(count) {}
  base::Result<std::pair<int64_t, plugin::PartReader>> Next(const base::Context& ctx) override {
    if (taken_ == count_) return base::Err(base::kErrEOF);
    ZUVI_ASSIGN_OR_RETURN(QueuedPart p, queue_.Receive(ctx));
    ++taken_;
    return std::pair<int64_t, plugin::PartReader>(p.index, std::move(p.reader));
  }

 private:
  base::Chan<QueuedPart>& queue_;
  size_t count_;
  size_t taken_ = 0;
};

}  // namespace

// Marks a handler as using an active send's source until it leaves.
class PeerHost::SourceUse {
 public:
  // Takes over one count of send.busy, taken under mu_.
  SourceUse(PeerHost& host, ActiveSend& send) : host_(host), send_(send) {}
  ~SourceUse() {
    {
      std::lock_guard<std::mutex> lock(host_.mu_);
      --send_.busy;
    }
    host_.changed_.notify_all();
  }

 private:
  PeerHost& host_;
  ActiveSend& send_;
};

// ---- sending ----

base::Result<SendResult> PeerHost::Send(const base::Context& ctx, Conn* conn, const rpc::Send& send,
                                        SendSource& source, int64_t timeout_ms) {
  ZUVI_RETURN_IF_ERROR(Validate(send));
  if (conn == nullptr) return base::Err(MakeError(kCodeUnavailable));
  auto as = std::make_shared<ActiveSend>();
  as->send = send;
  as->source = &source;
  as->total = ClipTotal(send.clip);
  auto [sctx, scancel] = base::WithCancel(ctx);
  as->ctx = sctx;
  uint64_t id = 0;
  CallOptions o;
  o.method = std::string(kMethodSend);
  o.timeout_ms = timeout_ms;
  o.build = [&](uint64_t rid) -> base::Result<base::json::Raw> {
    id = rid;
    {
      std::lock_guard<std::mutex> lock(mu_);
      sends_[rid] = as;
    }
    return EncodeRaw(send);
  };
  SendResult result;
  CallResult r = conn->Call(ctx, &result, std::move(o));
  std::vector<std::thread> senders;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (id != 0) sends_.erase(id);
    as->ended = true;
    senders.swap(as->senders);
  }
  scancel();
  {
    // The source dies when Send returns: no handler may still use it.
    std::unique_lock<std::mutex> lock(mu_);
    changed_.wait(lock, [&] { return as->busy == 0; });
  }
  if (id != 0) conn->ReleaseRoot(id);
  for (std::thread& t : senders) t.join();
  if (!r.status) return base::Err(r.status.error());
  if (!Validate(result)) return base::Err(InvalidArgument());
  return result;
}

// The engine is called with the send's context, which ends when Send returns.
Reply PeerHost::HandleAuthorizeSend(const base::Context&, const Call& call) {
  rpc::Authorize a;
  if (!DecodeValue(call.params, a) || !Validate(a)) return base::Err(InvalidArgument());
  std::shared_ptr<ActiveSend> as;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = sends_.find(call.parent);
    if (it == sends_.end()) return base::Err(MakeError(kCodePermissionDenied));
    as = it->second;
    const rpc::Send& s = as->send;
    if (a.dispatch_id != s.dispatch_id || a.connection_id != s.connection_id ||
        !ConstEq(a.content_handle, s.content_handle) ||
        !ConstEq(a.session_token, s.session_token)) {
      return base::Err(MakeError(kCodePermissionDenied));
    }
    if (as->grant_id || as->granting) return base::Err(MakeError(kCodeConflict));
    as->granting = true;
    ++as->busy;
  }
  std::optional<SourceUse> use;
  use.emplace(*this, *as);
  base::Result<SendGrant> grant = as->source->Authorize(as->ctx, a);
  use.reset();
  base::Status valid = grant ? Validate(*grant) : base::Status(base::Err(grant.error()));
  std::lock_guard<std::mutex> lock(mu_);
  as->granting = false;
  if (!valid) return base::Err(valid.error());
  as->grant_id = grant->grant_id;
  return ReplyWith(*grant);
}

// The engine is called with the send's context, which ends when Send returns.
Reply PeerHost::HandleOpenSendPart(const base::Context&, const Call& call) {
  OpenSendPart p;
  if (!DecodeValue(call.params, p) || !Validate(p)) return base::Err(InvalidArgument());
  std::shared_ptr<ActiveSend> as;
  uint64_t size = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = sends_.find(call.parent);
    if (it == sends_.end() || !it->second->grant_id ||
        !ConstEq(*it->second->grant_id, p.grant_id)) {
      return base::Err(MakeError(kCodePermissionDenied));
    }
    as = it->second;
    if (p.index >= static_cast<int64_t>(as->send.clip.parts.size())) {
      return base::Err(InvalidArgument());
    }
    if (as->opened.contains(p.index)) return base::Err(MakeError(kCodeConflict));
    if (as->sending >= kMaxConcurrentParts) return base::Err(MakeError(kCodeResourceExhausted));
    as->opened.insert(p.index);
    ++as->sending;
    ++as->busy;
    size = as->send.clip.parts[static_cast<size_t>(p.index)].size;
  }
  SourceUse use(*this, *as);
  auto undo = [&] {
    std::lock_guard<std::mutex> lock(mu_);
    as->opened.erase(p.index);
    --as->sending;
  };
  base::Result<plugin::PartReader> reader = as->source->OpenPart(as->ctx, p.grant_id, p.index);
  if (!reader || *reader == nullptr) {
    undo();
    return reader ? base::Err(MakeError(kCodeUnavailable)) : base::Err(reader.error());
  }
  if (size == 0) {
    std::lock_guard<std::mutex> lock(mu_);
    --as->sending;
    return ReplyWith(StreamDesc{0, 0, std::string(kPurposeSyncPart)});
  }
  base::Result<SendStream> stream =
      call.conn->NewSend(as->ctx, call.parent, std::string(kPurposeSyncPart), size);
  if (!stream) {
    undo();
    return base::Err(std::move(stream).error());
  }
  const StreamDesc desc = stream->desc();
  std::lock_guard<std::mutex> lock(mu_);
  if (as->ended) {
    as->opened.erase(p.index);
    --as->sending;
    return base::Err(MakeError(kCodePermissionDenied));
  }
  as->senders.emplace_back(
      [this, as, r = std::move(*reader), s = std::move(*stream), size]() mutable {
        (void)CopyPart(*r, s, size);
        std::lock_guard<std::mutex> l(mu_);
        --as->sending;
      });
  return ReplyWith(desc);
}

// The engine is called with the send's context, which ends when Send returns.
Reply PeerHost::HandleSendProgress(const base::Context&, const Call& call) {
  SendProgress p;
  if (!DecodeValue(call.params, p) || !Validate(p)) return base::Err(InvalidArgument());
  std::shared_ptr<ActiveSend> held;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = sends_.find(call.parent);
    if (it == sends_.end() || !it->second->grant_id ||
        !ConstEq(*it->second->grant_id, p.grant_id)) {
      return base::Err(MakeError(kCodePermissionDenied));
    }
    ActiveSend& as = *it->second;
    if (p.total_bytes.value != as.total ||
        (p.part_index && *p.part_index >= static_cast<int64_t>(as.send.clip.parts.size()))) {
      return base::Err(InvalidArgument());
    }
    if (p.bytes_sent.value < as.last_bytes || (p.stage == "sending" && as.awaiting)) {
      return base::Err(MakeError(kCodeConflict));
    }
    as.last_bytes = p.bytes_sent;
    as.awaiting = as.awaiting || p.stage == "awaiting_receipt";
    held = it->second;
    ++as.busy;
  }
  SourceUse use(*this, *held);
  ZUVI_RETURN_IF_ERROR(held->source->ReportProgress(held->ctx, p));
  return ReplyWith(Empty{});
}

// ---- receiving ----

void PeerHost::ForgetExpiredLocked(int64_t now) {
  for (auto it = grants_.begin(); it != grants_.end();) {
    it = it->second->expiry_ms <= now ? grants_.erase(it) : std::next(it);
  }
}

Reply PeerHost::HandleReceiveOpen(const base::Context& ctx, const Call& call) {
  ReceiveOpen open;
  PeerReceiver* receiver = nullptr;
  {
    std::lock_guard<std::mutex> lock(mu_);
    receiver = receiver_;
  }
  if (receiver == nullptr || !DecodeValue(call.params, open) || !Validate(open)) {
    return base::Err(InvalidArgument());
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    ForgetExpiredLocked(clock_->Now());
    if (grants_.size() >= kMaxReceiveGrants) {
      return ReplyWith(ReceiveGrant{"discard", std::nullopt, ""});
    }
  }
  ZUVI_ASSIGN_OR_RETURN(ReceiveGrant grant, receiver->OpenReceive(ctx, open));
  ZUVI_RETURN_IF_ERROR(Validate(grant));
  if (grant.decision == "accept") {
    auto g = std::make_shared<Grant>();
    for (const ClipPart& p : open.clip.parts) g->sizes.push_back(p.size);
    g->expiry_ms = clock_->Now() + kReceiveGrantLifeMs;
    std::lock_guard<std::mutex> lock(mu_);
    grants_[*grant.receive_id] = std::move(g);
  }
  return ReplyWith(grant);
}

Reply PeerHost::HandleReceive(const base::Context& ctx, const Call& call) {
  PeerReceive req;
  PeerReceiver* receiver = nullptr;
  {
    std::lock_guard<std::mutex> lock(mu_);
    receiver = receiver_;
  }
  if (receiver == nullptr || !DecodeValue(call.params, req) || !Validate(req)) {
    return base::Err(InvalidArgument());
  }
  auto ar = std::make_shared<ActiveReceive>();
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = grants_.find(req.receive_id);
    if (it == grants_.end()) return base::Err(MakeError(kCodePermissionDenied));
    if (it->second->expiry_ms <= clock_->Now()) {
      grants_.erase(it);
      return base::Err(MakeError(kCodeResourceExpired));
    }
    ar->ctx = ctx;
    ar->receive_id = req.receive_id;
    ar->sizes = std::move(it->second->sizes);
    grants_.erase(it);
    receives_[call.id] = ar;
  }
  changed_.notify_all();
  QueueParts parts(ar->queue, ar->sizes.size());
  base::Result<std::string> outcome = receiver->Receive(ctx, req.receive_id, parts);
  {
    std::lock_guard<std::mutex> lock(mu_);
    receives_.erase(call.id);
  }
  ar->queue.Close();
  if (!outcome) return base::Err(outcome.error());
  PeerReceiveResult result{std::move(*outcome)};
  if (!Validate(result)) return base::Err(InvalidArgument());
  return ReplyWith(result);
}

Reply PeerHost::HandleReceivePart(const base::Context& ctx, const Call& call) {
  PeerReceivePart p;
  if (!DecodeValue(call.params, p) || !Validate(p)) return base::Err(InvalidArgument());
  std::shared_ptr<ActiveReceive> ar;
  uint64_t size = 0;
  {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      if (auto it = receives_.find(call.parent); it != receives_.end()) {
        ar = it->second;
        break;
      }
      auto g = grants_.find(p.receive_id);
      if (g == grants_.end()) break;
      // The part overtook its receive request: wait for it within the grant's life.
      const int64_t left = g->second->expiry_ms - clock_->Now();
      if (left <= 0) return base::Err(MakeError(kCodeResourceExpired));
      auto [wctx, wcancel] = base::WithTimeout(ctx, left);
      base::Status waited = wctx.Wait(lock, changed_, [&] {
        return receives_.contains(call.parent) || !grants_.contains(p.receive_id);
      });
      wcancel();
      if (!waited) {
        if (ctx.Done()) return base::Err(MakeError(kCodeCancelled));
        return base::Err(MakeError(kCodeResourceExpired));
      }
    }
    if (!ar || !ConstEq(ar->receive_id, p.receive_id)) {
      return base::Err(MakeError(kCodePermissionDenied));
    }
    if (p.index != ar->next || p.index >= static_cast<int64_t>(ar->sizes.size())) {
      return base::Err(MakeError(kCodeConflict));
    }
    size = ar->sizes[static_cast<size_t>(p.index)];
    if (p.stream.size.value != size || (size == 0 && p.stream.stream_id.value != 0)) {
      return base::Err(InvalidArgument());
    }
    ++ar->next;
  }
  QueuedPart part;
  part.index = p.index;
  if (size == 0) {
    part.reader = std::make_unique<base::BytesReader>(std::string_view());
  } else {
    // The stream outlives this request: it is read by the engine and ends with the receive.
    ZUVI_ASSIGN_OR_RETURN(RecvStream rs,
                          call.conn->Expect(ar->ctx, call.parent, p.stream, size));
    part.reader = std::make_unique<RecvStream>(std::move(rs));
  }
  base::Status queued = ar->queue.Send(ctx, std::move(part));
  if (!queued) return base::Err(ToError(queued.error()));
  return ReplyWith(Empty{});
}

}  // namespace zuvi::plugin::rpc
