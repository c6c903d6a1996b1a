// Forwarding for the callers that still hold the shared state: the history writer
// (engine/history/persist.h) reached through Core. To be replaced by the component itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "engine/core.h"
#include "engine/history/persist.h"

namespace zuvi::engine {

// core.writer->Persist.
inline base::Result<std::string> PersistHistory(Core& core, const base::Context& ctx,
                                                ProcessedContent& pc,
                                                const std::optional<store::Dedup>& dedup,
                                                bool keep_in_use, uint64_t audit_generation) {
  return core.writer->Persist(ctx, pc, dedup, keep_in_use, audit_generation);
}

}  // namespace zuvi::engine
