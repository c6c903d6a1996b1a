// The two payloads every call carries, REQUEST and RESPONSE, without a document for the envelope.
// Decoding reads the common shape (known keys spelt exactly, once each, plain strings) straight
// from the text, and parses only params or result as values (an object of plain strings, true,
// false and null is read straight from the text too); any other payload goes to the strict
// Decode, so the records and errors are always exactly Decode's. Encoding appends the text that
// Encode writes, byte for byte, without walking the records' field lists.
//
// Thread safety: stateless functions, callable from any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "base/error.h"
#include "plugin/rpc/conn_internal.h"

namespace zuvi::plugin::rpc {

// Append the payload Encode(req) or Encode(resp) gives to out (AppendResponse fails as Encode).
void AppendRequest(std::string& out, const RequestOut& req);
base::Status AppendResponse(std::string& out, const ResponseOut& resp);

// Decode into out whatever it held before, reusing its room (a value's parsed in its place).
base::Status DecodeRequest(std::span<const uint8_t> payload, RequestIn& out);
base::Status DecodeResponse(std::span<const uint8_t> payload, ResponseIn& out);

}  // namespace zuvi::plugin::rpc
