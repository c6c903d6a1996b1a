// What a create's body may hold, and how it is read. Each kind of create has a longest valid body,
// derived from the longest envelope the format allows (every field at its longest, as senders
// encode it): a presigned create is that envelope with up to 4,096 chunk hashes (about 190 KB),
// a single-frame create one chunk's envelope, its 4-byte length and the chunk. A body past it is
// refused before anything of it is parsed, and the envelope is parsed within the values such an
// envelope holds (14 plus one per chunk hash).
//
// Memory: a create holds its body (at most MaxCreateBodyBytes) and, while its envelope is parsed,
// at most 4,110 JSON values whose texts are no longer than the body: under 2 MB for the largest
// presigned create, whatever the body claims.
//
// Thread safety: plain functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "internal/httprouter/router.h"
#include "internal/relaycrypto/envelope.h"
#include "internal/relayserver/relay_settings.h"

namespace zuvi::relay {

enum class CreateKind {
  kPresigned,  // application/json: the envelope
  kInline,     // the single frame, its chunk at most the inline cap
  kDirect,     // the single frame, its chunk at most the direct cap
  kUnknown,    // any other media type: refused, its body unread
};

// From the request's Content-Type.
CreateKind CreateKindOf(const httpd::Request& req);

// The longest JSON text of a valid envelope of chunks chunk hashes.
size_t MaxEnvelopeJsonBytes(int64_t chunks);

// The longest body a valid create of kind can have (an unknown kind's: a presigned one's).
size_t MaxCreateBodyBytes(CreateKind kind, const Settings& settings);

// The answer to a create whose body is longer than MaxCreateBodyBytes, refused unread.
httpd::Response CreateBodyTooLarge();

struct CreateBody {
  relaycrypto::Envelope envelope;
  std::string chunk;  // the single frame's chunk; empty for a presigned create
};

// The envelope (and chunk) of a create of kind, or the refusal: 413 for a body past its longest
// or a chunk past its cap, 400 for one that does not decode, 415 for an unknown kind.
std::variant<CreateBody, httpd::Response> ReadCreateBody(CreateKind kind, std::string_view body,
                                                         const Settings& settings);

}  // namespace zuvi::relay
