#include "engine/lan_sweep.h"

#include <filesystem>

#include "engine/core.h"

namespace zuvi::engine {

void SweepLAN(Core& core) {
  if (!core.lan_direct_destination || core.migration_mode) return;
  const std::string dir = (std::filesystem::path(core.data_dir) / kLanResumeDirName).string();
  // A state that could not be removed is reported again by every later sweep.
  (void)core.nb.lan_resume->Sweep(dir);
}

}  // namespace zuvi::engine
