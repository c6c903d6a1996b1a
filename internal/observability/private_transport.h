// The private export transport of a generation: every OTLP request passes through it. Log and
// trace batches are rewritten so that they carry exactly the generation's resource attributes and
// no instrumentation-scope attributes or schema URLs, whatever the encoder added; the HTTP status
// of the last response is remembered for classifying a failed export. Other paths (metrics) pass
// unchanged.
//
// Thread safety: Post may be called from any thread; last_status is atomic.
#pragma once

#include <atomic>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "internal/rendezvous/http.h"

namespace zuvi::observability {

// The body limit of a log or trace batch that is rewritten.
inline constexpr size_t kMaxDiagnosticBatchBytes = 2 * 1024 * 1024;

using Attributes = std::vector<std::pair<std::string, std::string>>;

// The rewrite of one batch: path decides the kind ("/v1/logs", "/i/v1/logs", "/v1/traces",
// "/i/v1/traces"); another path returns nullopt (forwarded as is). A body over the limit or one
// that does not decode fails with "invalid diagnostic batch".
base::Result<std::optional<std::string>> RewriteDiagnosticBatch(std::string_view path,
                                                                 std::string_view body,
                                                                 const Attributes& resource);

// The path of an absolute http(s) URL ("" when it has none).
std::string_view UrlPath(std::string_view url);

class PrivateTransport {
 public:
  PrivateTransport(std::shared_ptr<rendezvous::HttpClient> next, Attributes resource)
      : next_(std::move(next)), resource_(std::move(resource)) {}

  // Sends one OTLP/HTTP protobuf request; the response body is read up to 4096 bytes.
  base::Result<rendezvous::HttpResponse> Post(const base::Context& ctx, const std::string& url,
                                              std::string_view body,
                                              std::span<const std::string> headers);
  // The status of the last response; 0 while a request is under way or when it got none.
  int last_status() const { return status_.load(); }

 private:
  std::shared_ptr<rendezvous::HttpClient> next_;
  Attributes resource_;
  std::atomic<int> status_{0};
};

}  // namespace zuvi::observability
