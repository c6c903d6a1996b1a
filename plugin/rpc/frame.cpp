#include "plugin/rpc/frame.h"

#include <array>
#include <bit>
#include <cstring>

namespace zuvi::plugin::rpc {
namespace {

constexpr std::array<uint8_t, 4> kMagic{'Z', 'A', 'R', 'P'};
constexpr uint16_t kVersion = 1;

// Big-endian fields, each loaded or stored as one word.
template <typename U>
U LoadBig(const uint8_t* p) {
  U v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::little) v = std::byteswap(v);
  return v;
}
template <typename U>
void StoreBig(uint8_t* p, U v) {
  if constexpr (std::endian::native == std::endian::little) v = std::byteswap(v);
  std::memcpy(p, &v, sizeof v);
}
uint64_t Load64(const uint8_t* p) { return LoadBig<uint64_t>(p); }
uint32_t Load32(const uint8_t* p) { return LoadBig<uint32_t>(p); }
void Store64(uint8_t* p, uint64_t v) { StoreBig(p, v); }
void Store32(uint8_t* p, uint32_t v) { StoreBig(p, v); }

// Reads buf completely. eof_before_first decides how an end before any byte is reported.
base::Status ReadExact(base::Reader& r, std::span<uint8_t> buf, bool eof_before_first) {
  size_t got = 0;
  while (got < buf.size()) {
    base::Result<size_t> n = r.Read(buf.subspan(got));
    if (!n) {
      if (n.error().Is(base::kErrEOF)) {
        if (got == 0 && eof_before_first) return base::Err(base::kErrEOF);
        return base::Err(base::kErrUnexpectedEOF);
      }
      return base::Err(std::move(n).error());
    }
    got += *n;
  }
  return {};
}

}  // namespace

base::Error ProtoErr(std::string_view detail) {
  return base::Error(kErrProtocol, std::string(kErrProtocol.text()) + ": " + std::string(detail));
}

base::Status ValidateLimits(const Limits& l) {
  const Limits& lo = kLowestLimits;
  const Limits& hi = kDefaultLimits;
  auto in = [](int64_t v, int64_t a, int64_t b) { return v >= a && v <= b; };
  if (!in(l.control_bytes, lo.control_bytes, hi.control_bytes) ||
      !in(l.data_bytes, lo.data_bytes, hi.data_bytes) ||
      !in(l.stream_window_bytes, lo.stream_window_bytes, hi.stream_window_bytes) ||
      !in(l.max_streams, lo.max_streams, hi.max_streams) ||
      !in(l.max_requests, lo.max_requests, hi.max_requests)) {
    return base::Err(ProtoErr("limits out of range"));
  }
  return {};
}

uint64_t MaxPayload(FrameType type, const Limits& limits) {
  switch (type) {
    case FrameType::kRequest:
    case FrameType::kResponse:
    case FrameType::kWindow:
    case FrameType::kEnd:
      return static_cast<uint64_t>(limits.control_bytes);
    case FrameType::kCancel:
      return 0;
    case FrameType::kData:
      return static_cast<uint64_t>(limits.data_bytes);
    case FrameType::kHello:
    case FrameType::kHelloAck:
      return std::min<uint64_t>(static_cast<uint64_t>(limits.control_bytes), kMaxHandshakePayload);
  }
  return 0;
}

base::Status CheckIDs(FrameType type, uint64_t request_id, uint64_t stream_id, size_t payload_len) {
  switch (type) {
    case FrameType::kRequest:
      if (request_id == 0 || stream_id != 0) return base::Err(ProtoErr("bad request ids"));
      return {};
    case FrameType::kResponse:
      if (request_id == 0 || stream_id != 0) return base::Err(ProtoErr("bad response ids"));
      return {};
    case FrameType::kCancel:
      if (request_id == 0 || stream_id != 0 || payload_len != 0) {
        return base::Err(ProtoErr("bad cancel frame"));
      }
      return {};
    case FrameType::kData:
    case FrameType::kWindow:
    case FrameType::kEnd:
      if (request_id == 0 || stream_id == 0) return base::Err(ProtoErr("bad stream ids"));
      if (type == FrameType::kData && payload_len == 0) {
        return base::Err(ProtoErr("empty data frame"));
      }
      return {};
    case FrameType::kHello:
    case FrameType::kHelloAck:
      if (request_id != 0 || stream_id != 0) return base::Err(ProtoErr("bad handshake ids"));
      return {};
  }
  return base::Err(ProtoErr("unknown frame type"));
}

