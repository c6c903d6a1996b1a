// Host side of the peer transport: binding, sync state with its replay, pairing and the identity
// methods. Clip transfer is in peer_transfer.cpp.

#include "plugin/rpc/peer_host.h"

#include <thread>
#include <utility>

#include "plugin/rpc/encode_raw.h"
#include "plugin/rpc/message_rules.h"
#include "plugin/rpc/messages_plugin.h"

namespace zuvi::plugin::rpc {
namespace {

// An engine error keeps its RPC code; anything else is internal.
base::Error FromEngine(const base::Error& err) {
  return AsRPC(err) != nullptr ? err : MakeError(kCodeInternal);
}

bool IsRefusal(const base::Error& err) {
  const std::string_view c = CodeOf(err);
  return c == kCodeConflict || c == kCodeInvalidState || c == kCodeLimitExceeded ||
         c == kCodeInvalidArgument || c == kCodeResourceExhausted;
}

}  // namespace

PeerHost::PeerHost(PeerHostOptions options)
    : opts_(std::move(options)),
      clock_(opts_.clock != nullptr ? opts_.clock : &base::RealClock()) {}

PeerHost::~PeerHost() = default;

void PeerHost::SetPeerAuthority(PeerAuthority* authority) {
  std::lock_guard<std::mutex> lock(mu_);
  authority_ = authority;
}

void PeerHost::SetPeerReceiver(PeerReceiver* receiver) {
  std::lock_guard<std::mutex> lock(mu_);
  receiver_ = receiver;
}

std::optional<SyncState> PeerHost::Current() const {
  std::lock_guard<std::mutex> lock(mu_);
  return current_;
}

void PeerHost::AddHandlers(Router& router) {
  router.Add(kMethodIdentityHello, [this](const base::Context& ctx, const Call& call) {
    return Identity<rpc::IdentityHello, IdentityHelloResult>(ctx, call,
                                                             &PeerAuthority::IdentityHello);
  });
  router.Add(kMethodIdentityProve, [this](const base::Context& ctx, const Call& call) {
    return Identity<rpc::IdentityProve, IdentityProveResult>(ctx, call,
                                                             &PeerAuthority::IdentityProve);
  });
  router.Add(kMethodCheckPeer, [this](const base::Context& ctx, const Call& call) {
    return Identity<rpc::CheckPeer, PeerDecision>(ctx, call, &PeerAuthority::CheckPeer);
  });
  router.Add(kMethodIntroduce, [this](const base::Context& ctx, const Call& call) {
    return Notice<rpc::Introduce>(ctx, call, &PeerAuthority::Introduce);
  });
  router.Add(kMethodPeerEvent, [this](const base::Context& ctx, const Call& call) {
    return Notice<rpc::PeerEvent>(ctx, call, &PeerAuthority::PeerEvent);
  });
  router.Add(kMethodAuthorizeSend, [this](const base::Context& ctx, const Call& call) {
    return HandleAuthorizeSend(ctx, call);
  });
  router.Add(kMethodOpenSendPart, [this](const base::Context& ctx, const Call& call) {
    return HandleOpenSendPart(ctx, call);
  });
  router.Add(kMethodSendProgress, [this](const base::Context& ctx, const Call& call) {
    return HandleSendProgress(ctx, call);
  });
  router.Add(kMethodReceiveOpen, [this](const base::Context& ctx, const Call& call) {
    return HandleReceiveOpen(ctx, call);
  });
  router.Add(kMethodPeerReceive, [this](const base::Context& ctx, const Call& call) {
    return HandleReceive(ctx, call);
  });
  router.Add(kMethodReceivePart, [this](const base::Context& ctx, const Call& call) {
    return HandleReceivePart(ctx, call);
  });
}

// ---- binding and state ----

base::Status PeerHost::Bind(const base::Context& ctx, Conn* conn, const rpc::Bind& bind,
                            int64_t timeout_ms) {
  ZUVI_RETURN_IF_ERROR(Validate(bind));
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (bind_) {
      if (*bind_ == bind) return {};
      return base::Err(MakeError(kCodeConflict));
    }
    bind_ = bind;
  }
  if (conn == nullptr) return {};  // sent at the next start
  CallOptions o;
  o.method = std::string(kMethodBind);
  o.timeout_ms = timeout_ms;
  ZUVI_ASSIGN_OR_RETURN(o.params, EncodeRaw(bind));
  return conn->Call(ctx, nullptr, std::move(o)).status;
}

