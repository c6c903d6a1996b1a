// The HTTP exchange the relay client is built on: one request in, one buffered answer out. A
// transport never follows a redirect (the client decides about every hop itself) and reads at most
// the body size the request allows, so an answer that does not fit is known to be too large
// without being held.
//
// Thread safety: a Transport may serve several threads at once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "internal/relayclient/pace.h"
#include "platform/ip_address.h"

namespace zuvi::relayclient {

// Transport failures that the client tells apart for its diagnostic codes.
// A time limit ended the exchange: its deadline, no byte moving for a while, or more time than its
// size allows (RequestPace).
inline const base::ErrorKind kErrTransportTimeout{"relay transport: timeout"};
inline const base::ErrorKind kErrTransportDNS{"relay transport: name resolution failed"};
inline const base::ErrorKind kErrTransportTLS{"relay transport: tls failure"};
inline const base::ErrorKind kErrTransportConnect{"relay transport: connection failed"};

using Headers = std::vector<std::pair<std::string, std::string>>;

// The first value of a header (name compared without case), or nullopt.
std::optional<std::string> HeaderValue(const Headers& headers, std::string_view name);
// Every value of a header.
std::vector<std::string> HeaderValues(const Headers& headers, std::string_view name);
void SetHeader(Headers& headers, std::string_view name, std::string_view value);
void RemoveHeader(Headers& headers, std::string_view name);

// Where a storage request may connect: the addresses the guard tested, pinned for the URL's host
// and port; any other address is refused at connect time.
struct ConnectPins {
  std::string host;
  uint16_t port = 0;
  std::vector<platform::IpAddress> addresses;
};

// What a transport measured of one exchange, when the request asked for it: offsets from the
// start of the exchange in microseconds, -1 for a step that did not happen.
struct ExchangeTrace {
  bool connected = false;  // a connection for the request was obtained
  bool reused = false;     // ... kept from an earlier exchange
  int64_t lookup_done_us = -1;
  int64_t connect_done_us = -1;
  int64_t tls_done_us = -1;  // https only
  int64_t obtained_us = -1;  // the connection ready for the request
  int64_t written_us = -1;   // the request, with its body, written
  int64_t first_byte_us = -1;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;  // absolute http(s) URL
  Headers headers;
  std::optional<std::string> body;  // nullopt: no body
  // When body is nullopt: bytes the caller keeps alive for the exchange, sent where they are
  // (a chunk's upload, without a copy of its megabytes).
  std::optional<std::span<const uint8_t>> body_view;
  // Most body bytes read from the answer; more are dropped and the answer marked truncated.
  size_t max_response_bytes = 4096;
  // When set, a buffer the answer's body is read into: its bytes are dropped and its storage
  // kept, so that downloads of one size in a row reuse the memory of the one before instead of
  // faulting in fresh pages. The exchange takes it and leaves it empty.
  std::string* body_buffer = nullptr;
  std::optional<ConnectPins> pins;  // storage requests on the direct path
  std::string proxy;                // storage requests through a proxy: its URL
  // The limits sized by what moves; nullopt: none but timeout_ms and the context's deadline.
  std::optional<RequestPace> pace;
  int64_t timeout_ms = 0;  // the most the whole exchange may take; 0: no such cap
  // When set, the transport fills it in, also when the exchange fails; it outlives the call.
  ExchangeTrace* trace = nullptr;

  // The body's bytes, from whichever member holds them; nullopt: no body.
  std::optional<std::string_view> Body() const;
};

struct HttpResponse {
  int status = 0;
  Headers headers;
  std::string body;
  bool truncated = false;  // the body held more than max_response_bytes
};

class Transport {
 public:
  virtual ~Transport() = default;
  virtual base::Result<HttpResponse> RoundTrip(const base::Context& ctx,
                                               const HttpRequest& req) = 0;
};

struct CurlTransportOptions {
  std::string ca_file;  // PEM of trusted authorities; empty: the system's
  int64_t connect_timeout_ms = 15000;
};

// libcurl: http and https only, no redirects, no proxy unless the request names one, keep-alive
// probes after 30 s. Connections and TLS sessions are kept between the transport's requests, so a
// request to an origin reached before reuses an idle connection instead of a new handshake. With
// pins, curl resolves the host only to the pinned addresses and its socket callback refuses any
// other address. A request's pace is watched from curl's progress (at least once a second): its
// body handed to the socket, the socket's queue draining towards the peer, its answer read.
std::shared_ptr<Transport> NewCurlTransport(CurlTransportOptions options = {});

}  // namespace zuvi::relayclient
