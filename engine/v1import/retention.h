// How the profile's history retention meets the history an import brings: the service deletes
// entries older than the retention at its first start, so the import counts them before it writes
// anything and, when the profile's configuration sets no retention of its own, writes
// history.retention_days = 0 (no time limit) so that nothing the user asked to keep goes unasked.
// A retention the user set in config.toml is theirs and stays; the entries are then counted and
// the user is told what the service will do with them.
#pragma once

#include <cstdint>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "internal/v1migration/source.h"

namespace zuvi::v1migration {

inline constexpr int64_t kDayMs = 86'400'000;

// The history retention that target/config.toml puts in force (the defaults without a file).
struct ConfiguredRetention {
  int64_t days = 0;        // 0: no time limit (auto clean-up off included)
  bool explicit_ = false;  // the file names history.retention_days
};
base::Result<ConfiguredRetention> ReadConfiguredRetention(const std::string& target);

struct RetentionOutlook {
  int64_t days = 0;   // the retention in force before the import; 0: none
  int64_t older = 0;  // live entries of the source created at or before its cut-off
  bool lift = false;  // the import is to write history.retention_days = 0
};
base::Result<RetentionOutlook> OutlookRetention(const base::Context& ctx, Source& source,
                                                const std::string& target, int64_t now_ms);

}  // namespace zuvi::v1migration
