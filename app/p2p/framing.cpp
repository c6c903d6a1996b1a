#include "app/p2p/framing.h"

namespace zuvi::p2p {
namespace {

bool KnownType(uint8_t t) {
  return t >= static_cast<uint8_t>(FrameType::kHello) &&
         t <= static_cast<uint8_t>(FrameType::kDeviceInfo);
}

// Fills buf; *got tells how much arrived before an error or the end.
base::Status Fill(base::Reader& in, std::span<uint8_t> buf, size_t* got) {
  *got = 0;
  while (*got < buf.size()) {
    base::Result<size_t> n = in.Read(buf.subspan(*got));
    if (!n) return base::Err(n.error());
    if (*n == 0) return base::Err(base::kErrEOF);
    *got += *n;
  }
  return {};
}

}  // namespace

base::Result<std::string> EncodeFrame(FrameType type, std::string_view payload) {
  if (payload.size() > kMaxPayload) return base::Err(kErrProtocol, "p2p: frame too large");
  std::string out;
  out.reserve(kHeaderSize + payload.size());
  out.push_back(static_cast<char>(type));
  const uint32_t n = static_cast<uint32_t>(payload.size());
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<char>((n >> shift) & 0xff));
  out.append(payload);
  return out;
}

base::Result<Frame> ReadFrame(base::Reader& in) {
  uint8_t header[kHeaderSize];
  size_t got = 0;
  base::Status st = Fill(in, header, &got);
  if (!st) {
    if (st.error().Is(base::kErrEOF) && got > 0) {
      return base::Err(kErrProtocol, "p2p: stream ended inside a frame header");
    }
    return base::Err(st.error());
  }
  if (!KnownType(header[0])) return base::Err(kErrProtocol, "p2p: unknown frame type");
  const uint32_t n = (uint32_t{header[1]} << 24) | (uint32_t{header[2]} << 16) |
                     (uint32_t{header[3]} << 8) | uint32_t{header[4]};
  if (n > kMaxPayload) return base::Err(kErrProtocol, "p2p: frame too large");
  Frame f;
  f.type = static_cast<FrameType>(header[0]);
  f.payload.resize(n);
  st = Fill(in, std::span<uint8_t>(reinterpret_cast<uint8_t*>(f.payload.data()), n), &got);
  if (!st) {
    if (st.error().Is(base::kErrEOF)) {
      return base::Err(kErrProtocol, "p2p: stream ended inside a frame");
    }
    return base::Err(st.error());
  }
  return f;
}

}  // namespace zuvi::p2p
