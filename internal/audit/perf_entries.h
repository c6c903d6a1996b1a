// The stored form of a performance sample's entries: a JSON array of entry objects.
#pragma once

#include <string_view>
#include <vector>

#include "base/error.h"
#include "internal/audit/records.h"

namespace zuvi::audit {

// Reads the entries of one stored sample into out (replacing what it held). The form the recorder
// writes is read directly, field by field; any other text goes through the general JSON reader, so
// the result is the same either way.
base::Status DecodePerfEntries(std::string_view json, std::vector<PerfEntry>& out);

// The direct reader alone: false when the text is not in the recorder's own form (out is then
// unspecified). Exposed for tests.
bool DecodePerfEntriesDirect(std::string_view json, std::vector<PerfEntry>& out);

}  // namespace zuvi::audit
