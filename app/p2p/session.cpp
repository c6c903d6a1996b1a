#include "app/p2p/session.h"

#include <algorithm>
#include <type_traits>
#include <vector>

#include "app/p2p/host_call.h"
#include "base/clock.h"
#include "base/encoding.h"
#include "base/random.h"
#include "plugin/rpc/error.h"
#include "plugin/rpc/message_rules.h"
#include "plugin/rpc/messages_device_info.h"
#include "plugin/rpc/messages_lan.h"

namespace zuvi::p2p {
namespace {

namespace rpc = plugin::rpc;

constexpr int64_t kHostCallMs = 10000;
constexpr uint64_t kProgressStep = 1 << 20;

int64_t NowMs() { return base::RealClock().Now(); }

base::Error Protocol(std::string_view what) {
  return base::Error(kErrProtocol, "p2p: " + std::string(what));
}

// Cancels a context when the bytes it guards stop coming for stall_ms.
class Watchdog : public std::enable_shared_from_this<Watchdog> {
 public:
  Watchdog(base::CancelFunc cancel, int64_t stall_ms)
      : cancel_(std::move(cancel)), stall_ms_(stall_ms) {}
  void Start() {
    Fed();
    Arm();
  }
  void Fed() { last_.store(NowMs()); }
  void Stop() {
    std::lock_guard<std::mutex> lock(mu_);
    stopped_ = true;
    if (timer_) timer_->Stop();
  }

 private:
  void Arm() {
    std::lock_guard<std::mutex> lock(mu_);
    if (stopped_) return;
    std::weak_ptr<Watchdog> weak = weak_from_this();
    timer_ = base::RealClock().AfterFunc(std::max<int64_t>(1, stall_ms_ / 4), [weak] {
      std::shared_ptr<Watchdog> w = weak.lock();
      if (!w) return;
      if (NowMs() - w->last_.load() > w->stall_ms_) {
        w->cancel_();
        return;
      }
      w->Arm();
    });
  }

