// The HTTP request model and router of the servers (the service's and the relay's), free of any
// HTTP library: requests with their percent-decoded path segments and query, replies held in
// memory or streamed through a Stream, and a route table whose literal segments win over {name}
// segments in the same position.
//
//   httpd::Router r;
//   r.Handle("GET", "/v1/history/tags", ListTags);
//   r.Handle("GET", "/v1/history/{id}", GetItem);   // "tags" above still wins
//   httpd::Match m = r.Find("GET", req.segments);
//
// Thread safety: a Router is filled before serving starts and is then only read (any thread).
// Requests and Responses are plain values.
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

namespace zuvi::httpd {

struct Header {
  std::string name;
  std::string value;
};

struct Request {
  std::string method;
  std::string target;                 // as sent
  std::vector<std::string> segments;  // the path's segments after "/", each percent-decoded
  bool has_query = false;             // the target had a "?"
  std::vector<std::pair<std::string, std::string>> query;  // decoded, in order
  std::vector<Header> headers;
  std::string body;

  // The first value of key, or "" when absent.
  std::string Query(std::string_view key) const;
  std::vector<std::string> QueryAll(std::string_view key) const;
  bool HasQuery(std::string_view key) const;
  // The first header of that name (compared without case), or "".
  std::string HeaderValue(std::string_view name) const;
};

struct Response {
  int status = 200;
  std::string content_type;  // no Content-Type when empty
  std::vector<Header> headers;
  std::string body;
};

// A reply written piece by piece on the request's connection. The connection is closed once the
// stream handler returns.
class Stream {
 public:
  virtual ~Stream() = default;
  // Writes the status line and headers. content_length < 0 sends the body chunked.
  virtual base::Status Begin(int status, const std::vector<Header>& headers,
                             int64_t content_length) = 0;
  virtual base::Status Write(std::string_view data) = 0;
  // Ends the body; for a chunked body, the last chunk carries the trailers.
  virtual base::Status End(const std::vector<Header>& trailers = {}) = 0;
  // Blocks until the peer closes its end of the connection, the server stops or ctx ends.
  virtual void WaitPeerClosed(const base::Context& ctx) = 0;
  // True once the peer closed its end (a quick look, never blocks).
  virtual bool PeerClosed() = 0;
};

// The {name} segments a route matched, by name.
class Params {
 public:
  void Add(std::string name, std::string value) {
    values_.emplace_back(std::move(name), std::move(value));
  }
  // The value of {name}, or "" when the route has none.
  const std::string& Get(std::string_view name) const;

 private:
  std::vector<std::pair<std::string, std::string>> values_;
};

// ctx ends when the server stops (and, for streams, when the connection goes away).
using Handler = std::function<Response(const base::Context& ctx, const Request&, const Params&)>;
using StreamHandler =
    std::function<void(const base::Context& ctx, const Request&, const Params&, Stream&)>;

// What a route's request body may be: a record (the server's small bound) or content such as a
// clipboard item or a whole file (the server's large bound).
enum class Body { kRecord, kContent };

struct Route {
  std::string method;
  std::vector<std::string> pattern;  // literal segments or "{name}"
  Handler handler;                   // exactly one of handler and stream is set
  StreamHandler stream;
  Body body = Body::kRecord;
};

struct Match {
  const Route* route = nullptr;  // nullptr: status says why (404 or 405)
  Params params;
  int status = 0;
};

class Router {
 public:
  // pattern: "/v1/a/{id}/b". REQUIRES: not yet serving.
  void Handle(std::string method, std::string_view pattern, Handler handler,
              Body body = Body::kRecord);
  void HandleStream(std::string method, std::string_view pattern, StreamHandler handler,
                    Body body = Body::kRecord);

  // The route for method and the decoded segments: among the patterns that match, the one with
  // a literal at the first position where the candidates differ. 405 when only another method's
  // route matches the path, else 404.
  Match Find(std::string_view method, const std::vector<std::string>& segments) const;

 private:
  std::vector<Route> routes_;
};

// Splits a request target into decoded path segments and query pairs (a "+" in the query is a
// space). Fails for a target that is not an absolute path, a bad percent escape, or an encoded
// NUL.
base::Status ParseTarget(std::string_view target, Request& req);
// Decodes %XX escapes (and "+" as space when plus_is_space).
base::Result<std::string> PercentDecode(std::string_view s, bool plus_is_space);

// {"error": message, "reason": reason (left out when empty)} with the status.
Response ErrorResponse(int status, std::string_view message, std::string_view reason = "");
// A JSON reply of the given text.
Response JsonResponse(std::string body, int status = 200);

}  // namespace zuvi::httpd
