// The trace and attempt the audit trail records a submission or an apply under.
//
// Thread safety: a plain value.
#pragma once

#include <string>

namespace zuvi::engine {

// Both empty when nothing is recorded.
struct AuditIds {
  std::string trace_id;
  std::string attempt_id;
  bool empty() const { return trace_id.empty(); }
};

}  // namespace zuvi::engine
