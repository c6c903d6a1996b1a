// The small HTTP model the LAN-direct protocol is written against: a request, a response writer
// for the serving side and a streaming response for the client side. The HTTP/2 connections of
// the endpoint carry it; tests can also connect a handler to a client in memory.
//
// Header names are lower case. Trailers are sent after the body when any were set.
//
// Thread safety: a Request, ResponseWriter or Response belongs to one request's thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace zuvi::landirect {

struct Header {
  std::string name;  // lower case
  std::string value;
};
using Headers = std::vector<Header>;

// The first value of name, or nullopt.
std::optional<std::string_view> HeaderValue(const Headers& headers, std::string_view name);
// How many times name occurs.
int HeaderCount(const Headers& headers, std::string_view name);

struct Request {
  base::Context ctx = base::Context::Background();
  std::string method;
  std::string path;  // path and query, starting with "/"
  Headers headers;
  std::string body;
};

class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;
  // Headers to send; changes after the status went out are ignored.
  virtual Headers& header() = 0;
  // Sends the status and headers (once; later calls are ignored).
  virtual void WriteHeader(int status) = 0;
  // Sends body bytes (a status of 200 first when none was sent). Fails once the peer is gone.
  virtual base::Status Write(std::span<const uint8_t> data) = 0;
  // Sets a trailer sent after the body.
  virtual void SetTrailer(std::string_view name, std::string_view value) = 0;
};

class Handler {
 public:
  virtual ~Handler() = default;
  // Answers one request; may be called from many threads at once.
  virtual void ServeHTTP(const Request& req, ResponseWriter& w) = 0;
};

// The body of a response as it streams in.
class ResponseBody {
 public:
  virtual ~ResponseBody() = default;
  // Up to buf.size() bytes; 0 at the end of the body.
  virtual base::Result<size_t> Read(std::span<uint8_t> buf) = 0;
  // The trailers; complete once Read returned 0.
  virtual const Headers& trailers() const = 0;
  // Stops reading; the rest of the body is discarded.
  virtual void Close() = 0;
};

struct Response {
  int status = 0;
  Headers headers;
  std::unique_ptr<ResponseBody> body;  // never null
};

class HTTPClient {
 public:
  virtual ~HTTPClient() = default;
  virtual base::Result<Response> Do(Request req) = 0;
};

// A client that calls handler directly, the whole response buffered (for tests and for a
// transfer inside one process).
std::unique_ptr<HTTPClient> NewInMemoryClient(std::shared_ptr<Handler> handler);

}  // namespace zuvi::landirect
