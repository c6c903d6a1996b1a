// The engine's policy for content imports: the size limit of its settings and whether it wants
// pictures of single copied files.
//
// Thread safety: any thread; each call takes the engine lock `mu` (rank kEngine) briefly and must
// be made without it. The policy has no lock of its own.
#pragma once

#include <cstdint>

#include "engine/content/content_import.h"

namespace zuvi::engine {

class SettingsGate;
class SettingsNeighbours;
class SettingsService;

class EngineImportPolicy final : public ImportPolicy {
 public:
  // settings, gate and neighbours must outlive the policy.
  EngineImportPolicy(SettingsService& settings, SettingsGate& gate, SettingsNeighbours& neighbours)
      : settings_(settings), gate_(gate), neighbours_(neighbours) {}

  int64_t MaxTotalBytes() const override;
  // True only while the engine runs, active, with sync and automatic sync on, and some sync
  // backend that sends image files as images is ready.
  bool WantsFileImage() const override;

 private:
  SettingsService& settings_;
  SettingsGate& gate_;
  SettingsNeighbours& neighbours_;
};

}  // namespace zuvi::engine
