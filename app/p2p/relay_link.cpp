#include "app/p2p/relay_link.h"

#include <algorithm>
#include <thread>
#include <utility>

#include "app/p2p/host_call.h"
#include "plugin/rpc/error.h"
#include "plugin/rpc/messages_relay.h"

namespace zuvi::p2p {
namespace {

namespace rpc = plugin::rpc;

// The engine checks what it is handed within this; a chunk's assembly may write it to disk.
constexpr int64_t kRelayHostCallMs = 30000;

base::Error RelayProtocol(std::string_view what) {
  return base::Error(kErrProtocol, "p2p: " + std::string(what));
}

template <typename T>
base::Result<T> Parse(const Frame& f, std::string_view what) {
  base::Result<T> msg = base::json::Unmarshal<T>(f.payload, base::json::kStrict);
  if (!msg) return base::Err(RelayProtocol("malformed " + std::string(what)));
  return msg;
}

// A chunk the engine could not take: the sender learns it was refused.
rpc::RelayChunkAck Rejected(const RelayChunkFrame& h) {
  return rpc::RelayChunkAck{h.transfer_id, h.index, "rejected", "", 0};
}

}  // namespace

RelayLink::RelayLink(std::shared_ptr<rpc::Conn> host, std::string connection_id, Writer write)
    : host_(std::move(host)), connection_id_(std::move(connection_id)), write_(std::move(write)) {}

template <typename T>
base::Status RelayLink::WriteMsg(FrameType type, const T& msg) {
  ZUVI_ASSIGN_OR_RETURN(std::string text, base::json::Marshal(msg));
  if (text.size() > kMaxPayload) return base::Err(rpc::MakeError(rpc::kCodeLimitExceeded));
  return write_(type, text);
}

// ---- sending ----

base::Status RelayLink::SendProfile(const rpc::RelayProfile& profile, std::optional<bool> fleet) {
  return WriteMsg(FrameType::kRelayProfile, RelayProfileFrame{profile, fleet});
}

base::Result<rpc::RelayHandoffAck> RelayLink::Offer(const base::Context& ctx,
                                                    const rpc::RelayHandoffOffer& offer) {
  uint64_t id = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (closed_) return base::Err(rpc::MakeError(rpc::kCodeUnavailable, true));
    id = next_offer_++;
    answers_[id] = std::nullopt;
  }
  auto forget = [&] {
    std::lock_guard<std::mutex> lock(mu_);
    answers_.erase(id);
  };
  if (base::Status st = WriteMsg(FrameType::kRelayOffer, RelayOfferFrame{id, offer}); !st) {
    forget();
    if (!rpc::CodeOf(st.error()).empty()) return base::Err(st.error());
    return base::Err(rpc::MakeError(rpc::kCodeUnavailable, true));
  }
  std::unique_lock<std::mutex> lock(mu_);
  base::Status waited = ctx.Wait(lock, cv_, [&] { return closed_ || answers_[id].has_value(); });
  std::optional<RelayOfferAnswerFrame> answer = std::move(answers_[id]);
  answers_.erase(id);
  lock.unlock();
  if (answer) {
    if (answer->ack) return std::move(*answer->ack);
    return base::Err(rpc::MakeError(answer->code.empty() ? rpc::kCodeInternal : answer->code,
                                    answer->code == rpc::kCodeUnavailable));
  }
  if (!waited) {
    return base::Err(rpc::MakeError(
        waited.error().Is(base::kDeadlineExceeded) ? rpc::kCodeTimeout : rpc::kCodeCancelled));
  }
  return base::Err(rpc::MakeError(rpc::kCodeUnavailable, true));
}

base::Status RelayLink::SendChunk(std::string_view transfer_id, int64_t index,
                                  std::span<const uint8_t> bytes) {
  std::lock_guard<std::mutex> lock(chunk_mu_);
  ZUVI_RETURN_IF_ERROR(WriteMsg(
      FrameType::kRelayChunk,
      RelayChunkFrame{std::string(transfer_id), index, static_cast<int64_t>(bytes.size())}));
  for (size_t at = 0; at < bytes.size(); at += kDataChunk) {
    const size_t n = std::min(kDataChunk, bytes.size() - at);
    ZUVI_RETURN_IF_ERROR(
        write_(FrameType::kRelayData,
               std::string_view(reinterpret_cast<const char*>(bytes.data() + at), n)));
  }
  return {};
}

