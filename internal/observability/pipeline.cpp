#include "internal/observability/pipeline.h"

#include <algorithm>
#include <initializer_list>
#include <string_view>

#include "internal/observability/one_of.h"
#include "internal/observability/privacy.h"

namespace zuvi::observability {

namespace {

bool AllowedResult(std::string_view stage, std::string_view result) {
  if (stage == "observe") {
    return In(result, {"accepted", "baseline", "loop_prevented", "policy_filtered", "failed"});
  }
  if (stage == "process" || stage == "commit") {
    return In(result, {"succeeded", "failed", "cancelled"});
  }
  if (stage == "send_queue") return In(result, {"started", "cancelled", "superseded"});
  if (stage == "send") return In(result, {"succeeded", "failed", "cancelled", "superseded"});
  if (stage == "receive") {
    return In(result,
              {"succeeded", "duplicate", "policy_filtered", "rejected", "failed", "cancelled"});
  }
  if (stage == "apply") return In(result, {"succeeded", "failed", "cancelled", "deferred"});
  return false;
}

}  // namespace

bool ValidRecord(PipelineRecord* r) {
  if (!AllowedResult(r->stage, r->result) || r->duration_nanos < 0) return false;
  if (!In(r->backend, {"none", "p2p", "external"})) return false;
  if (!In(r->content_kind, {"text", "files", "image", "mixed", "unknown"})) return false;
  if (!r->code.empty() && !ValidCode(r->code)) r->code = "internal";
  if (r->result == "failed" || r->result == "rejected") {
    if (r->code.empty()) r->code = "internal";
    return true;
  }
  if (r->result == "deferred") return true;
  if (r->result == "cancelled") {
    r->code = "cancelled";
    return true;
  }
  return r->code.empty();
}

}  // namespace zuvi::observability
