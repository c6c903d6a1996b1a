// The event stream's side in the relay: the upgrade's authorisation (the access key and the
// owner's signature), and the stored events after a position as the WebSocket messages they
// travel in, with the envelope, the transfer's state, a first chunk's download grant and a small
// transfer's inline bytes added as they are sent.
//
// Thread safety: as the store's; any connection thread.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "internal/httprouter/router.h"
#include "internal/relayserver/relay_core.h"

namespace zuvi::relay {

// StreamMessages of a stream whose access key was revoked (or expired) since it was opened: the
// stream ends, and delivers nothing more.
inline const base::ErrorKind kErrStreamKeyRevoked{
    "relay: the event stream's access key is revoked"};

// What the event stream route needs before upgrading: the mailbox, whether inline chunks were
// asked for, the events to replay, and the access key it was opened with.
struct StreamGrant {
  std::string mailbox;
  bool inline_chunks = false;
  int64_t after_seq = 0;
  std::string subscription_id;
  std::string key_hash;
};

// A grant, or the refusal to send instead (with the capability headers).
std::variant<StreamGrant, httpd::Response> AuthorizeStream(RelayCore& core,
                                                           const base::Context& ctx,
                                                           const httpd::Request& req);

// The stored events after after_seq, at most a page of them, each with its sequence number; an
// event that announces nothing any more comes with an empty text. kErrStreamKeyRevoked once the
// stream's access key is no longer valid (the relay's bell rings when a key is revoked, so that
// a waiting stream looks).
base::Result<std::vector<std::pair<int64_t, std::string>>> StreamMessages(RelayCore& core,
                                                                          const base::Context& ctx,
                                                                          const StreamGrant& grant,
                                                                          int64_t after_seq);

}  // namespace zuvi::relay
