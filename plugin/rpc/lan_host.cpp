#include "plugin/rpc/lan_host.h"

#include <tuple>

#include "plugin/rpc/error.h"
#include "plugin/rpc/message_rules.h"
#include "plugin/rpc/messages_lan.h"
#include "plugin/rpc/messages_plugin.h"

namespace zuvi::plugin::rpc {
namespace {

base::Context Ended() {
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  cancel();
  return ctx;
}

}  // namespace

LanHost::~LanHost() { ProcessEnded(); }

void LanHost::AddHandlers(Router& router) {
  router.Add(kMethodLanSession,
             [this](const base::Context&, const Call& call) { return HandleSession(call); });
  router.Add(kMethodLanReceived,
             [this](const base::Context&, const Call& call) { return HandleControl(call); });
}

std::pair<std::string, bool> LanHost::Session(std::string_view peer_id) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = peers_.find(peer_id);
  if (it == peers_.end()) return {"", false};
  return {it->second.session_id, it->second.supported};
}

base::Context LanHost::SessionDone(std::string_view peer_id, std::string_view session_id) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = peers_.find(peer_id);
  if (it == peers_.end() || session_id.empty() || it->second.session_id != session_id) {
    return Ended();
  }
  return it->second.done;
}

base::Status LanHost::Send(const base::Context& ctx, Conn* conn, std::string_view peer_id,
                           std::string_view session_id, std::string_view control,
                           int64_t timeout_ms) {
  LanControlMsg msg{std::string(peer_id), std::string(session_id), std::string(control)};
  ZUVI_RETURN_IF_ERROR(Validate(msg));
  if (conn == nullptr) return base::Err(MakeError(kCodeUnavailable, true));
  CallOptions o;
  o.method = std::string(kMethodLanSend);
  o.timeout_ms = timeout_ms;
  ZUVI_ASSIGN_OR_RETURN(std::string text, Encode(msg));
  o.params = base::json::Raw{std::move(text)};
  return conn->Call(ctx, nullptr, std::move(o)).status;
}

void LanHost::SetHandler(PeerLanBridge::Handler handler) {
  std::unique_lock<std::mutex> lock(mu_);
  handler_ = std::move(handler);
  idle_.wait(lock, [this] { return calling_ == 0; });
}

void LanHost::ProcessEnded() {
  std::map<std::string, Current, std::less<>> gone;
  {
    std::lock_guard<std::mutex> lock(mu_);
    gone.swap(peers_);
  }
  for (auto& [peer, cur] : gone) cur.end();
}

Reply LanHost::HandleSession(const Call& call) {
  LanSession s;
  if (!DecodeValue(call.params, s) || !Validate(s)) return base::Err(InvalidArgument());
  base::CancelFunc replaced;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = peers_.find(s.peer_id);
    if (it != peers_.end() && it->second.sequence >= s.sequence.value) {
      return ReplyWith(Empty{});  // a newer notice already arrived
    }
    if (it != peers_.end() && it->second.session_id == s.session_id &&
        it->second.supported == s.supported) {
      it->second.sequence = s.sequence.value;
      return ReplyWith(Empty{});
    }
    if (it != peers_.end()) {
      replaced = std::move(it->second.end);
      peers_.erase(it);
    }
    if (!s.session_id.empty()) {
      Current cur;
      cur.session_id = s.session_id;
      cur.supported = s.supported;
      cur.sequence = s.sequence.value;
      std::tie(cur.done, cur.end) = base::WithCancel(base::Context::Background());
      peers_.emplace(s.peer_id, std::move(cur));
    } else {
      // Remember the sequence so that an older notice cannot bring the session back.
      Current none;
      none.sequence = s.sequence.value;
      none.done = Ended();
      peers_.emplace(s.peer_id, std::move(none));
    }
  }
  replaced();
  return ReplyWith(Empty{});
}

Reply LanHost::HandleControl(const Call& call) {
  LanControlMsg m;
  if (!DecodeValue(call.params, m) || !Validate(m)) return base::Err(InvalidArgument());
  PeerLanBridge::Handler handler;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = peers_.find(m.peer_id);
    // Only the current session carries control messages to the engine.
    if (it == peers_.end() || it->second.session_id != m.session_id) {
      return base::Err(MakeError(kCodeNotFound));
    }
    if (!handler_) return base::Err(MakeError(kCodeUnsupported));
    handler = handler_;
    ++calling_;
  }
  handler(m.peer_id, m.session_id, m.control);
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (--calling_ == 0) idle_.notify_all();
  }
  return ReplyWith(Empty{});
}

}  // namespace zuvi::plugin::rpc
