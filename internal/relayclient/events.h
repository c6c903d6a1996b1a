// The mailbox event stream: a WebSocket on the relay's events route, signed as an owner request,
// kept alive by "ping"/"pong" heartbeats, resumable from the last event seen.
//
// Thread safety: each subscription runs on the caller's thread plus a heartbeat thread and a
// stop-watcher thread, all finished before the call returns.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "internal/relayclient/types.h"
#include "internal/relaycrypto/envelope.h"

namespace zuvi::relayclient {

inline constexpr size_t kMaxEventMessageBytes = 1048576;
inline constexpr size_t kMaxEventGrantBytes = 8192;
inline constexpr size_t kMaxInlineChunkText = 87382;

struct SSEEvent {
  std::string id;
  std::string event;
  std::string transfer_id;
  std::optional<relaycrypto::Envelope> envelope;
  std::optional<int64_t> chunk_index;
  std::string available_bitmap;
  int64_t expires_at_ms = 0;
  std::optional<PresignedDownload> download_grant;
  std::vector<uint8_t> inline_chunk;
};

// The ws or wss form of an http or https URL; invalid_argument otherwise.
base::Result<std::string> ToWebSocketURL(std::string_view url);

// The subscription ID of the handshake's header values: exactly one value, 1 to 128 printable
// ASCII bytes without space after trimming; else "".
std::string ParseSubscriptionID(const std::vector<std::string>& values);

// Decodes one text message into an event (download grant and inline chunk attached only when
// they pass their checks at now_ms); nullopt for "pong" and for anything that does not decode.
std::optional<SSEEvent> DecodeEventMessage(std::string_view text, int64_t now_ms);

}  // namespace zuvi::relayclient
