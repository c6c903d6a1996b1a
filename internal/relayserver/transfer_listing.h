// The owner's listing of its mailbox, {"transfers":[...]} with the waiting transfers oldest first,
// cut before it would pass the client's read: written as it is sent, from a page of transfers
// read from the store at a time, so that a listing holds about one page (kListingPageBytes)
// whatever the mailbox holds, even for a client that stops reading it.
//
// Thread safety: a listing belongs to the answer being written; the store is shared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/io.h"
#include "internal/relayserver/store.h"

namespace zuvi::relay {

// About what a page of a listing holds: its transfers, and their text until it is sent.
inline constexpr size_t kListingPageBytes = 256 * 1024;

// The listing of mailbox's transfers waiting at now_ms, of at most max_bytes, as a reader of its
// text. Its first page is read here (the store's failure then is this call's); a later page that
// fails to read fails the reader's Read.
base::Result<std::unique_ptr<base::Reader>> OpenListing(Store& store, const base::Context& ctx,
                                                        std::string mailbox, int64_t now_ms,
                                                        size_t max_bytes);

}  // namespace zuvi::relay
