// LAN-direct landing: the host's destination hook, and the sweep of stale resumable transfer
// state under "lan-resume" in the data directory, run at creation and on every history sweep tick.
//
// Thread safety: SweepLAN may run on any thread with no engine lock held; it reads only fields
// fixed after New.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/fs.h"
#include "engine/content/content_types.h"

namespace zuvi::engine {

struct Core;

// The resume directory's name inside the data directory.
inline constexpr std::string_view kLanResumeDirName = "lan-resume";

// Where LAN-direct transfers land, as the host names it.
struct LanDirectDestination {
  std::string directory;                   // absolute path the files are published into
  std::optional<base::FileInfo> identity;  // that directory as the host saw it, if known
  // Makes a published file or folder part of the host's storage.
  std::function<base::Result<std::shared_ptr<PersistentFileSource>>(const std::string& path,
                                                                    bool is_directory)>
      adopt;
};

// The host's hook; empty when the host receives no LAN-direct transfers.
using LanDirectDestinationHook = std::function<base::Result<LanDirectDestination>()>;

// Sweeps the resume directory when the host set the destination hook and the engine is not in
// migration mode; otherwise does nothing. Sweep failures leave the state for the next sweep.
void SweepLAN(Core& core);

}  // namespace zuvi::engine