  base::CancelFunc cancel_;
  const int64_t stall_ms_;
  std::atomic<int64_t> last_{0};
  std::mutex mu_;
  bool stopped_ = false;
  std::shared_ptr<base::Timer> timer_;
};

}  // namespace

// The clip being received: its part sizes, the part being filled and the engine's receive
// request, which runs on its own thread until the engine committed or discarded the clip.
struct Session::Incoming {
  std::string transfer;
  std::string receive_id;
  std::vector<uint64_t> sizes;
  size_t index = 0;   // the part being filled
  uint64_t left = 0;  // its bytes still to come
  bool open = false;  // its stream was announced
  rpc::SendStream stream;
  base::Context ctx = base::Context::Background();
  base::CancelFunc cancel;
  std::mutex mu;
  std::condition_variable cv;
  bool root_known = false;  // guarded by mu
  uint64_t root = 0;        // guarded by mu; 0 when the request never went out
};

// The clip being sent: the peer's answer and, later, its result.
struct Session::Outgoing {
  std::string transfer;
  std::optional<AnswerMsg> answer;
  std::optional<ResultMsg> result;
};

Session::Session(std::shared_ptr<rpc::Conn> host, std::unique_ptr<TlsChannel> channel,
                 std::string connection_id, bool outgoing, DialPurpose purpose, int64_t stall_ms)
    : stall_ms_(stall_ms),
      host_(std::move(host)),
      channel_(std::move(channel)),
      connection_id_(std::move(connection_id)),
      outgoing_(outgoing),
      purpose_(std::move(purpose)) {
  last_rx_.store(NowMs());
  relay_link_ = std::make_unique<RelayLink>(
      host_, connection_id_,
      [this](FrameType type, std::string_view payload) { return WriteFrame(type, payload); });
}

Session::~Session() {
  Close();
  EndIncoming(true);
}

base::Status Session::WriteFrame(FrameType type, std::string_view payload) {
  ZUVI_ASSIGN_OR_RETURN(std::string frame, EncodeFrame(type, payload));
  std::lock_guard<std::mutex> lock(write_mu_);
  if (closed_.load()) return base::Err(kErrTls, "p2p: connection closed");
  base::Status st = channel_->Write(base::AsBytes(frame));
  if (!st) Close();
  return st;
}

template <typename T>
base::Status Session::WriteMsg(FrameType type, const T& msg) {
  ZUVI_ASSIGN_OR_RETURN(std::string text, base::json::Marshal(msg));
  return WriteFrame(type, text);
}

base::Result<Frame> Session::ReadExpected(FrameType type) {
  ZUVI_ASSIGN_OR_RETURN(Frame f, ReadFrame(*channel_));
  last_rx_.store(NowMs());
  if (f.type != type) return base::Err(Protocol("unexpected frame during the identity exchange"));
  return f;
}

base::Result<AuthResult> Session::Authenticate(const base::Context& ctx, const SelfInfo& self,
                                               int64_t timeout_ms) {
  // A peer that stalls anywhere in the exchange loses its connection at the deadline.
  TlsChannel* ch = channel_.get();
  std::shared_ptr<base::Timer> timer =
      base::RealClock().AfterFunc(timeout_ms, [ch] { ch->Shutdown(); });
  auto fail = [&](base::Error e) -> base::Result<AuthResult> {
    timer->Stop();
    Close();
    return base::Err(std::move(e));
  };
  const std::string direction = outgoing_ ? "outgoing" : "incoming";

  rpc::IdentityHello hello;
  hello.connection_id = connection_id_;
  hello.direction = direction;
  hello.attempt_id = purpose_.attempt_id;
  hello.expected_peer_id = purpose_.peer_id;
  hello.context_binding = base::EncodeBase64(channel_->binding(), base::kBase64RawUrl);
  // The engine bounds strangers' handshakes per host they come from.
  if (!outgoing_ && !channel_->remote_address().empty()) {
    hello.source_address = channel_->remote_address();
  }
  // The dialler sends its hello first. The listener reads it before it asks the engine for its
  // own and hands it over: a connection that sends no hello never takes an engine slot, and one
  // that claims a paired device is known to the engine from the start.
  auto read_theirs = [&]() -> base::Result<HelloMsg> {
    ZUVI_ASSIGN_OR_RETURN(Frame frame, ReadExpected(FrameType::kHello));
    base::Result<HelloMsg> msg =
        base::json::Unmarshal<HelloMsg>(frame.payload, base::json::kStrict);
    if (!msg) return base::Err(Protocol("malformed hello"));
    if (!rpc::ValidPeerWire(rpc::PeerWire{msg->wire_version, msg->name, msg->address})) {
      return base::Err(Protocol("malformed hello"));
    }
    return msg;
  };
  base::Result<HelloMsg> theirs = base::Err("no hello yet");
  if (!outgoing_) {
    theirs = read_theirs();
    if (!theirs) return fail(theirs.error());
    hello.peer_hello = theirs->hello;
  }
  rpc::IdentityHelloResult mine;
  if (base::Status st =
          HostCall(ctx, *host_, "sync_host.identity_hello", 0, hello, &mine, kHostCallMs);
      !st) {
    return fail(st.error());
  }
  if (base::Status st =
          WriteMsg(FrameType::kHello,
                   HelloMsg{kWireVersion, self.name, self.address, mine.hello, true,
                            kAnnouncesRelay, kOwnFeatures.large_files, kOwnFeatures.original_images,
                            kOwnFeatures.original_images_v2});
      !st) {
    return fail(st.error());
  }
  if (outgoing_) {
    theirs = read_theirs();
    if (!theirs) return fail(theirs.error());
  }
  rpc::PeerWire wire{theirs->wire_version, theirs->name, theirs->address};

  rpc::IdentityProveResult proof;
  if (base::Status st =
          HostCall(ctx, *host_, "sync_host.identity_prove", 0,
                   rpc::IdentityProve{connection_id_, theirs->hello}, &proof, kHostCallMs);
      !st) {
    return fail(st.error());
  }
  if (base::Status st = WriteMsg(FrameType::kProof, ProofMsg{proof.proof, proof.pair_proof}); !st) {
    return fail(st.error());
  }
  base::Result<Frame> f = ReadExpected(FrameType::kProof);
  if (!f) return fail(f.error());
  base::Result<ProofMsg> their_proof =
      base::json::Unmarshal<ProofMsg>(f->payload, base::json::kStrict);
  if (!their_proof) return fail(Protocol("malformed proof"));

  rpc::CheckPeer check;
  check.connection_id = connection_id_;
  check.direction = direction;
  check.attempt_id = purpose_.attempt_id;
  check.hello = wire;
  check.peer_proof = their_proof->proof;
  check.peer_pair_proof = their_proof->pair_proof;
  rpc::PeerDecision decision;
  if (base::Status st =
          HostCall(ctx, *host_, "sync_host.check_peer", 0, check, &decision, kHostCallMs);
      !st) {
    return fail(st.error());
  }
  if (!rpc::Validate(decision)) return fail(rpc::MakeError(rpc::kCodeInternal));
  AuthResult result;
  result.peer_id = decision.peer_id;
  result.local = decision.decision;
  if (base::Status st = WriteMsg(FrameType::kDecision, DecisionMsg{decision.decision}); !st) {
    return fail(st.error());
  }
  f = ReadExpected(FrameType::kDecision);
  if (!f) return fail(f.error());
  base::Result<DecisionMsg> their_decision =
      base::json::Unmarshal<DecisionMsg>(f->payload, base::json::kStrict);
  if (!their_decision) return fail(Protocol("malformed decision"));
  result.remote = their_decision->decision;
  timer->Stop();
  if (!result.Allowed()) {
    Close();
    return result;
  }
  peer_id_ = decision.peer_id;
  token_ = *decision.session_token;
  peer_wire_version_ = theirs->wire_version;
  lan_direct_.store(theirs->lan_direct.value_or(false));
  relay_.store(theirs->relay.value_or(false));
  {
    std::lock_guard<std::mutex> lock(features_mu_);
    features_.large_files = theirs->large_files.value_or(false);
    features_.original_images = theirs->original_images.value_or(false);
    // The second version counts only with the first.
    features_.original_images_v2 =
        features_.original_images && theirs->original_images_v2.value_or(false);
  }
  relay_link_->SetPeer(peer_id_);
  return result;
}

base::Status Session::Activate(const base::Context& ctx) {
  // Usable from the moment the engine may learn of it: the engine can send as soon as it
  // accepted the event, before its answer is back here.
  active_.store(true);
  rpc::PeerEvent ev{connection_id_, token_, rpc::U64{next_seq_++}, "connected", true};
  base::Status st = HostCall(ctx, *host_, "sync_host.peer_event", 0, ev, nullptr, kHostCallMs);
  if (!st) {
    active_.store(false);
    Close();
    return st;
  }
  return {};
}

void Session::Run(const std::function<void()>& on_end) {
  ShareDeviceInfo();
  while (!closed_.load()) {
    base::Result<Frame> f = ReadFrame(*channel_);
    if (!f) break;
    last_rx_.store(NowMs());
    base::Status st;
    switch (f->type) {
      case FrameType::kPing:
        st = WriteFrame(FrameType::kPong, "");
        break;
      case FrameType::kPong:
        break;
      case FrameType::kClip:
        st = OnClip(*f);
        break;
      case FrameType::kData:
        st = OnData(*f);
        break;
      case FrameType::kAbort:
        st = OnAbort(*f);
        break;
      case FrameType::kClipAnswer:
      case FrameType::kResult:
        st = OnAnswerOrResult(*f);
        break;
      case FrameType::kLan:
        OnLan(*f);
        break;
      case FrameType::kDeviceInfo:
        OnDeviceInfo(*f);
        break;
      default:
        if (IsRelayFrame(f->type)) {
          // The engine may take a while over a chunk: the keep-alive check waits meanwhile.
          delivering_.store(true);
          st = relay_link_->OnFrame(*f);
          delivering_.store(false);
          break;
        }
        st = base::Err(Protocol("identity frame inside a session"));
    }
    if (!st) break;
  }
  Close();
  EndIncoming(true);
  relay_link_->Close();
  {
    std::lock_guard<std::mutex> lock(out_mu_);
    out_cv_.notify_all();
  }
  if (active_.exchange(false) && report_end_.load()) {
    rpc::PeerEvent ev{connection_id_, token_, rpc::U64{next_seq_++}, "disconnected", false};
    (void)HostCall(host_->context(), *host_, "sync_host.peer_event", 0, ev, nullptr, kHostCallMs);
  }
  if (on_end) on_end();
}

base::Status Session::SendLan(std::string_view control) {
  if (!active_.load() || !lan_direct_.load()) {
    return base::Err(rpc::MakeError(rpc::kCodeUnsupported));
  }
  return WriteFrame(FrameType::kLan, control);
}

// The engine checks the message itself; one it cannot take costs this session nothing.
void Session::OnLan(const Frame& f) {
  rpc::LanControlMsg msg{peer_id_, connection_id_, f.payload};
  if (!rpc::Validate(msg)) return;
  (void)HostCall(host_->context(), *host_, rpc::kMethodLanReceived, 0, msg, nullptr, kHostCallMs);
}

void Session::ShareDeviceInfo() {
  if (peer_wire_version_ < kDeviceInfoWireVersion) return;  // the peer would end the connection
  rpc::DeviceInfo mine;
  // An engine that does not describe this device leaves the peer without a description.
  if (!HostCall(host_->context(), *host_, rpc::kMethodLocalDeviceInfo, 0, rpc::Empty{}, &mine,
                kHostCallMs)) {
    return;
  }
  (void)WriteMsg(FrameType::kDeviceInfo, DeviceInfoMsg{mine.kind, mine.os});
}

// The peer's word about itself goes to the engine for this session, which keeps only words it
// knows; one the engine cannot take costs this session nothing.
void Session::OnDeviceInfo(const Frame& f) {
  base::Result<DeviceInfoMsg> msg =
      base::json::Unmarshal<DeviceInfoMsg>(f.payload, base::json::kStrict);
  if (!msg) return;
  auto word = [](std::string& w) {
    if (!rpc::TextLen(w, 0, rpc::kMaxDeviceWordBytes)) w = "unknown";
  };
  word(msg->kind);
  word(msg->os);
  rpc::PeerDeviceInfoMsg report{connection_id_, token_, msg->kind, msg->os};
  (void)HostCall(host_->context(), *host_, rpc::kMethodPeerDeviceInfo, 0, report, nullptr,
                 kHostCallMs);
}

bool Session::Ping() {
  if (closed_.load()) return false;
  std::unique_lock<std::mutex> lock(write_mu_, std::try_to_lock);
  if (!lock.owns_lock()) return true;  // a write is under way: the link is in use
  base::Result<std::string> frame = EncodeFrame(FrameType::kPing, "");
  if (!frame || !channel_->Write(base::AsBytes(*frame))) {
    lock.unlock();
    Close();
    return false;
  }
  return true;
}

void Session::Close(bool report) {
  if (!report) report_end_.store(false);
  if (closed_.exchange(true)) return;
  channel_->Shutdown();
  relay_link_->Close();
  std::lock_guard<std::mutex> lock(out_mu_);
  out_cv_.notify_all();
}

// ---- receiving ----

base::Status Session::OnClip(const Frame& f) {
  if (incoming_) return base::Err(Protocol("a clip began inside another"));
  base::Result<ClipMsg> msg = base::json::Unmarshal<ClipMsg>(f.payload, base::json::kStrict);
  if (!msg || msg->transfer.empty() || msg->transfer.size() > 64) {
    return base::Err(Protocol("malformed clip header"));
  }
  rpc::ReceiveOpen open{connection_id_, token_, msg->clip};
  rpc::ReceiveGrant grant;
  base::Status st = rpc::Validate(open);
  if (st) {
    st = HostCall(host_->context(), *host_, "sync_host.receive_open", 0, open, &grant, kHostCallMs);
  }
  if (!st || grant.decision != "accept" || !grant.receive_id) {
    // Refused or unreadable here: the peer hears a discard and the connection lives on.
    AnswerMsg answer{msg->transfer, "discard", st ? grant.reason : std::string()};
    return WriteMsg(FrameType::kClipAnswer, answer);
  }
  auto in = std::make_shared<Incoming>();
  in->transfer = msg->transfer;
  in->receive_id = *grant.receive_id;
  for (const rpc::ClipPart& p : msg->clip.parts) in->sizes.push_back(p.size.value);
  std::tie(in->ctx, in->cancel) = base::WithCancel(host_->context());
  std::weak_ptr<Session> weak = weak_from_this();
  // The engine's receive request stays open until it committed or discarded the clip; its
  // outcome goes back to the sender as the clip's result.
  std::thread([host = host_, in, weak] {
    rpc::PeerReceiveResult outcome;
    rpc::CallOptions o;
    o.method = "sync_host.receive";
    base::Result<std::string> params = rpc::Encode(rpc::PeerReceive{in->receive_id});
    if (params) o.params = base::json::Raw{std::move(*params)};
    o.sent = [in](uint64_t id) {
      std::lock_guard<std::mutex> lock(in->mu);
      in->root_known = true;
      in->root = id;
      in->cv.notify_all();
    };
    base::Status st = params ? host->Call(in->ctx, &outcome, std::move(o)).status
                             : base::Status(base::Err(params.error()));
    {
      std::lock_guard<std::mutex> lock(in->mu);
      in->root_known = true;
      in->cv.notify_all();
    }
    const std::string result = st && outcome.outcome == "committed" ? "committed" : "discarded";
    if (std::shared_ptr<Session> self = weak.lock()) {
      (void)self->WriteMsg(FrameType::kResult, ResultMsg{in->transfer, result});
    }
    EndThreadTls();
  }).detach();
  incoming_ = std::move(in);
  ZUVI_RETURN_IF_ERROR(
      WriteMsg(FrameType::kClipAnswer, AnswerMsg{incoming_->transfer, "accept", ""}));
  return OpenNextParts();
}

// Announces the parts from the current one on: empty parts at once, the next part with bytes as
// soon as its first data frame is due. Ends the clip once every part was handed over.
base::Status Session::OpenNextParts() {
  Incoming& in = *incoming_;
  uint64_t root = 0;
  {
    std::unique_lock<std::mutex> lock(in.mu);
    in.cv.wait(lock, [&] { return in.root_known; });
    root = in.root;
  }
  if (root == 0) {
    // The engine's receive request never went out: nothing can take the parts.
    EndIncoming(true);
    return base::Err(Protocol("the engine could not take the clip"));
  }
  while (in.index < in.sizes.size() && !in.open) {
    const uint64_t size = in.sizes[in.index];
    rpc::CallOptions po;
    po.method = "sync_host.receive_part";
    po.parent = root;
    rpc::SendStream stream;
    po.build = [&](uint64_t) -> base::Result<base::json::Raw> {
      rpc::PeerReceivePart part{in.receive_id, static_cast<int64_t>(in.index), {}};
      part.stream.purpose = "receive_part";
      if (size > 0) {
        ZUVI_ASSIGN_OR_RETURN(stream, host_->NewSend(in.ctx, root, "receive_part", size));
        part.stream = stream.desc();
      }
      ZUVI_ASSIGN_OR_RETURN(std::string text, rpc::Encode(part));
      return base::json::Raw{std::move(text)};
    };
    delivering_.store(true);
    base::Status st = host_->Call(in.ctx, nullptr, std::move(po)).status;
    delivering_.store(false);
    last_rx_.store(NowMs());
    if (!st) {
      // The engine gave up on this clip; the peer learns it from the result.
      EndIncoming(true);
      return {};
    }
    if (size == 0) {
      ++in.index;
      continue;
    }
    in.stream = std::move(stream);
    in.open = true;
    in.left = size;
  }
  if (in.index >= in.sizes.size()) EndIncoming(false);
  return {};
}

base::Status Session::OnData(const Frame& f) {
  if (!incoming_) {
    // Data of a clip this side already gave up on is dropped; anything else is a violation.
    return f.payload.empty() ? base::Err(Protocol("empty data frame")) : base::Status();
  }
  Incoming& in = *incoming_;
  if (!in.open || f.payload.size() > in.left || f.payload.empty()) {
    return base::Err(Protocol("data beyond the announced part sizes"));
  }
  // Handing bytes to the engine may wait on it; the link counts as alive meanwhile.
  delivering_.store(true);
  auto [n, st] = in.stream.Write(base::AsBytes(f.payload));
  delivering_.store(false);
  last_rx_.store(NowMs());
  if (!st) {
    EndIncoming(true);
    return {};
  }
  in.left -= n;
  if (in.left > 0) return {};
  if (!in.stream.Close()) {
    EndIncoming(true);
    return {};
  }
  in.open = false;
  ++in.index;
  return OpenNextParts();
}

base::Status Session::OnAbort(const Frame& f) {
  base::Result<AbortMsg> msg = base::json::Unmarshal<AbortMsg>(f.payload, base::json::kStrict);
  if (!msg) return base::Err(Protocol("malformed abort"));
  if (incoming_ && incoming_->transfer == msg->transfer) EndIncoming(true);
  return {};
}

// Stops following the incoming clip. cancel, or parts still missing: the engine's receive
// request is cancelled (the clip is discarded); otherwise it runs on to the engine's outcome.
void Session::EndIncoming(bool cancel) {
  if (!incoming_) return;
  std::shared_ptr<Incoming> in = std::move(incoming_);
  if (cancel || in->index < in->sizes.size()) in->cancel();
}

// ---- sending ----

base::Status Session::OnAnswerOrResult(const Frame& f) {
  std::lock_guard<std::mutex> lock(out_mu_);
  if (f.type == FrameType::kClipAnswer) {
    base::Result<AnswerMsg> msg = base::json::Unmarshal<AnswerMsg>(f.payload, base::json::kStrict);
    if (!msg) return base::Err(Protocol("malformed clip answer"));
    if (outgoing_clip_ && outgoing_clip_->transfer == msg->transfer) outgoing_clip_->answer = *msg;
  } else {
    base::Result<ResultMsg> msg = base::json::Unmarshal<ResultMsg>(f.payload, base::json::kStrict);
    if (!msg) return base::Err(Protocol("malformed clip result"));
    if (outgoing_clip_ && outgoing_clip_->transfer == msg->transfer) outgoing_clip_->result = *msg;
  }
  out_cv_.notify_all();
  return {};
}

base::Result<rpc::SendResult> Session::Send(const base::Context& ctx, uint64_t call_id,
                                            const rpc::Send& send) {
  std::lock_guard<std::mutex> send_lock(send_mu_);
  if (closed_.load() || !active_.load()) return base::Err(rpc::MakeError(rpc::kCodeUnavailable));

  rpc::SendGrant grant;
  ZUVI_RETURN_IF_ERROR(HostCall(
      ctx, *host_, "sync_host.authorize_send", call_id,
      rpc::Authorize{send.dispatch_id, send.content_handle, send.connection_id, send.session_token},
      &grant, kHostCallMs));

  auto out = std::make_shared<Outgoing>();
  out->transfer = base::RandomHex(16);
  {
    std::lock_guard<std::mutex> lock(out_mu_);
    outgoing_clip_ = out;
  }
  auto wait_for = [&](auto pred) -> base::Status {
    std::unique_lock<std::mutex> lock(out_mu_);
    ZUVI_RETURN_IF_ERROR(ctx.Wait(lock, out_cv_, [&] { return pred() || closed_.load(); }));
    if (!pred()) return base::Err(rpc::MakeError(rpc::kCodeUnavailable, true));
    return {};
  };
  struct Clear {
    Session* s;
    ~Clear() {
      std::lock_guard<std::mutex> lock(s->out_mu_);
      s->outgoing_clip_.reset();
    }
  } clear{this};

  ZUVI_RETURN_IF_ERROR(WriteMsg(FrameType::kClip, ClipMsg{out->transfer, send.clip}));
  ZUVI_RETURN_IF_ERROR(wait_for([&] { return out->answer.has_value(); }));
  if (out->answer->decision != "accept") {
    rpc::SendResult r{"sent", "remote_discarded", ""};
    if (out->answer->reason == "limit_exceeded") r.reason = "limit_exceeded";
    return r;
  }

  uint64_t total = 0;
  for (const rpc::ClipPart& p : send.clip.parts) total += p.size.value;
  uint64_t sent = 0;
  uint64_t reported = 0;
  auto abort = [&](base::Error e) -> base::Result<rpc::SendResult> {
    (void)WriteMsg(FrameType::kAbort, AbortMsg{out->transfer});
    return base::Err(std::move(e));
  };
  auto progress = [&](const char* stage, std::optional<int64_t> part) -> base::Status {
    rpc::SendProgress p;
    p.grant_id = grant.grant_id;
    p.stage = stage;
    p.bytes_sent.value = sent;
    p.total_bytes.value = total;
    p.part_index = part;
    return HostCall(ctx, *host_, "sync_host.send_progress", call_id, p, nullptr, kHostCallMs);
  };
  std::vector<uint8_t> chunk(kDataChunk);
  for (const rpc::ClipPart& part : send.clip.parts) {
    const uint64_t size = part.size.value;
    if (size == 0) continue;
    rpc::StreamDesc desc;
    if (base::Status st =
            HostCall(ctx, *host_, "sync_host.open_send_part", call_id,
                     rpc::OpenSendPart{grant.grant_id, part.index}, &desc, kHostCallMs);
        !st) {
      return abort(st.error());
    }
    if (desc.size.value != size) return abort(rpc::MakeError(rpc::kCodeInternal));
    // A part whose bytes stop coming (its source failed) is given up like a dead link.
    auto [part_ctx, part_cancel] = base::WithCancel(ctx);
    auto watchdog = std::make_shared<Watchdog>(part_cancel, stall_ms_);
    watchdog->Start();
    struct StopWatchdog {
      std::shared_ptr<Watchdog> w;
      ~StopWatchdog() { w->Stop(); }
    } stop_watchdog{watchdog};
    base::Result<rpc::RecvStream> in = host_->Expect(part_ctx, call_id, desc, size);
    if (!in) return abort(in.error());
    uint64_t left = size;
    while (left > 0) {
      size_t have = 0;
      const size_t want = static_cast<size_t>(std::min<uint64_t>(left, chunk.size()));
      while (have < want) {
        base::Result<size_t> n = in->Read(std::span<uint8_t>(chunk.data() + have, want - have));
        if (!n) {
          return abort(n.error().Is(base::kErrEOF) ? rpc::MakeError(rpc::kCodeInternal)
                                                   : n.error());
        }
        have += *n;
        watchdog->Fed();
      }
      if (base::Status st =
              WriteFrame(FrameType::kData,
                         std::string_view(reinterpret_cast<const char*>(chunk.data()), have));
          !st) {
        return base::Err(rpc::MakeError(rpc::kCodeUnavailable, true));
      }
      left -= have;
      sent += have;
      if (sent - reported >= kProgressStep && sent < total) {
        reported = sent;
        if (base::Status st = progress("sending", part.index); !st) return abort(st.error());
      }
    }
  }
  ZUVI_RETURN_IF_ERROR(progress("awaiting_receipt", std::nullopt));
  ZUVI_RETURN_IF_ERROR(wait_for([&] { return out->result.has_value(); }));
  return rpc::SendResult{
      "sent", out->result->outcome == "committed" ? "remote_received" : "remote_discarded", ""};
}

}  // namespace zuvi::p2p