base::Status RelayLink::SendClipAck(std::string_view transfer_id, std::string_view status) {
  return WriteMsg(FrameType::kRelayClipAck,
                  RelayClipAckFrame{std::string(transfer_id), std::string(status)});
}

void RelayLink::Close() {
  std::lock_guard<std::mutex> lock(mu_);
  closed_ = true;
  cv_.notify_all();
}

// ---- receiving ----

// Other relay frames may come between a chunk's header and its data; another chunk may not.
base::Status RelayLink::OnFrame(const Frame& f) {
  switch (f.type) {
    case FrameType::kRelayProfile:
      return OnProfile(f);
    case FrameType::kRelayOffer:
      return OnOffer(f);
    case FrameType::kRelayOfferAnswer:
      return OnOfferAnswer(f);
    case FrameType::kRelayChunk:
      return OnChunk(f);
    case FrameType::kRelayData:
      return OnData(f);
    case FrameType::kRelayChunkAck:
      return OnChunkAck(f);
    case FrameType::kRelayClipAck:
      return OnClipAck(f);
    default:
      return base::Err(RelayProtocol("not a relay frame"));
  }
}

// What the engine refuses costs the session nothing: the engines decide, the link carries.
base::Status RelayLink::OnProfile(const Frame& f) {
  ZUVI_ASSIGN_OR_RETURN(RelayProfileFrame msg, Parse<RelayProfileFrame>(f, "relay profile"));
  rpc::RelayProfileMsg out{peer_id_, std::move(msg.profile), msg.fleet};
  if (!rpc::Validate(out)) return {};
  (void)HostCall(host_->context(), *host_, rpc::kMethodRelayProfile, 0, out, nullptr,
                 kRelayHostCallMs);
  return {};
}

base::Status RelayLink::OnOffer(const Frame& f) {
  ZUVI_ASSIGN_OR_RETURN(RelayOfferFrame msg, Parse<RelayOfferFrame>(f, "relay offer"));
  RelayOfferAnswerFrame answer;
  answer.id = msg.id;
  rpc::RelayOfferMsg out{peer_id_, connection_id_, std::move(msg.offer)};
  if (!rpc::Validate(out)) {
    answer.code = std::string(rpc::kCodeInvalidArgument);
  } else {
    rpc::RelayHandoffAck ack;
    base::Status st = HostCall(host_->context(), *host_, rpc::kMethodRelayOffered, 0, out, &ack,
                               kRelayHostCallMs);
    if (st) {
      answer.ack = std::move(ack);
    } else {
      const std::string_view code = rpc::CodeOf(st.error());
      answer.code = std::string(code.empty() ? rpc::kCodeUnavailable : code);
    }
  }
  return WriteMsg(FrameType::kRelayOfferAnswer, answer);
}

base::Status RelayLink::OnOfferAnswer(const Frame& f) {
  ZUVI_ASSIGN_OR_RETURN(RelayOfferAnswerFrame msg,
                        Parse<RelayOfferAnswerFrame>(f, "relay offer answer"));
  if (msg.ack.has_value() == !msg.code.empty()) {
    return base::Err(RelayProtocol("malformed relay offer answer"));
  }
  std::lock_guard<std::mutex> lock(mu_);
  auto it = answers_.find(msg.id);
  if (it == answers_.end() || it->second) return {};  // given up on, or answered twice
  it->second = std::move(msg);
  cv_.notify_all();
  return {};
}

