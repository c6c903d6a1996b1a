#include "internal/relaycrypto/frames.h"

namespace zuvi::relaycrypto {
namespace {

uint32_t ReadU32(std::span<const uint8_t> b) {
  return (static_cast<uint32_t>(b[0]) << 24) | (static_cast<uint32_t>(b[1]) << 16) |
         (static_cast<uint32_t>(b[2]) << 8) | static_cast<uint32_t>(b[3]);
}

}  // namespace

base::Result<Bytes> EncodeSingleFrame(std::span<const uint8_t> chunk, const Envelope& env) {
  const std::string json = EncodeEnvelope(env);
  if (json.empty() || json.size() > kMaxFrameEnvelopeBytes) return base::Err(kErrInvalidEnvelope);
  Bytes out;
  out.reserve(4 + json.size() + chunk.size());
  AppendU32(out, static_cast<uint32_t>(json.size()));
  AppendText(out, json);
  AppendBytes(out, chunk);
  return out;
}

base::Result<SingleFrame> DecodeSingleFrame(std::span<const uint8_t> frame,
                                            const base::json::ReadOptions& options) {
  if (frame.size() < 4) return base::Err(kErrInvalidEnvelope);
  const uint32_t len = ReadU32(frame);
  if (len == 0 || len > kMaxFrameEnvelopeBytes || len > frame.size() - 4) {
    return base::Err(kErrInvalidEnvelope);
  }
  ZUVI_ASSIGN_OR_RETURN(Envelope env, DecodeEnvelope(base::AsText(frame.subspan(4, len)), options));
  return SingleFrame{std::move(env), frame.subspan(4 + len)};
}

base::Result<Bytes> EncodePlaintextHeader(const wire::Clip& clip) {
  if (!clip.Validate()) return base::Err(kErrInvalidInput);
  const std::string json = wire::Encode(clip);
  if (json.empty() || json.size() > kMaxPlaintextHeaderBytes) return base::Err(kErrInvalidInput);
  Bytes out;
  out.reserve(4 + json.size());
  AppendU32(out, static_cast<uint32_t>(json.size()));
  AppendText(out, json);
  return out;
}

base::Result<wire::Clip> ReadPlaintextHeader(base::Reader& r) {
  uint8_t len_bytes[4];
  ZUVI_RETURN_IF_ERROR(base::ReadFull(r, len_bytes));
  const uint32_t len = ReadU32(len_bytes);
  if (len == 0 || len > kMaxPlaintextHeaderBytes) return base::Err(kErrInvalidEnvelope);
  std::string json(len, '\0');
  ZUVI_RETURN_IF_ERROR(
      base::ReadFull(r, std::span<uint8_t>(reinterpret_cast<uint8_t*>(json.data()), json.size())));
  auto clip = wire::Decode(json);
  if (!clip || clip->t != "clip" || !clip->Validate()) return base::Err(kErrInvalidEnvelope);
  return std::move(*clip);
}

}  // namespace zuvi::relaycrypto
