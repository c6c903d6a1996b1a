// The engine's policy for content imports: the size limit of its settings and whether it wants
// pictures of single copied files.
//
// Thread safety: any thread; each call takes the engine lock briefly and must be made without it.
#pragma once

#include <cstdint>

#include "engine/content/content_import.h"

namespace zuvi::engine {

struct Core;

class EngineImportPolicy final : public ImportPolicy {
 public:
  // core must outlive the policy.
  explicit EngineImportPolicy(Core& core) : core_(core) {}

  int64_t MaxTotalBytes() const override;
  // True only while the engine runs, active, with sync and automatic sync on, and some sync
  // backend that sends image files as images is ready.
  bool WantsFileImage() const override;

 private:
  Core& core_;
};

}  // namespace zuvi::engine
