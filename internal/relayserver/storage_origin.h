// The storage origin: chunk bytes put and got through presigned URLs (storage_grants.h), checked
// on the URL's signature and expiry, the access key it was granted for (revoked or expired: 403
// key_revoked), and the transfer it names.
//
// Thread safety: as the store's; any connection thread.
#pragma once

#include <cstdint>
#include <optional>

#include "base/context.h"
#include "internal/httprouter/router.h"
#include "internal/relayserver/http_server.h"
#include "internal/relayserver/relay_core.h"

namespace zuvi::relay {

// The checks a storage request passes on its headers alone: nullopt, read it; else its refusal.
std::optional<httpd::Response> AdmitStorage(RelayCore& core, const base::Context& ctx,
                                            const httpd::Request& req);
// An admitted PUT of length bytes: its body streamed to the store's writer for the chunk, or the
// refusal; nullopt for any other request, or for a store that takes the bytes whole.
std::optional<BodyTarget> StreamStorage(RelayCore& core, const base::Context& ctx,
                                        const httpd::Request& req, uint64_t length);
// What an admitted storage request's body may be: a chunk at its longest, counted against the
// access key its URL was granted for.
BodyTerms StorageBodyTerms(const httpd::Request& req);
// A storage request read whole: a PUT's bytes stored, a GET's (or HEAD's) chunk answered whole.
httpd::Response HandleStorage(RelayCore& core, const base::Context& ctx, const httpd::Request& req);
// An admitted GET: the chunk, its bytes read piece by piece as they are sent; an admitted HEAD:
// the chunk's length, none of its bytes read; or the refusal. nullopt for any other request.
std::optional<Reply> ReplyStorage(RelayCore& core, const base::Context& ctx,
                                  const httpd::Request& req);

}  // namespace zuvi::relay
