// Host side of plugin sync backends: transfers, registrations, reports and received content.

#include "plugin/rpc/backend_host.h"

#include <algorithm>
#include <thread>
#include <utility>
#include <vector>

#include "plugin/rpc/encode_raw.h"
#include "plugin/rpc/message_rules.h"
#include "plugin/rpc/messages_plugin.h"
#include "plugin/rpc/part_copy.h"

namespace zuvi::plugin::rpc {
namespace {

// Sends one part; a part whose reader fails is left unended and is cancelled with the call.
void SendPart(plugin::PartReader reader, SendStream stream, uint64_t size) {
  (void)CopyPart(*reader, stream, size);
}

}  // namespace

struct BackendHost::Transfer {
  std::set<std::string> allowed;
  std::set<std::string> pending;
  bool returned = false;
  bool closed = false;
  plugin::SyncHost* host = nullptr;
};

BackendHost::~BackendHost() = default;

void BackendHost::AddHandlers(Router& router) {
  router.Add(kMethodRegister,
             [this](const base::Context&, const Call& call) { return HandleRegister(call); });
  router.Add(kMethodReport,
             [this](const base::Context&, const Call& call) { return HandleReport(call); });
  router.Add(kMethodReceive, [this](const base::Context& ctx, const Call& call) {
    return HandleReceive(ctx, call);
  });
  router.Add(kMethodResolveChannel, [this](const base::Context& ctx, const Call& call) {
    return HandleResolve(ctx, call);
  });
  router.Add(kMethodAuthorizeChannel, [this](const base::Context& ctx, const Call& call) {
    return HandleAuthorize(ctx, call);
  });
}

void BackendHost::SetReceiver(plugin::Receiver* receiver) {
  std::lock_guard<std::mutex> lock(mu_);
  receiver_ = receiver;
}

size_t BackendHost::Transfers() const {
  std::lock_guard<std::mutex> lock(mu_);
  return transfers_.size();
}

void BackendHost::Forget(const std::string& id, const std::shared_ptr<Transfer>& t) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = transfers_.find(id);
  if (it != transfers_.end() && it->second == t) transfers_.erase(it);
}

void BackendHost::FailAll() {
  std::map<std::string, std::shared_ptr<Transfer>> all;
  {
    std::lock_guard<std::mutex> lock(mu_);
    all.swap(transfers_);
    for (auto& [id, t] : all) t->closed = true;
  }
  for (auto& [id, t] : all) {
    std::set<std::string> pending;
    {
      std::lock_guard<std::mutex> lock(mu_);
      pending.swap(t->pending);
    }
    const base::Error unavailable = MakeError(kCodeUnavailable);
    for (const std::string& target : pending) {
      t->host->Report(target, plugin::kSyncFailed, unavailable);
    }
  }
}

