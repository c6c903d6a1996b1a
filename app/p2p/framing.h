// Length-framed messages between two peer-session endpoints: a type byte, a 4-byte big-endian
// payload length and the payload. Control messages carry JSON; content travels as raw data
// frames. A frame above kMaxPayload, an unknown type or a stream that ends inside a frame is a
// protocol error that ends only the connection it came on.
//
// Thread safety: plain functions; a reader or writer is used by one thread at a time.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/io.h"

namespace zuvi::p2p {

inline const base::ErrorKind kErrProtocol{"p2p: protocol violation"};

enum class FrameType : uint8_t {
  kHello = 1,     // {"wire_version", "name", "address", "hello"}
  kProof = 2,     // {"proof", "pair_proof"}
  kDecision = 3,  // {"decision"}
  kPing = 4,
  kPong = 5,
  kClip = 6,        // {"transfer", "clip"}: a clip header; its parts follow as data frames
  kClipAnswer = 7,  // {"transfer", "decision", "reason"}
  kData = 8,        // bytes of the current part of the clip being received
  kResult = 9,      // {"transfer", "outcome"}
  kAbort = 10,      // {"transfer"}: the sender gave up on the clip
  kLan = 11,        // a LAN-direct control message (JSON object), carried for the engine
  // Relay traffic carried between the engines (app/p2p/relay_wire.h):
  kRelayProfile = 12,      // {"profile", "fleet"}: the sender's relay profile for this device
  kRelayOffer = 13,        // {"id", "offer"}: a handoff offer, answered by kRelayOfferAnswer
  kRelayOfferAnswer = 14,  // {"id", "ack", "code"}
  kRelayChunk = 15,        // {"transfer_id", "index", "size"}: a sealed chunk; kRelayData follow
  kRelayData = 16,         // bytes of the sealed chunk being received
  kRelayChunkAck = 17,     // the receiver's acknowledgement of one chunk
  kRelayClipAck = 18,      // {"transfer_id", "status"}: the receiver's final word on a transfer
  // From wire version 2 (app/p2p/wire.h):
  kDeviceInfo = 19,  // {"kind", "os"}: the sender's own device, once at the start of a session
};

inline constexpr size_t kHeaderSize = 5;
inline constexpr size_t kMaxPayload = 256 * 1024;
inline constexpr size_t kDataChunk = 64 * 1024;

struct Frame {
  FrameType type = FrameType::kPing;
  std::string payload;
};

// The header and payload as one buffer, or kErrProtocol for a payload above kMaxPayload.
base::Result<std::string> EncodeFrame(FrameType type, std::string_view payload);

// Reads one whole frame. kErrEOF when the stream ends cleanly between frames; kErrProtocol for an
// unknown type, an oversized length or an end inside a frame; the reader's own errors unchanged.
base::Result<Frame> ReadFrame(base::Reader& in);

}  // namespace zuvi::p2p
