// The remote logs generation: a queue of 1024 records, batches of up to 128 exported as OTLP/HTTP
// protobuf to <base>/v1/logs on every tick (the log interval, 5 s by default), when a batch fills
// and on a flush; one task per generation. What a failed export held is counted as sink_failed
// (disabled_discard once the generation is stopping); nothing is retried.
//
// Thread safety: see generation.h.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "internal/observability/generation.h"
#include "internal/observability/private_transport.h"

namespace zuvi::observability {

inline constexpr size_t kRemoteQueueRecords = 1024;
inline constexpr size_t kRemoteBatchRecords = 128;

// What every generation gets from its creation.
struct GenerationSetup {
  std::string base_url;              // the endpoint less one trailing "/"
  std::vector<std::string> headers;  // "Authorization: Bearer ..." when a credential is set
  bool credential = false;
  Attributes resource;
  base::Context ctx = base::Context::Background();  // the generation's own context
  base::CancelFunc cancel;
  std::shared_ptr<rendezvous::HttpClient> http;
};

std::unique_ptr<Generation> NewLogsGeneration(Controller& c, GenerationSetup setup);

// The OTLP severity number of a structured-log severity (DEBUG 5, INFO 9, WARN 13, ERROR 17, a
// level between them keeps its distance).
int SeverityNumber(int severity);

}  // namespace zuvi::observability
