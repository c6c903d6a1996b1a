// The HTTP/1.1 transport of the local API: one request in, one reply out with its body as a pull
// stream, over the service's Unix socket. The same transport also speaks to http(s) URLs (the
// desktop's own downloads), where a request's target is the whole URL.
//
// The curl transport keeps idle connections alive in a pool shared by every request of the
// transport (and so by every thread using one client); a request whose body is still open holds
// its connection until the body is closed or read to its end. Every wait (connecting, sending,
// reading the body) also wakes on the request's context, which then ends the request with the
// context's error and drops its connection.
//
// Thread safety: a Transport may be used by many threads at once. A Response (and its body) is used
// by one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/io.h"

namespace zuvi::api {

// The kind of a transport failure that happened while connecting to the socket (nothing was sent).
inline const base::ErrorKind kErrDial{"local api: cannot connect to the service socket"};

struct Request {
  std::string method;  // GET, POST, PUT, PATCH, DELETE
  // The path with its query, sent as the request target exactly as given; for a URL transport the
  // absolute http(s) URL.
  std::string target;
  std::optional<std::string> body;  // nullopt: no body at all
  std::vector<std::pair<std::string, std::string>> headers;
};

// A reply whose body has not been read yet. Read pulls the body from the connection; Close drops
// what is left (a connection whose body was not read to its end is not reused).
class Response : public base::Reader {
 public:
  int status = 0;
  // "<code> <reason phrase>", as Go's net/http writes it ("404 Not Found").
  std::string status_text;

  // The first value of a header (name compared case-insensitively), or "" when absent.
  virtual std::string Header(std::string_view name) const = 0;
  // The first value of a trailer; only known once Read reported the end of the body.
  virtual std::string Trailer(std::string_view name) const = 0;
  // The content length, or -1 when the reply gives none.
  virtual int64_t ContentLength() const = 0;
  // Closes the body; reading afterwards fails. Idempotent.
  virtual void Close() = 0;
};

class Transport {
 public:
  virtual ~Transport() = default;
  // Sends req and waits for the reply's status and headers. A failure to connect to the socket is
  // an error of kind kErrDial; the context's end gives its error.
  virtual base::Result<std::unique_ptr<Response>> RoundTrip(const base::Context& ctx,
                                                            const Request& req) = 0;
};

struct TransportOptions {
  // Keep idle connections for reuse; false dials afresh for each request and closes afterwards.
  bool keep_alive = true;
};

// The curl transport to the Unix socket at socket_path. Cannot fail; nothing is dialled yet.
std::shared_ptr<Transport> NewSocketTransport(std::string socket_path,
                                              TransportOptions options = {});

struct URLTransportOptions {
  bool keep_alive = true;
  // PEM file of the certificate authorities trusted for https; empty: the system's.
  std::string ca_file;
};

// The curl transport to absolute http and https URLs (TLS 1.2 at least, certificates verified,
// redirects never followed: a redirect is the reply). Cannot fail; nothing is dialled yet.
std::shared_ptr<Transport> NewURLTransport(URLTransportOptions options = {});

}  // namespace zuvi::api