base::Status RelayLink::OnChunk(const Frame& f) {
  if (in_chunk_) return base::Err(RelayProtocol("a relay chunk began inside another"));
  ZUVI_ASSIGN_OR_RETURN(RelayChunkFrame h, Parse<RelayChunkFrame>(f, "relay chunk"));
  if (h.size <= 0 || static_cast<uint64_t>(h.size) > rpc::kMaxRelayChunkBytes ||
      h.transfer_id.empty() || h.transfer_id.size() > 128 || h.index < 0) {
    return base::Err(RelayProtocol("malformed relay chunk"));
  }
  in_chunk_.emplace();
  in_chunk_->header = std::move(h);
  in_chunk_->began = std::chrono::steady_clock::now();
  in_chunk_->bytes.reserve(static_cast<size_t>(in_chunk_->header.size));
  return {};
}

base::Status RelayLink::OnData(const Frame& f) {
  if (!in_chunk_) return base::Err(RelayProtocol("relay data outside a chunk"));
  const size_t want = static_cast<size_t>(in_chunk_->header.size);
  if (in_chunk_->bytes.size() + f.payload.size() > want) {
    return base::Err(RelayProtocol("relay chunk longer than announced"));
  }
  in_chunk_->bytes += f.payload;
  if (in_chunk_->bytes.size() < want) return {};
  return DeliverChunk();
}

base::Status RelayLink::DeliverChunk() {
  InChunk chunk = std::move(*in_chunk_);
  in_chunk_.reset();
  const RelayChunkFrame& h = chunk.header;
  const int64_t duration_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                  std::chrono::steady_clock::now() - chunk.began)
                                  .count();
  rpc::RelayChunkAck ack = Rejected(h);
  rpc::SendStream stream;
  std::thread writer;
  rpc::CallOptions o;
  o.method = std::string(rpc::kMethodRelayChunkReceived);
  o.timeout_ms = kRelayHostCallMs;
  o.build = [&](uint64_t id) -> base::Result<base::json::Raw> {
    base::Result<rpc::SendStream> s = host_->NewSend(
        host_->context(), id, std::string(rpc::kPurposeRelayChunk), chunk.bytes.size());
    if (!s) return base::Err(std::move(s).error());
    stream = std::move(*s);
    rpc::RelayChunkMsg msg{peer_id_, connection_id_, h.transfer_id,
                           h.index,  stream.desc(),  duration_ns};
    ZUVI_RETURN_IF_ERROR(rpc::Validate(msg));
    ZUVI_ASSIGN_OR_RETURN(std::string text, rpc::Encode(msg));
    return base::json::Raw{std::move(text)};
  };
  o.sent = [&](uint64_t) {
    writer = std::thread([&] {
      if (stream.Write(base::AsBytes(chunk.bytes)).second) (void)stream.Close();
    });
  };
  rpc::RelayChunkAck answered;
  rpc::CallResult r = host_->Call(host_->context(), &answered, std::move(o));
  if (r.id != 0) host_->ReleaseRoot(r.id);
  if (writer.joinable()) writer.join();
  if (r.status && rpc::Validate(answered)) ack = std::move(answered);
  return WriteMsg(FrameType::kRelayChunkAck, ack);
}

base::Status RelayLink::OnChunkAck(const Frame& f) {
  ZUVI_ASSIGN_OR_RETURN(rpc::RelayChunkAck ack, Parse<rpc::RelayChunkAck>(f, "relay chunk ack"));
  rpc::RelayChunkAckMsg out{peer_id_, connection_id_, std::move(ack)};
  if (!rpc::Validate(out)) return {};
  (void)HostCall(host_->context(), *host_, rpc::kMethodRelayChunkAck, 0, out, nullptr,
                 kRelayHostCallMs);
  return {};
}

base::Status RelayLink::OnClipAck(const Frame& f) {
  ZUVI_ASSIGN_OR_RETURN(RelayClipAckFrame msg, Parse<RelayClipAckFrame>(f, "relay clip ack"));
  rpc::RelayClipAckMsg out{peer_id_, connection_id_, std::move(msg.transfer_id),
                           std::move(msg.status)};
  if (!rpc::Validate(out)) return {};
  (void)HostCall(host_->context(), *host_, rpc::kMethodRelayClipAck, 0, out, nullptr,
                 kRelayHostCallMs);
  return {};
}

}  // namespace zuvi::p2p
