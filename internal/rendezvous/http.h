// The small HTTP client interface the rendezvous client sends with, and its libcurl implementation.
//
// Thread safety: an HttpClient may serve requests from several threads at once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"

namespace zuvi::rendezvous {

struct HttpResponse {
  int status = 0;
  std::string body;        // at most the max_body_bytes the request asked for
  bool truncated = false;  // the body held more than max_body_bytes
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Sends a POST of body with the given Content-Type and reads at most max_body_bytes of the answer
  // (0: none), stopping there. Fails when the request cannot be sent or the context ends; a
  // context that ended makes the call return promptly.
  virtual base::Result<HttpResponse> Post(const base::Context& ctx, const std::string& url,
                                          std::string_view content_type, std::string_view body,
                                          size_t max_body_bytes) = 0;
};

// A libcurl client with a whole-request time-out; only http and https, no redirects.
std::shared_ptr<HttpClient> NewCurlHttpClient(int64_t timeout_ms);

}  // namespace zuvi::rendezvous
