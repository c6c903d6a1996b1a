// The admin socket's protocol: one JSON object per line each way. {"op":"ping"};
// {"op":"add_key","key":K,"expires_ms":N} admits an access key (kept by its hash);
// {"op":"revoke_key","key":K} or {"op":"revoke_key","key_hash":HEX} refuses it from the next
// request on. Every answer has "ok", and "error" when it is false.
//
// Thread safety: as the store's; any thread.
#pragma once

#include <string>
#include <string_view>

#include "base/context.h"
#include "internal/relayserver/relay_core.h"

namespace zuvi::relay {

// The answer line (without its line break) to one request line.
std::string AnswerAdmin(RelayCore& core, const base::Context& ctx, std::string_view line);

}  // namespace zuvi::relay
