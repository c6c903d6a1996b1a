// The request and reply encodings of the local API: path segments, query strings, the first JSON
// value of a reply, and the error body.
//
// Thread safety: pure functions; any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace zuvi::api {

// Escapes s as one URL path segment: every byte except letters, digits and - _ . ~ $ & + : = @
// becomes %XX (upper-case hex), so / ; , ? % and space are encoded.
std::string EscapePath(std::string_view s);
// Escapes s as a query component: every byte except letters, digits and - _ . ~ becomes %XX, a
// space becomes +.
std::string EscapeQuery(std::string_view s);

// Query parameters: each key with its values in order; encoded with the keys in ascending byte
// order, one key=value pair per value, joined by &.
class Query {
 public:
  void Add(std::string_view key, std::string_view value);
  void AddInt(std::string_view key, int64_t value);
  void AddUint(std::string_view key, uint64_t value);
  bool empty() const { return values_.empty(); }
  std::string Encode() const;
  // path alone when the query is empty, else path?query.
  std::string Append(std::string_view path) const;

 private:
  std::map<std::string, std::vector<std::string>, std::less<>> values_;
};

// Parses the first JSON value of body, ignoring whatever follows it. An empty body (white space
// only) fails with base::kErrEOF.
base::Result<base::json::Value> ParseFirstValue(std::string_view body);

// Decodes the first JSON value of body into out, leniently; out keeps what was read before a
// failure.
template <typename T>
base::Status DecodeReply(std::string_view body, T& out) {
  ZUVI_ASSIGN_OR_RETURN(base::json::Value v, ParseFirstValue(body));
  return base::json::Decode(v, out);
}

// The api error for a failure reply: the body's `error` (or status_text when it is empty or the
// body is not JSON), its `reason`, and status.
base::Error ReplyError(std::string_view body, int status, std::string_view status_text);
// The error body's fields, decoded leniently (a body that is not JSON gives empty fields).
struct ErrorBody;
ErrorBody DecodeErrorBody(std::string_view body);

}  // namespace zuvi::api
