#include "engine/lan/lan_direct.h"

#include <filesystem>
#include <utility>

namespace zuvi::engine {

LanDirect::LanDirect(std::string_view data_dir, bool migration_mode,
                     LanDirectDestinationHook destination, LanResumeSweeper& sweeper)
    : resume_dir_((std::filesystem::path(data_dir) / kLanResumeDirName).string()),
      migration_mode_(migration_mode),
      destination_(std::move(destination)),
      sweeper_(sweeper) {}

void LanDirect::SweepResume() {
  if (!destination_ || migration_mode_) return;
  // A state that could not be removed is reported again by every later sweep.
  (void)sweeper_.Sweep(resume_dir_);
}

}  // namespace zuvi::engine