base::Status PeerHost::SendState(const base::Context& ctx, Conn& conn, const SyncState& state,
                                 int64_t timeout_ms) {
  base::Result<std::string> encoded = Canonical(state);
  if (!encoded || encoded->empty() || encoded->size() > kMaxSyncStateBytes) {
    return base::Err(MakeError(kCodeLimitExceeded));
  }
  SendStream stream;
  std::thread writer;
  CallOptions o;
  o.method = std::string(kMethodApplyState);
  o.timeout_ms = timeout_ms;
  o.build = [&](uint64_t id) -> base::Result<base::json::Raw> {
    base::Result<SendStream> s =
        conn.NewSend(ctx, id, std::string(kPurposeSyncState), encoded->size());
    if (!s) return base::Err(std::move(s).error());
    stream = std::move(*s);
    return EncodeRaw(rpc::ApplyState{state.revision, stream.desc()});
  };
  o.sent = [&](uint64_t) {
    writer = std::thread([&] {
      if (stream.Write(base::AsBytes(*encoded)).second) (void)stream.Close();
    });
  };
  Revision answer;
  CallResult r = conn.Call(ctx, &answer, std::move(o));
  if (r.id != 0) conn.ReleaseRoot(r.id);
  if (writer.joinable()) writer.join();
  if (!r.status) return r.status;
  if (answer.revision.value != state.revision.value) return base::Err(MakeError(kCodeInternal));
  return {};
}

base::Status PeerHost::ApplyState(const base::Context& ctx, Conn* conn, const SyncState& state,
                                  int64_t timeout_ms) {
  ZUVI_RETURN_IF_ERROR(Validate(state));
  std::optional<SyncState> previous;
  {
    std::unique_lock<std::mutex> lock(mu_);
    ZUVI_RETURN_IF_ERROR(ctx.Wait(lock, changed_, [this] { return !applying_; }));
    if (!bind_ || bind_->binding_id != state.binding_id || bind_->backend_id != state.backend_id) {
      return base::Err(MakeError(kCodeInvalidState));
    }
    if (current_) {
      if (state.revision.value < current_->revision.value) {
        return base::Err(MakeError(kCodeConflict));
      }
      if (state.revision.value == current_->revision.value && !Equal(state, *current_)) {
        return base::Err(MakeError(kCodeConflict));
      }
    }
    previous = current_;
    current_ = state;
    applying_ = true;
  }
  struct OpenGate {
    PeerHost* host;
    ~OpenGate() {
      {
        std::lock_guard<std::mutex> lock(host->mu_);
        host->applying_ = false;
      }
      host->changed_.notify_all();
    }
  } open_gate{this};
  if (conn == nullptr) return {};
  base::Status sent = SendState(ctx, *conn, state, timeout_ms);
  if (sent) return {};
  const bool takes_away =
      !previous || !opts_.takes_away || opts_.takes_away(previous ? &*previous : nullptr, state);
  if (IsRefusal(sent.error()) && !takes_away) {
    std::lock_guard<std::mutex> lock(mu_);
    current_ = std::move(previous);
    return sent;
  }
  // The transport may hold a state it should no longer have: restart it with the current one.
  if (opts_.end_process) opts_.end_process();
  return {};
}

