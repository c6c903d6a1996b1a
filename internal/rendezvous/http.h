// The small HTTP client interface the rendezvous client and the telemetry export send with, and its
// libcurl implementation.
//
// Thread safety: an HttpClient may serve requests from several threads at once.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"

namespace zuvi::rendezvous {

// Failures a caller may tell apart (the message carries the library's own text after them).
inline const base::ErrorKind kErrResolve{"http: name resolution failed"};
inline const base::ErrorKind kErrCertificate{"http: tls certificate rejected"};
inline const base::ErrorKind kErrTimedOut{"http: timeout"};

struct HttpResponse {
  int status = 0;
  std::string body;        // at most the max_body_bytes the request asked for
  bool truncated = false;  // the body held more than max_body_bytes
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Sends a POST of body with the given Content-Type and reads at most max_body_bytes of the answer
  // (0: none), stopping there. headers are extra "Name: value" lines (no CR or LF in them). Fails
  // when the request cannot be sent or the context ends; a context that ended makes the call
  // return promptly. A redirect is never followed: it is the answer.
  virtual base::Result<HttpResponse> Post(const base::Context& ctx, const std::string& url,
                                          std::string_view content_type, std::string_view body,
                                          size_t max_body_bytes,
                                          std::span<const std::string> headers) = 0;
  base::Result<HttpResponse> Post(const base::Context& ctx, const std::string& url,
                                  std::string_view content_type, std::string_view body,
                                  size_t max_body_bytes) {
    return Post(ctx, url, content_type, body, max_body_bytes, {});
  }
  // Closes the connections kept open between requests (none by default).
  virtual void CloseIdleConnections() {}
};

// A libcurl client with a whole-request time-out (and, when positive, a connect time-out that also
// bounds the TLS handshake); only http and https, TLS 1.2 at least, no redirects. A proxy is taken
// from the environment the way libcurl reads it (http_proxy, HTTPS_PROXY, ALL_PROXY, NO_PROXY and
// their lower-case forms; never the upper-case HTTP_PROXY, which a CGI-style caller can set). Each
// request uses a connection of its own, closed when the request ends.
std::shared_ptr<HttpClient> NewCurlHttpClient(int64_t timeout_ms, int64_t connect_timeout_ms = 0);

// The same client keeping connections between requests: one request runs at a time, so each host
// has at most one connection, open or idle; an idle connection is closed idle_close_ms after the
// request that used it last ended (on clock's timer), and by CloseIdleConnections. Kept
// connections send TCP keep-alive probes after 30 s of silence. The clock must outlive the
// client.
std::shared_ptr<HttpClient> NewKeptCurlHttpClient(int64_t timeout_ms, int64_t connect_timeout_ms,
                                                  int64_t idle_close_ms,
                                                  base::Clock& clock = base::RealClock());

}  // namespace zuvi::rendezvous
