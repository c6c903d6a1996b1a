// Turning a stage's error into the result word and code of its diagnostic record.
//
// Thread safety: pure functions.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace zuvi::engine {

struct Outcome {
  std::string result;  // "succeeded", "failed", "cancelled", "rejected"
  std::string code;
  bool operator==(const Outcome&) const = default;
};

// The generic mapping: no error "succeeded"; an engine error (after AsError) of code cancelled
// "cancelled"/"cancelled"; anything else "failed" with the mapped code.
Outcome DiagnosticOutcome(const base::Error* err);
// The mapping of the receive and send paths, which also knows contexts, network time-outs and
// plugin protocol errors; limit, exhaustion and permission failures are "rejected".
Outcome ReceiveFailureOutcome(const base::Error& err);

}  // namespace zuvi::engine
