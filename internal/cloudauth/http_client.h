// The HTTP client the cloud requests go through, and its libcurl implementation.
//
// Thread safety: an HttpClient may serve requests from several threads at once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace zuvi::cloudauth {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HttpHeaders headers;  // no CR or LF in names or values
  std::string body;
  size_t max_body_bytes = 65536;  // the answer is read up to this many bytes and no further
};

struct HttpResponse {
  int status = 0;
  std::string url;  // the URL the answer belongs to
  HttpHeaders headers;
  std::string body;
  bool truncated = false;  // the body held more than max_body_bytes

  // The first header of that name (case-insensitive), or "".
  std::string Header(std::string_view name) const;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Sends req and returns the answer as it came. A redirect is never followed: it is the answer.
  // Fails when nothing could be sent or received, or when ctx ends.
  virtual base::Result<HttpResponse> Do(const base::Context& ctx, const HttpRequest& req) = 0;
};

// A libcurl client for http and https with a whole-request time-out, following no redirect.
std::shared_ptr<HttpClient> NewCurlHttpClient(int64_t timeout_ms);

}  // namespace zuvi::cloudauth