base::Result<FrameHeader> ParseHeader(std::span<const uint8_t, kHeaderSize> h,
                                      const Limits& limits) {
  if (std::memcmp(h.data(), kMagic.data(), kMagic.size()) != 0) {
    return base::Err(ProtoErr("bad magic"));
  }
  if (((uint16_t{h[4]} << 8) | h[5]) != kVersion) return base::Err(ProtoErr("unsupported version"));
  if (h[7] != 0) return base::Err(ProtoErr("nonzero flags"));
  if (Load32(&h[28]) != 0) return base::Err(ProtoErr("nonzero reserved bits"));
  const uint8_t type = h[6];
  if (type == 0 || type > 8) return base::Err(ProtoErr("unknown frame type"));
  FrameHeader fh;
  fh.type = static_cast<FrameType>(type);
  fh.payload_len = Load32(&h[24]);
  if (fh.payload_len > MaxPayload(fh.type, limits)) return base::Err(ProtoErr("payload too large"));
  fh.request_id = Load64(&h[8]);
  fh.stream_id = Load64(&h[16]);
  ZUVI_RETURN_IF_ERROR(CheckIDs(fh.type, fh.request_id, fh.stream_id, fh.payload_len));
  return fh;
}

base::Result<Frame> ReadFrame(base::Reader& r, const Limits& limits) {
  std::array<uint8_t, kHeaderSize> h{};
  ZUVI_RETURN_IF_ERROR(ReadExact(r, h, /*eof_before_first=*/true));
  ZUVI_ASSIGN_OR_RETURN(FrameHeader fh, ParseHeader(h, limits));
  Frame f;
  f.type = fh.type;
  f.request_id = fh.request_id;
  f.stream_id = fh.stream_id;
  if (fh.payload_len != 0) {
    f.payload.resize(fh.payload_len);
    ZUVI_RETURN_IF_ERROR(ReadExact(r, f.payload, /*eof_before_first=*/false));
  }
  return f;
}

namespace {

void PutHeader(uint8_t* h, FrameType type, uint64_t request_id, uint64_t stream_id,
               size_t payload_len) {
  std::memcpy(h, kMagic.data(), kMagic.size());
  h[4] = 0;
  h[5] = kVersion;
  h[6] = static_cast<uint8_t>(type);
  h[7] = 0;
  Store64(&h[8], request_id);
  Store64(&h[16], stream_id);
  Store32(&h[24], static_cast<uint32_t>(payload_len));
  Store32(&h[28], 0);
}

}  // namespace

base::Status WriteFrame(base::Writer& w, FrameType type, uint64_t request_id, uint64_t stream_id,
                        std::span<const uint8_t> payload) {
  std::vector<uint8_t> buf(kHeaderSize + payload.size());
  PutHeader(buf.data(), type, request_id, stream_id, payload.size());
  if (!payload.empty()) std::memcpy(buf.data() + kHeaderSize, payload.data(), payload.size());
  return w.Write(buf);
}

std::string FrameRoom(size_t payload_capacity) {
  std::string frame;
  ResetFrameRoom(frame, payload_capacity);
  return frame;
}

void ResetFrameRoom(std::string& frame, size_t payload_capacity) {
  frame.clear();
  frame.reserve(kHeaderSize + payload_capacity);
  frame.resize(kHeaderSize);
}

base::Status WriteBuiltFrame(base::Writer& w, FrameType type, uint64_t request_id,
                             uint64_t stream_id, std::string& frame) {
  auto* at = reinterpret_cast<uint8_t*>(frame.data());
  PutHeader(at, type, request_id, stream_id, frame.size() - kHeaderSize);
  return w.Write(std::span<const uint8_t>(at, frame.size()));
}

}  // namespace zuvi::plugin::rpc
