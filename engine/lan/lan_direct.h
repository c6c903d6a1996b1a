// LAN direct's engine side: where the host lands LAN-direct transfers (its destination hook) and
// the sweep of stale resumable transfer state under "lan-resume" in the data directory, which
// creation runs once and every history sweep tick runs again.
//
//   LanDirect lan(data_dir, migration_mode, std::move(hook), *neighbours.lan_resume);
//   lan.SweepResume();
//
// Thread safety: every method may be called from any thread with no engine lock held; the object
// is fixed after construction and takes no lock of its own (it has no place in the lock order).
// Ownership: the sweeper outlives the object.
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

// The LAN-direct receiver's resumable transfer state (a neighbour, Options::neighbours). The null
// sweeper has nothing to sweep.
class LanResumeSweeper {
 public:
  virtual ~LanResumeSweeper() = default;
  // Removes every expired resume state and its stage under resume_dir; the failures joined (it
  // goes on past each one).
  virtual base::Status Sweep(const std::string& resume_dir) = 0;
};

class LanDirect {
 public:
  // data_dir is the engine's data directory; destination may be empty.
  LanDirect(std::string_view data_dir, bool migration_mode, LanDirectDestinationHook destination,
            LanResumeSweeper& sweeper);

  // The host's destination hook; empty when the host receives no LAN-direct transfers.
  const LanDirectDestinationHook& Destination() const { return destination_; }

  // Sweeps the resume directory when the host set the destination hook and the engine is not in
  // migration mode; otherwise does nothing. Sweep failures leave the state for the next sweep.
  void SweepResume();

 private:
  const std::string resume_dir_;
  const bool migration_mode_;
  const LanDirectDestinationHook destination_;
  LanResumeSweeper& sweeper_;
};

}  // namespace zuvi::engine
