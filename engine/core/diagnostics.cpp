#include "engine/core/diagnostics.h"

#include <cerrno>

#include "base/context.h"
#include "base/fs.h"
#include "engine/core/error.h"
#include "plugin/rpc/error.h"

namespace zuvi::engine {

Outcome DiagnosticOutcome(const base::Error* err) {
  if (err == nullptr) return {"succeeded", ""};
  const Error mapped = ErrorOf(*err);
  if (mapped.code == codes::kCancelled) return {"cancelled", "cancelled"};
  return {"failed", mapped.code};
}

Outcome ReceiveFailureOutcome(const base::Error& err) {
  if (const Error* e = FindError(err)) {
    if (e->code == codes::kCancelled) return {"cancelled", "cancelled"};
    if (e->code == codes::kLimitExceeded || e->code == codes::kResourceExhausted ||
        e->code == codes::kPermissionDenied) {
      return {"rejected", e->code};
    }
    return {"failed", e->code};
  }
  if (err.Is(base::kCanceled)) return {"cancelled", "cancelled"};
  if (err.Is(base::kDeadlineExceeded)) return {"failed", "timeout"};
  if (base::ErrnoOf(err) == ETIMEDOUT) return {"failed", "timeout"};
  if (const plugin::rpc::Error* rpc = plugin::rpc::AsRPC(err)) {
    struct Row {
      std::string_view rpc_code;
      std::string_view result;
    };
    static constexpr Row kRows[] = {
        {"timeout", "failed"},
        {"internal", "failed"},
        {"cancelled", "cancelled"},
        {"invalid_state", "failed"},
        {"limit_exceeded", "rejected"},
        {"invalid_argument", "failed"},
        {"permission_denied", "rejected"},
        {"resource_exhausted", "rejected"},
    };
    for (const Row& row : kRows) {
      if (row.rpc_code == rpc->code) return {std::string(row.result), rpc->code};
    }
  }
  return {"failed", "unavailable"};
}

}  // namespace zuvi::engine