base::Status PeerHost::Replay(const base::Context& ctx, Conn& conn, int64_t start_limit_ms,
                              int64_t process_limit_ms) {
  for (;;) {
    std::optional<rpc::Bind> bind;
    std::optional<SyncState> state;
    {
      std::lock_guard<std::mutex> lock(mu_);
      bind = bind_;
      state = current_;
    }
    if (bind) {
      CallOptions o;
      o.method = std::string(kMethodBind);
      o.timeout_ms = start_limit_ms;
      ZUVI_ASSIGN_OR_RETURN(o.params, EncodeRaw(*bind));
      ZUVI_RETURN_IF_ERROR(conn.Call(ctx, nullptr, std::move(o)).status);
      if (state) ZUVI_RETURN_IF_ERROR(SendState(ctx, conn, *state, process_limit_ms));
    }
    std::lock_guard<std::mutex> lock(mu_);
    const bool same_bind = bind_ == bind;
    const bool same_state = current_.has_value() == state.has_value() &&
                            (!state || current_->revision.value == state->revision.value);
    if (same_bind && same_state) return {};
  }
}

base::Result<ConnectResult> PeerHost::Connect(const base::Context& ctx, Conn* conn,
                                              const rpc::Connect& connect, int64_t timeout_ms) {
  ZUVI_RETURN_IF_ERROR(Validate(connect));
  if (conn == nullptr) return base::Err(MakeError(kCodeUnavailable));
  CallOptions o;
  o.method = std::string(kMethodConnect);
  o.timeout_ms = timeout_ms;
  ZUVI_ASSIGN_OR_RETURN(o.params, EncodeRaw(connect));
  ConnectResult result;
  CallResult r = conn->Call(ctx, &result, std::move(o));
  if (!r.status) return base::Err(r.status.error());
  if (!ValidConn(result.peer_id)) return base::Err(MakeError(kCodeInternal));
  return result;
}

base::Result<std::string> PeerHost::PairingAddress(const base::Context& ctx, Conn* conn,
                                                   std::string_view purpose, int64_t timeout_ms) {
  const PairingAddressRequest req{std::string(purpose)};
  ZUVI_RETURN_IF_ERROR(Validate(req));
  if (conn == nullptr) return base::Err(MakeError(kCodeUnavailable));
  CallOptions o;
  o.method = std::string(kMethodPairingAddress);
  o.timeout_ms = timeout_ms;
  ZUVI_ASSIGN_OR_RETURN(o.params, EncodeRaw(req));
  rpc::PairingAddress result;
  CallResult r = conn->Call(ctx, &result, std::move(o));
  if (!r.status) return base::Err(r.status.error());
  if (!Validate(result)) return base::Err(MakeError(kCodeInternal));
  return std::move(result.address);
}

void PeerHost::ProcessEnded() {
  PeerAuthority* authority = nullptr;
  {
    std::lock_guard<std::mutex> lock(mu_);
    grants_.clear();
    authority = authority_;
  }
  if (auto* aware = dynamic_cast<ProcessEndAware*>(authority)) aware->ProcessEnded();
}

// ---- identity handlers ----

template <typename Req, typename Res>
Reply PeerHost::Identity(const base::Context& ctx, const Call& call,
                         base::Result<Res> (PeerAuthority::*op)(const base::Context&, const Req&)) {
  PeerAuthority* authority = nullptr;
  {
    std::lock_guard<std::mutex> lock(mu_);
    authority = authority_;
  }
  if (authority == nullptr) return base::Err(MakeError(kCodeUnsupported));
  Req req;
  if (!DecodeValue(call.params, req) || !Validate(req)) return base::Err(InvalidArgument());
  base::Result<Res> res = (authority->*op)(ctx, req);
  if (!res) return base::Err(FromEngine(res.error()));
  return ReplyWith(*res);
}

template <typename Req>
Reply PeerHost::Notice(const base::Context& ctx, const Call& call,
                       base::Status (PeerAuthority::*op)(const base::Context&, const Req&)) {
  PeerAuthority* authority = nullptr;
  {
    std::lock_guard<std::mutex> lock(mu_);
    authority = authority_;
  }
  Req req;
  if (authority == nullptr || !DecodeValue(call.params, req) || !Validate(req)) {
    return base::Err(InvalidArgument());
  }
  base::Status st = (authority->*op)(ctx, req);
  if (!st) return base::Err(FromEngine(st.error()));
  return ReplyWith(Empty{});
}

}  // namespace zuvi::plugin::rpc