base::Result<bool> BackendHost::Submit(const base::Context& ctx, Conn& conn,
                                       const plugin::SyncView& view, plugin::SyncHost& host,
                                       int64_t timeout_ms) {
  std::vector<const plugin::SyncPart*> parts;
  uint64_t total = 0;
  for (const plugin::SyncPart& p : view.parts) {
    if (p.file) continue;  // files never go to an external backend
    parts.push_back(&p);
    total += static_cast<uint64_t>(std::max<int64_t>(p.size, 0));
  }
  if (parts.empty() || parts.size() > kMaxSyncParts || total > kMaxSyncBytes ||
      view.targets.empty() || view.targets.size() > 1024) {
    return base::Err(MakeError(kCodeLimitExceeded));
  }
  auto t = std::make_shared<Transfer>();
  t->allowed.insert(view.targets.begin(), view.targets.end());
  t->host = &host;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (transfers_.size() >= kMaxTransfers || transfers_.contains(view.id)) {
      return base::Err(MakeError(kCodeResourceExhausted));
    }
    transfers_[view.id] = t;
  }

  std::vector<std::thread> senders;
  std::vector<std::pair<plugin::PartReader, SendStream>> ready;
  CallOptions o;
  o.method = std::string(kMethodSubmit);
  o.timeout_ms = timeout_ms;
  o.build = [&](uint64_t id) -> base::Result<base::json::Raw> {
    rpc::Submit params;
    params.source_application = view.source_application;
    params.transfer_id = view.id;
    params.timestamp_ms = static_cast<uint64_t>(std::max<int64_t>(view.timestamp_ms, 0));
    params.targets = view.targets;
    for (const plugin::SyncPart* p : parts) {
      if (!p->open) return base::Err(MakeError(kCodeUnavailable));
      ZUVI_ASSIGN_OR_RETURN(plugin::PartReader reader, p->open(ctx));
      const uint64_t size = static_cast<uint64_t>(std::max<int64_t>(p->size, 0));
      ZUVI_ASSIGN_OR_RETURN(SendStream stream,
                            conn.NewSend(ctx, id, std::string(kPurposeSyncPart), size));
      params.parts.push_back(SubmitPart{p->mime, size, stream.desc()});
      ready.emplace_back(std::move(reader), std::move(stream));
    }
    return EncodeRaw(params);
  };
  o.sent = [&](uint64_t) {
    for (auto& [reader, stream] : ready) {
      const uint64_t size = stream.desc().size;
      senders.emplace_back(SendPart, std::move(reader), std::move(stream), size);
    }
  };
  SubmitResult result;
  CallResult r = conn.Call(ctx, &result, std::move(o));
  if (r.id != 0) conn.ReleaseRoot(r.id);
  for (std::thread& s : senders) s.join();
  if (!r.status) {
    Forget(view.id, t);
    std::set<std::string> pending;
    {
      std::lock_guard<std::mutex> lock(mu_);
      t->closed = true;
      pending.swap(t->pending);
    }
    const base::Error unavailable = MakeError(kCodeUnavailable);
    for (const std::string& target : pending) host.Report(target, plugin::kSyncFailed, unavailable);
    return base::Err(r.status.error());
  }
  bool forget = false;
  std::set<std::string> abandoned;
  {
    std::lock_guard<std::mutex> lock(mu_);
    t->returned = true;
    forget = !result.queued || t->pending.empty();
    if (!result.queued) {
      // Registered targets of a transfer the plugin did not take would never hear again.
      t->closed = true;
      abandoned.swap(t->pending);
    }
  }
  if (forget) Forget(view.id, t);
  const base::Error unavailable = MakeError(kCodeUnavailable);
  for (const std::string& target : abandoned) host.Report(target, plugin::kSyncFailed, unavailable);
  return result.queued;
}

Reply BackendHost::HandleRegister(const Call& call) {
  Register reg;
  if (!DecodeValue(call.params, reg)) return base::Err(InvalidArgument());
  std::shared_ptr<Transfer> t;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = transfers_.find(reg.transfer_id);
    if (it == transfers_.end()) return base::Err(InvalidArgument());
    t = it->second;
  }
  if (!Validate(reg)) return base::Err(InvalidArgument());
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (t->closed) return base::Err(MakeError(kCodeUnavailable));
    for (const std::string& target : reg.targets) {
      if (!t->allowed.contains(target)) return base::Err(MakeError(kCodePermissionDenied));
    }
  }
  if (!t->host->Register(reg.targets)) return base::Err(InvalidArgument());
  std::lock_guard<std::mutex> lock(mu_);
  if (t->closed) return base::Err(MakeError(kCodeUnavailable));
  t->pending.insert(reg.targets.begin(), reg.targets.end());
  return ReplyWith(Empty{});
}

Reply BackendHost::HandleReport(const Call& call) {
  Report rep;
  if (!DecodeValue(call.params, rep) || !Validate(rep)) return base::Err(InvalidArgument());
  std::shared_ptr<Transfer> t;
  bool done = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = transfers_.find(rep.transfer_id);
    if (it == transfers_.end()) return base::Err(InvalidArgument());
    t = it->second;
    if (!t->pending.contains(rep.target)) return base::Err(MakeError(kCodePermissionDenied));
    if (plugin::IsFinalSyncState(rep.state)) t->pending.erase(rep.target);
    done = t->returned && t->pending.empty();
  }
  t->host->Report(rep.target, rep.state, std::nullopt);
  if (done) Forget(rep.transfer_id, t);
  return ReplyWith(Empty{});
}

