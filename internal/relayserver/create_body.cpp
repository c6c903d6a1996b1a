#include "internal/relayserver/create_body.h"

#include <cstdint>
#include <vector>

#include "base/io.h"
#include "base/json.h"
#include "base/text.h"
#include "internal/identity/identity.h"
#include "internal/relaycrypto/frames.h"
#include "internal/relaycrypto/primitives.h"
#include "internal/relayserver/answers.h"

namespace zuvi::relay {
namespace {

constexpr std::string_view kInlineType = "application/vnd.zuvi.relay-inline-v1";
constexpr std::string_view kDirectType = "application/vnd.zuvi.relay-direct-v1";

// The longest envelope of chunks chunk hashes the format allows: every text at its longest
// (a transfer ID of 64 characters, device IDs, the relay base64 of its keys, signature and
// hashes), every number with the most digits it can have (no valid time needs more than an
// int64_t's 19).
relaycrypto::Envelope LargestEnvelope(int64_t chunks) {
  const auto b64 = [](size_t bytes) {
    return std::string(relaycrypto::EncodeRelayBase64(std::vector<uint8_t>(bytes)).size(), 'A');
  };
  relaycrypto::Envelope env;
  env.v = relaycrypto::kEnvelopeVersion;
  env.transfer_id = std::string(64, 'f');
  env.sender_id = identity::DeviceID(std::vector<uint8_t>(32));
  env.recipient_id = env.sender_id;
  env.created_ms = INT64_MAX;
  env.expires_ms = INT64_MAX;
  env.chunk_size = relaycrypto::kMaxMultiChunkBytes;
  env.total_chunks = chunks;
  env.total_ciphertext_bytes = chunks * (relaycrypto::kMaxMultiChunkBytes + 16);
  env.eph_pub = b64(32);
  env.wrapped_cek = b64(48);
  env.chunk_hashes.assign(static_cast<size_t>(chunks), b64(32));
  env.sig = b64(64);
  return env;
}

size_t CountValues(const base::json::Value& v) {
  size_t n = 1;
  for (const base::json::Value& item : v.items()) n += CountValues(item);
  for (const base::json::Value::Member& m : v.members()) n += CountValues(m.value);
  return n;
}

// What the parse of an envelope of at most chunks chunk hashes may take: the nesting and the
// values of the largest such envelope.
base::json::ReadOptions EnvelopeBudget(int64_t chunks) {
  const std::string largest = relaycrypto::EncodeEnvelope(LargestEnvelope(chunks));
  const auto parsed = base::json::Parse(largest);
  return base::json::ReadOptions{.max_depth = 2, .max_values = parsed ? CountValues(*parsed) : 1};
}

const base::json::ReadOptions& PresignedBudget() {
  static const base::json::ReadOptions budget = EnvelopeBudget(relaycrypto::kMaxChunks);
  return budget;
}
const base::json::ReadOptions& SingleFrameBudget() {
  static const base::json::ReadOptions budget = EnvelopeBudget(1);
  return budget;
}

}  // namespace

CreateKind CreateKindOf(const httpd::Request& req) {
  const std::string header = req.HeaderValue("Content-Type");
  const std::string type =
      base::AsciiLower(base::TrimSpace(std::string_view(header).substr(0, header.find(';'))));
  if (type == "application/json") return CreateKind::kPresigned;
  if (type == kInlineType) return CreateKind::kInline;
  if (type == kDirectType) return CreateKind::kDirect;
  return CreateKind::kUnknown;
}

size_t MaxEnvelopeJsonBytes(int64_t chunks) {
  return relaycrypto::EncodeEnvelope(LargestEnvelope(chunks)).size();
}

size_t MaxCreateBodyBytes(CreateKind kind, const Settings& settings) {
  static const size_t presigned = MaxEnvelopeJsonBytes(relaycrypto::kMaxChunks);
  static const size_t single = 4 + MaxEnvelopeJsonBytes(1);
  switch (kind) {
    case CreateKind::kInline:
      return single + static_cast<size_t>(std::max<int64_t>(settings.inline_max_bytes, 0));
    case CreateKind::kDirect:
      return single + static_cast<size_t>(std::max<int64_t>(settings.direct_max_bytes, 0));
    case CreateKind::kPresigned:
    case CreateKind::kUnknown:
      return presigned;
  }
  return presigned;
}

httpd::Response CreateBodyTooLarge() { return httpd::ErrorResponse(413, "request body too large"); }

std::variant<CreateBody, httpd::Response> ReadCreateBody(CreateKind kind, std::string_view body,
                                                         const Settings& settings) {
  if (body.size() > MaxCreateBodyBytes(kind, settings)) return CreateBodyTooLarge();
  CreateBody out;
  switch (kind) {
    case CreateKind::kUnknown:
      return ErrorAnswer(415, "unsupported_media_type");
    case CreateKind::kPresigned: {
      auto decoded = relaycrypto::DecodeEnvelope(body, PresignedBudget());
      if (!decoded) return ErrorAnswer(400, "invalid_json");
      out.envelope = std::move(*decoded);
      return out;
    }
    case CreateKind::kInline:
    case CreateKind::kDirect:
      break;
  }
  auto frame = relaycrypto::DecodeSingleFrame(base::AsBytes(body), SingleFrameBudget());
  if (!frame) return ErrorAnswer(400, "invalid_json");
  out.envelope = std::move(frame->envelope);
  out.chunk.assign(reinterpret_cast<const char*>(frame->chunk.data()), frame->chunk.size());
  const int64_t cap =
      kind == CreateKind::kInline ? settings.inline_max_bytes : settings.direct_max_bytes;
  if (static_cast<int64_t>(out.chunk.size()) > cap) return ErrorAnswer(413, "chunk_too_large");
  if (out.envelope.total_chunks != 1 ||
      static_cast<int64_t>(out.chunk.size()) != out.envelope.total_ciphertext_bytes) {
    return ErrorAnswer(400, "invalid_envelope");
  }
  return out;
}

}  // namespace zuvi::relay
