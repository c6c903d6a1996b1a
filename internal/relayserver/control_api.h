// The handlers of the control API's routes, each given its request (control_call.h) and the path
// values its route names: senders (sender_routes.cpp), creating a transfer
// (transfer_create.cpp), its chunks (chunk_routes.cpp), and the mailbox's listing,
// acknowledgement, deletes and subscriptions (mailbox_routes.cpp).
//
// Thread safety: as Call's.
#pragma once

#include <string_view>

#include "internal/httprouter/router.h"
#include "internal/relayserver/control_call.h"
#include "internal/relayserver/http_server.h"

namespace zuvi::relay {

// Owner: registers the sender whose token hash is key (with the body's cap), or removes it.
httpd::Response PutSender(const Call& call, std::string_view mailbox, std::string_view key);
httpd::Response DeleteSender(const Call& call, std::string_view mailbox, std::string_view key);

// Sender: a transfer from its envelope (presigned), or with its one chunk in a single frame
// (inline, direct); reserved: the reserved-transfers collection.
httpd::Response CreateTransfer(const Call& call, std::string_view mailbox, bool reserved);

// Sender: a chunk's upload grant, or its commit once its bytes are stored.
httpd::Response ChunkUploadGrant(const Call& call, std::string_view mailbox, std::string_view id,
                                 std::string_view index);
httpd::Response CommitChunk(const Call& call, std::string_view mailbox, std::string_view id,
                            std::string_view index);
// Owner: a committed chunk's bytes (read piece by piece as they are sent when in_pieces, else
// whole) or its download grant.
Reply OwnerChunk(const Call& call, std::string_view mailbox, std::string_view id,
                 std::string_view index, bool in_pieces);

// Owner: the waiting transfers (written as they are sent when in_pieces, else whole), an
// acknowledgement, a subscription's end; owner or sender: a transfer's delete (a sender's
// reservation cancel too).
Reply ListTransfers(const Call& call, std::string_view mailbox, bool in_pieces);
httpd::Response AckTransfer(const Call& call, std::string_view mailbox, std::string_view id);
httpd::Response DeleteTransfer(const Call& call, std::string_view mailbox, std::string_view id);
httpd::Response DeleteSubscription(const Call& call, std::string_view mailbox);

}  // namespace zuvi::relay