Reply BackendHost::HandleReceive(const base::Context& ctx, const Call& call) {
  plugin::Receiver* receiver = nullptr;
  {
    std::lock_guard<std::mutex> lock(mu_);
    receiver = receiver_;
  }
  if (receiver == nullptr) return base::Err(MakeError(kCodeUnsupported));
  Receive rec;
  if (!DecodeValue(call.params, rec) || !Validate(rec)) return base::Err(InvalidArgument());
  plugin::Received received;
  received.source_application = std::move(rec.source_application);
  received.transfer = std::move(rec.transfer);
  received.view = std::move(rec.view);
  uint64_t so_far = 0;
  for (const ReceivePart& p : rec.parts) {
    const uint64_t room = kMaxSyncBytes - so_far;
    plugin::ReceivedPart part;
    part.mime = p.mime;
    if (p.stream.size.value > 0 || p.stream.stream_id.value != 0) {
      ZUVI_ASSIGN_OR_RETURN(RecvStream s, call.conn->Expect(ctx, call.id, p.stream, room));
      ZUVI_ASSIGN_OR_RETURN(std::string data, base::ReadAll(s, static_cast<size_t>(room)));
      s.Close();
      so_far += data.size();
      part.data.assign(data.begin(), data.end());
    }
    received.parts.push_back(std::move(part));
  }
  if (!receiver->Receive(ctx, rec.channel_id, std::move(received))) {
    return base::Err(MakeError(kCodeInvalidState));
  }
  return ReplyWith(Empty{});
}

Reply BackendHost::HandleResolve(const base::Context& ctx, const Call& call) {
  plugin::ChannelResolver* resolver = nullptr;
  {
    std::lock_guard<std::mutex> lock(mu_);
    resolver = dynamic_cast<plugin::ChannelResolver*>(receiver_);
  }
  if (resolver == nullptr) return base::Err(MakeError(kCodeUnsupported));
  ChannelContext c;
  if (!DecodeValue(call.params, c) || !Validate(c)) return base::Err(InvalidArgument());
  base::Result<std::string> id = resolver->ResolveChannel(ctx, c.remote_context);
  if (!id) return base::Err(MakeError(kCodeUnavailable));
  return ReplyWith(ChannelResolution{std::move(*id)});
}

Reply BackendHost::HandleAuthorize(const base::Context& ctx, const Call& call) {
  plugin::ChannelAuthorizer* authorizer = nullptr;
  {
    std::lock_guard<std::mutex> lock(mu_);
    authorizer = dynamic_cast<plugin::ChannelAuthorizer*>(receiver_);
  }
  if (authorizer == nullptr) return base::Err(MakeError(kCodeUnsupported));
  AuthorizeChannel a;
  if (!DecodeValue(call.params, a) || !Validate(a)) return base::Err(InvalidArgument());
  base::Result<bool> allowed = authorizer->AuthorizeChannel(ctx, a.channel_id, a.mime);
  if (!allowed) return base::Err(MakeError(kCodeUnavailable));
  return ReplyWith(AuthorizeChannelResult{*allowed});
}

base::Result<plugin::ChannelPairing> BackendHost::PairChannel(const base::Context& ctx, Conn& conn,
                                                              std::string_view code) {
  CallOptions o;
  o.method = std::string(kMethodPairChannel);
  o.timeout_ms = kPairChannelLimitMs;  // the call clamps it to ctx's deadline
  ZUVI_ASSIGN_OR_RETURN(o.params, EncodeRaw(ChannelPair{std::string(code)}));
  ChannelPairResult result;
  CallResult r = conn.Call(ctx, &result, std::move(o));
  if (!r.status) return base::Err(r.status.error());
  return plugin::ChannelPairing{std::move(result.remote_context), std::move(result.reported_name)};
}

base::Status BackendHost::LeaveChannel(const base::Context& ctx, Conn& conn,
                                       std::string_view channel_id, int64_t timeout_ms) {
  CallOptions o;
  o.method = std::string(kMethodLeaveChannel);
  o.timeout_ms = timeout_ms;
  ZUVI_ASSIGN_OR_RETURN(o.params, EncodeRaw(rpc::LeaveChannel{std::string(channel_id)}));
  return conn.Call(ctx, nullptr, std::move(o)).status;
}

}  // namespace zuvi::plugin::rpc
