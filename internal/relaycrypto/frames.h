// The byte frames of a relay transfer: the single frame that carries an envelope and one sealed
// chunk in one upload body, and the plaintext header frame that opens every transfer's plaintext.
//
// Thread safety: pure functions; a reader passed in belongs to the caller.
#pragma once

#include <cstdint>
#include <span>

#include "base/error.h"
#include "base/io.h"
#include "internal/relaycrypto/envelope.h"
#include "internal/relaycrypto/errors.h"
#include "internal/wire/wire.h"

namespace zuvi::relaycrypto {

inline constexpr size_t kMaxFrameEnvelopeBytes = 262144;
inline constexpr size_t kMaxPlaintextHeaderBytes = 1048576;

// 4-byte length, the envelope's JSON (1 to 262144 bytes, else kErrInvalidEnvelope), the chunk.
base::Result<Bytes> EncodeSingleFrame(std::span<const uint8_t> chunk, const Envelope& env);

struct SingleFrame {
  Envelope envelope;
  std::span<const uint8_t> chunk;  // a view into the frame given to DecodeSingleFrame
};
// The relay's reading of a single frame: kErrInvalidEnvelope when the length is out of range or
// beyond the frame, or the envelope JSON does not decode (within options, as DecodeEnvelope).
base::Result<SingleFrame> DecodeSingleFrame(
    std::span<const uint8_t> frame, const base::json::ReadOptions& options = base::json::kLenient);

// 4-byte length then the clip header JSON; the clip must Validate and encode to 1 to 1048576
// bytes, else kErrInvalidInput.
base::Result<Bytes> EncodePlaintextHeader(const wire::Clip& clip);

// Reads exactly one header frame and nothing beyond it. Stream errors are returned unchanged
// (kErrEOF before any byte, kErrUnexpectedEOF part way); a length out of range, undecodable JSON,
// a type other than "clip" or a header that fails Validate give kErrInvalidEnvelope.
base::Result<wire::Clip> ReadPlaintextHeader(base::Reader& r);

}  // namespace zuvi::relaycrypto
