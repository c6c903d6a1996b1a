// Reading an item's content into the detail fields of its entry: text and HTML, picture previews,
// file lists and folder summaries, each read capped.
//
// Thread safety: runs on the detail readers' threads; shares only the picture source.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "app/desktop/internal/desktopui/live/entry.h"
#include "app/desktop/internal/desktopui/live/live_client.h"
#include "app/desktop/internal/desktopui/live/picture_source.h"
#include "base/context.h"
#include "base/io.h"

namespace zuvi::desktopui {

// The most of a text a detail reads: a longer one shows its start (Entry::text_cut).
inline constexpr size_t kTextPreviewMax = 1 << 20;
inline constexpr size_t kManifestMax = 512 << 10;
inline constexpr int64_t kSingleFilePreviewMax = 32 << 20;
inline constexpr size_t kFolderRowsMax = 200;

// The projection of item with its detail fields read from the service.
Entry LoadSearchEntry(const base::Context& ctx, const LiveClient& client, PictureSource& pictures,
                      int edge, const api::HistoryItem& item, int64_t now_ms);

// Up to max bytes of r (fewer at its end).
base::Result<std::string> ReadAtMost(base::Reader& r, size_t max);

}  // namespace zuvi::desktopui
