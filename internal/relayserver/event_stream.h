// The event stream's side in the relay: the upgrade's authorisation (the access key, its place
// among the key's streams, and the owner's signature), and the stored events after a position as
// the WebSocket messages they travel in, each made and sent before the next is read: an
// announcement with the envelope, the transfer's state and a small transfer's inline bytes; a
// chunk's event with what it adds (the chunk, and for the first chunk its download grant).
//
// Thread safety: as the store's; any connection thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "internal/httprouter/router.h"
#include "internal/relayserver/http_server.h"
#include "internal/relayserver/relay_core.h"

namespace zuvi::relay {

// SendEventPage of a stream whose access key was revoked (or expired) since it was opened: the
// stream ends, and delivers nothing more.
inline const base::ErrorKind kErrStreamKeyRevoked{
    "relay: the event stream's access key is revoked"};
// The close frame that ends such a stream: policy violation, with the reason the storage origin
// answers a revoked key's URL with.
inline constexpr uint16_t kStreamKeyRevokedClose = 1008;
inline constexpr std::string_view kStreamKeyRevokedReason = "key_revoked";

// What the event stream route needs before upgrading: the mailbox, whether inline chunks were
// asked for, the events to replay, the access key it was opened with, and the stream's place
// among that key's streams (held while the grant is).
struct StreamGrant {
  std::string mailbox;
  bool inline_chunks = false;
  int64_t after_seq = 0;
  std::string subscription_id;
  std::string key_hash;
  StreamPlaces::Place place;
};

// A grant, or the refusal to send instead (with the capability headers).
std::variant<StreamGrant, httpd::Response> AuthorizeStream(RelayCore& core,
                                                           const base::Context& ctx,
                                                           const httpd::Request& req);

// Takes each event's sequence number and its message, empty for an event that announces nothing
// any more (it still moves the position on); an error ends the page.
using SendEvent = std::function<base::Status(int64_t seq, std::string_view message)>;

// Sends the stored events after after_seq, at most a page of them, each made as it goes out; the
// number of events read. kErrStreamKeyRevoked once the stream's access key is no longer valid
// (the relay's bell rings when a key is revoked, so that a waiting stream looks).
base::Result<int64_t> SendEventPage(RelayCore& core, const base::Context& ctx,
                                    const StreamGrant& grant, int64_t after_seq,
                                    const SendEvent& send);

// The event stream of one subscriber: the events after the grant's, then each new one of its
// mailbox, until the subscriber closes or goes quiet, the events cannot be read (its key revoked
// among them), or ctx ends (the relay stops). Pings get "pong".
void RunEventStream(RelayCore& core, const base::Context& ctx, const StreamGrant& grant,
                    WebSocket& ws);

}  // namespace zuvi::relay
