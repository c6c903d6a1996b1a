// Saving one part of a history item to a file the user chose: the bytes the service streams for
// that part, unchanged, written so that the destination always holds either its old content or
// the whole part. A temporary file beside the destination (".zuvi-export-" and a random suffix,
// created exclusively with mode 0600) takes the copy, is flushed, given the user's default file
// mode and renamed over the destination; any failure removes it again.
//
// Thread safety: may run on any thread; calls share no state.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/desktop/internal/desktopui/live/live_client.h"
#include "base/context.h"
#include "base/error.h"

namespace zuvi::desktopui::exportaction {

inline constexpr std::string_view kTemporaryPrefix = ".zuvi-export-";

// Opens one part of a history item (the local API client's HistoryContent).
using HistoryContentReader = std::function<base::Result<PartContent>(
    const base::Context& ctx, std::string_view history_id, int part)>;

// The file creation mask of this process, read without changing it; nullopt when the system
// does not report it. ParseUmask reads it from the text of /proc/self/status.
std::optional<uint32_t> ProcessUmask();
std::optional<uint32_t> ParseUmask(std::string_view proc_status);

// The mode a new user file gets: 0666 narrowed by umask (0600 when the umask is unknown).
uint32_t ExportedFileMode(std::optional<uint32_t> umask);

// Writes part part_index of history_id to destination (made absolute) and returns the absolute
// path written; the file gets ExportedFileMode(umask). A cancelled ctx ends the copy with its
// error.
base::Result<std::string> WriteExportedHistoryPart(const base::Context& ctx,
                                                   const HistoryContentReader& reader,
                                                   std::string_view history_id, int64_t part_index,
                                                   std::string_view destination,
                                                   std::optional<uint32_t> umask = ProcessUmask());

}  // namespace zuvi::desktopui::exportaction
