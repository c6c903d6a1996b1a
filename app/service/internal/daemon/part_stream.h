// Streaming one part of leased content as a raw reply, and error replies on a stream.
//
// Thread safety: pure functions over the caller's stream; the service's engine is thread-safe.
#pragma once

#include <cstdint>

#include "app/service/internal/daemon/daemon.h"
#include "internal/httprouter/router.h"

namespace zuvi::daemon {

// Sends e, a complete reply held in memory, on the stream.
void SendReply(httpd::Stream& s, const httpd::Response& e);

// Sends part number `part` of the content h leases: Content-Type from the part's MIME type,
// Content-Disposition with a file part's name, Content-Length. A part that does not exist is
// 404 not_found. When reading breaks off, the body stays short of its length and the connection
// closes, so the client sees the stream broke. Releases h's lease when done.
void StreamLeasedPart(Service& svc, const base::Context& ctx, const engine::ContentHandle& h,
                      uint64_t part, httpd::Stream& s);

// The part number of a content request's "part" query.
base::Result<uint64_t> PartQuery(const httpd::Request& req);

}  // namespace zuvi::daemon
