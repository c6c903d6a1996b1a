#include "plugin/rpc/handshake.h"

#include <algorithm>
#include <thread>

#include <fmt/format.h>

#include "base/random.h"
#include "base/sync.h"

namespace zuvi::plugin::rpc {
namespace {

bool ConstantTimeEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return diff == 0;
}

bool WithinOffer(const Limits& l, const Limits& offer) {
  return l.control_bytes <= offer.control_bytes && l.data_bytes <= offer.data_bytes &&
         l.stream_window_bytes <= offer.stream_window_bytes && l.max_streams <= offer.max_streams &&
         l.max_requests <= offer.max_requests;
}

// A handshake payload the peer would refuse for its size is refused here, before sending.
base::Status CheckHandshakeSize(std::string_view what, size_t size, const Limits& limits) {
  const uint64_t max = MaxPayload(FrameType::kHello, limits);
  if (size > max) {
    return base::Err(base::Wrap(
        MakeError(kCodeLimitExceeded),
        fmt::format("rpc: {} payload of {} bytes exceeds the handshake limit of {} bytes", what,
                    size, max)));
  }
  return {};
}

base::Result<Limits> Exchange(ByteStream& stream, const Limits& offer, const plugin::Spec& expected,
                              const std::string& nonce) {
  Hello hello{kProtocolVersion, nonce, expected, offer};
  ZUVI_ASSIGN_OR_RETURN(std::string payload, Encode(hello));
  ZUVI_RETURN_IF_ERROR(CheckHandshakeSize("HELLO", payload.size(), offer));
  ZUVI_RETURN_IF_ERROR(WriteFrame(stream, FrameType::kHello, 0, 0, payload));
  ZUVI_ASSIGN_OR_RETURN(Frame f, ReadFrame(stream, offer));
  if (f.type != FrameType::kHelloAck) return base::Err(ProtoErr("expected HELLO_ACK"));
  HelloAck ack;
  ZUVI_RETURN_IF_ERROR(Decode(f.payload, ack));
  if (ack.protocol != kProtocolVersion) return base::Err(MakeError(kCodeProtocolMismatch));
  if (!ConstantTimeEqual(ack.nonce, nonce)) return base::Err(ProtoErr("nonce mismatch"));
  if (!plugin::SpecEqual(ack.spec, expected)) return base::Err(MakeError(kCodeIdentityMismatch));
  if (!ValidateLimits(ack.limits) || !WithinOffer(ack.limits, offer)) {
    return base::Err(ProtoErr("limits not acceptable"));
  }
  return ack.limits;
}

}  // namespace

base::Result<Limits> HostHandshake(const base::Context& ctx, std::shared_ptr<ByteStream> stream,
                                   const Limits& offer, const plugin::Spec& expected,
                                   int64_t timeout_ms) {
  ZUVI_RETURN_IF_ERROR(ValidateLimits(offer));
  const std::string nonce = base::RandomHex(32);
  if (timeout_ms <= 0) timeout_ms = kDefaultHandshakeTimeoutMs;
  auto [hctx, cancel] = base::WithTimeout(ctx, timeout_ms);
  // The exchange blocks on the stream; it reports through a channel the caller may have left.
  auto report = std::make_shared<base::Chan<base::Result<Limits>>>(1);
  std::thread([stream, offer, expected, nonce, report] {
    base::Result<Limits> r = Exchange(*stream, offer, expected, nonce);
    (void)report->TrySend(r);
  }).detach();
  base::Result<base::Result<Limits>> got = report->Receive(hctx);
  cancel();
  if (!got) return base::Err(ToError(got.error()));
  return std::move(*got);
}

base::Result<Limits> PluginHandshake(ByteStream& stream, const plugin::Spec& spec,
                                     const Limits& wanted) {
  // Before anything is agreed, the HELLO is read under the highest limits (which still cap a
  // handshake payload at 16384 bytes).
  ZUVI_ASSIGN_OR_RETURN(Frame f, ReadFrame(stream, kDefaultLimits));
  if (f.type != FrameType::kHello) return base::Err(ProtoErr("expected HELLO"));
  Hello hello;
  ZUVI_RETURN_IF_ERROR(Decode(f.payload, hello));
  if (hello.protocol != kProtocolVersion) return base::Err(MakeError(kCodeProtocolMismatch));
  ZUVI_RETURN_IF_ERROR(ValidateLimits(hello.limits));
  const Limits& o = hello.limits;
  Limits chosen{
      std::min(o.control_bytes, wanted.control_bytes), std::min(o.data_bytes, wanted.data_bytes),
      std::min(o.stream_window_bytes, wanted.stream_window_bytes),
      std::min(o.max_streams, wanted.max_streams), std::min(o.max_requests, wanted.max_requests)};
  if (!ValidateLimits(chosen)) return base::Err(ProtoErr("limits not acceptable"));
  HelloAck ack{kProtocolVersion, hello.nonce, spec, chosen};
  ZUVI_ASSIGN_OR_RETURN(std::string payload, Encode(ack));
  ZUVI_RETURN_IF_ERROR(CheckHandshakeSize("HELLO_ACK", payload.size(), o));
  ZUVI_RETURN_IF_ERROR(WriteFrame(stream, FrameType::kHelloAck, 0, 0, payload));
  return chosen;
}

Duplex::Duplex(base::Reader& reader, base::Writer& writer,
               std::vector<std::function<base::Status()>> closers)
    : reader_(reader), writer_(writer), closers_(std::move(closers)) {}

base::Status Duplex::Close() {
  std::optional<base::Error> first;
  for (auto& c : closers_) {
    base::Status st = c();
    if (!st && !first) first = st.error();
  }
  if (first) return base::Err(*first);
  return {};
}

}  // namespace zuvi::plugin::rpc
