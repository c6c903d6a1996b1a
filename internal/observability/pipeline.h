// Pipeline diagnostics: one record per stage of a clip's way through the engine (observe,
// process, commit, send_queue, send, receive, apply), checked against closed vocabularies before
// it becomes a metric.
//
// Thread safety: plain values and pure functions.
#pragma once

#include <cstdint>
#include <string>

namespace zuvi::observability {

struct PipelineRecord {
  std::string stage;
  std::string result;
  std::string backend;       // none, p2p, external
  std::string content_kind;  // text, files, image, mixed, unknown
  std::string code;
  int64_t duration_nanos = 0;
};

// Checks a record and normalises its code in place: a result not allowed for its stage, a
// negative duration, an unknown backend or content kind make it invalid; an unknown code becomes
// "internal"; failed and rejected records without a code get "internal", cancelled ones the code
// "cancelled", deferred ones keep any code, and every other result must come without a code.
bool ValidRecord(PipelineRecord* r);

}  // namespace zuvi::observability
