// Decoding of the two payloads every call carries, REQUEST and RESPONSE, without a document for
// the envelope: the common shape (known keys spelt exactly, once each, plain strings) is read
// straight from the text, and only params or result are parsed as values. Any other payload goes
// to the strict Decode, so the records and errors are always exactly Decode's.
//
// Thread safety: stateless functions, callable from any thread.
#pragma once

#include <cstdint>
#include <span>

#include "base/error.h"
#include "plugin/rpc/conn_internal.h"

namespace zuvi::plugin::rpc {

base::Status DecodeRequest(std::span<const uint8_t> payload, RequestIn& out);
base::Status DecodeResponse(std::span<const uint8_t> payload, ResponseIn& out);

}  // namespace zuvi::plugin::rpc
