// The lowest layer of the plugin RPC protocol: the fixed 32-byte frame header, the checks every
// received frame passes, the connection limits and the protocol error they all report.
//
// Header (big-endian): "ZARP", version 1 (2 bytes), type (1), flags 0 (1), request ID (8), stream
// ID (8), payload length (4), reserved 0 (4); then exactly the payload.
//
// Thread safety: free functions without shared state; one reader and one writer may use a byte
// stream at the same time, but whole frames on one stream are serialised by the caller (Conn).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/io.h"

namespace zuvi::plugin::rpc {

// Every protocol violation wraps this kind; its message is "rpc: protocol error: <detail>".
inline const base::ErrorKind kErrProtocol{"rpc: protocol error"};

// A protocol error with a fixed detail text.
base::Error ProtoErr(std::string_view detail);

inline constexpr size_t kHeaderSize = 32;
inline constexpr uint32_t kMaxHandshakePayload = 16384;

enum class FrameType : uint8_t {
  kRequest = 1,
  kResponse = 2,
  kCancel = 3,
  kData = 4,
  kWindow = 5,
  kEnd = 6,
  kHello = 7,
  kHelloAck = 8,
};

struct Frame {
  FrameType type = FrameType::kRequest;
  uint64_t request_id = 0;
  uint64_t stream_id = 0;
  std::vector<uint8_t> payload;
};

// The connection limits agreed in the handshake; both sides use the same values.
struct Limits {
  int64_t control_bytes = 0;        // REQUEST, RESPONSE, WINDOW, END payloads
  int64_t data_bytes = 0;           // one DATA payload
  int64_t stream_window_bytes = 0;  // outstanding credit on one stream
  int64_t max_streams = 0;          // open streams, both directions together
  int64_t max_requests = 0;         // in-flight requests of one side

  friend bool operator==(const Limits&, const Limits&) = default;
};

// The offer of every host and, field by field, the highest accepted value.
inline constexpr Limits kDefaultLimits{1048576, 65536, 1048576, 32, 128};
inline constexpr Limits kLowestLimits{4096, 1024, 65536, 1, 4};

// "limits out of range" unless every field lies within its bounds.
base::Status ValidateLimits(const Limits& limits);

// The largest payload a receiver accepts for the type under limits.
uint64_t MaxPayload(FrameType type, const Limits& limits);

// The ID rules of the type for a frame with the given payload length.
base::Status CheckIDs(FrameType type, uint64_t request_id, uint64_t stream_id, size_t payload_len);

// A frame header that passed every check, with the length of the payload that follows it.
struct FrameHeader {
  FrameType type = FrameType::kRequest;
  uint64_t request_id = 0;
  uint64_t stream_id = 0;
  uint32_t payload_len = 0;
};

// Checks a received header: magic, version, flags, reserved bits, type, the payload limit of the
// type and its ID rules, in that order.
base::Result<FrameHeader> ParseHeader(std::span<const uint8_t, kHeaderSize> h,
                                      const Limits& limits);

// Reads exactly one frame and checks it. End of input before the first byte is base::kErrEOF;
// inside the header or payload base::kErrUnexpectedEOF; other stream errors pass unchanged. The
// payload buffer is allocated only after every header check passed.
base::Result<Frame> ReadFrame(base::Reader& r, const Limits& limits);

// Writes one frame with a single Write call. Checks no limit: callers keep within the peer's.
base::Status WriteFrame(base::Writer& w, FrameType type, uint64_t request_id, uint64_t stream_id,
                        std::span<const uint8_t> payload);
inline base::Status WriteFrame(base::Writer& w, FrameType type, uint64_t request_id,
                               uint64_t stream_id, std::string_view payload) {
  return WriteFrame(w, type, request_id, stream_id, base::AsBytes(payload));
}

// A frame built in place, for a payload encoded straight after room for its header: the payload
// is appended to FrameRoom's text, and WriteBuiltFrame fills the header in and writes the whole
// frame with a single Write, without copying it. Checks no limit, as WriteFrame.
//
//   std::string frame = FrameRoom(payload_text.size());
//   frame.append(payload_text);
//   ZUVI_RETURN_IF_ERROR(WriteBuiltFrame(w, FrameType::kResponse, id, 0, frame));
//
// payload_capacity is room reserved for the payload, so that appending that much allocates no more.
std::string FrameRoom(size_t payload_capacity = 0);
// Makes frame FrameRoom's text again, with the same room for the payload, keeping what room frame
// already has: a frame built in the same string each time allocates once.
void ResetFrameRoom(std::string& frame, size_t payload_capacity);
// REQUIRES: frame begins with FrameRoom's kHeaderSize bytes.
base::Status WriteBuiltFrame(base::Writer& w, FrameType type, uint64_t request_id,
                             uint64_t stream_id, std::string& frame);

}  // namespace zuvi::plugin::rpc
