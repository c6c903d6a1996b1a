// The typed previews of a history entry: which entries are worth asking the service for their
// preview annotations, and the request that checks every annotation against the entry's own
// content before it fills the entry's preview fields.
//
// Thread safety: CanLoadPreviews is pure; RefreshPreviews runs on a detail read's task and
// touches only the entry it is given.
#pragma once

#include <cstdint>

#include "app/desktop/internal/desktopui/live/entry.h"
#include "app/desktop/internal/desktopui/live/live_state.h"
#include "base/context.h"
#include "internal/localapi/localapi.h"

namespace zuvi::desktopui::previews {

// Texts above this are not JSON or colour previews (the JSON reader's own bound).
inline constexpr int64_t kMaxPreviewTextBytes = 32'768;
// Images above this are not read for a QR code.
inline constexpr int64_t kMaxPreviewImageBytes = 8 << 20;

bool CanLoadPreviews(const api::HistoryItem& item, const Entry& e);

// Clears the entry's typed previews, stamps it with the item's revision and, when the entry
// qualifies and a client is given, fills them from the item's annotations. A failed request
// leaves them cleared.
void RefreshPreviews(const base::Context& ctx, const api::Client* client, int edge,
                     const api::HistoryItem& item, Entry& e);

// The detail loader's preview hooks over a local API client.
PreviewLoader PreviewLoaderFor(api::Client client);

}  // namespace zuvi::desktopui::previews
