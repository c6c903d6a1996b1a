// What every route handler shares: engine errors as error replies, records as JSON replies, and
// request bodies decoded leniently.
//
// Thread safety: pure functions.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "internal/httprouter/router.h"

namespace zuvi::daemon {

// The error reply of err: an engine error with its code as the reason and a status for the code;
// any other error as 500 "internal". The engine's refusals that name its own record fields
// ("ExpiresAtMs") are told in the terms of the request ("expires_at_ms"), here and in BadRequest.
httpd::Response ErrorReply(const base::Error& err);
// 400 "invalid_argument" with message.
httpd::Response BadRequest(std::string_view message);

// The configuration's refusal of a change, which left the file as it was: 409 "conflict" when
// the file changed since the caller read it, 500 "internal" when it could not be locked, read,
// encoded or written, and 400 "invalid_argument" for a text or value it does not accept.
httpd::Response ConfigRefusal(std::string_view message);

template <typename T>
httpd::Response JsonReply(const T& value, int status = 200) {
  base::Result<std::string> text = base::json::Marshal(value);
  if (!text) return ErrorReply(text.error());
  return httpd::JsonResponse(std::move(*text), status);
}

// What one request body may hold once parsed: no record nests deeper, and the value bound keeps
// the parsed form of a body of many tiny values (which takes many times the body's own size) to
// a few tens of megabytes.
inline constexpr base::json::ReadOptions kBodyReadOptions{.max_depth = 64, .max_values = 256 << 10};

// Fails at once when the body's first character says it is not the object a record needs.
base::Status CheckRecordShape(std::string_view body);

// "invalid request body: <why>", a key the record does not have named as the caller wrote it.
base::Error BodyError(const base::Error& err);

// As kBodyReadOptions, but a key the record does not have is refused, and named: for the bodies
// of changes and queries, in which a misspelt key would quietly change what the call does (a
// search that matches everything, content meant to stay here sent to other devices).
inline constexpr base::json::ReadOptions kStrictBodyReadOptions{
    .strict = true,
    .max_depth = kBodyReadOptions.max_depth,
    .max_values = kBodyReadOptions.max_values};
// As kStrictBodyReadOptions, and text that is not valid UTF-8 is refused rather than repaired:
// for bodies whose strings are stored as they were sent.
inline constexpr base::json::ReadOptions kExactBodyReadOptions{
    .strict = true,
    .max_depth = kBodyReadOptions.max_depth,
    .max_values = kBodyReadOptions.max_values,
    .exact_utf8 = true};

// Decodes a request body; an empty body decodes as {}. The parse is bounded by options (by
// default kBodyReadOptions: unknown keys ignored) and a record's body that is not an object is
// refused before it is parsed.
template <typename T>
base::Result<T> DecodeBody(const httpd::Request& req,
                           const base::json::ReadOptions& options = kBodyReadOptions) {
  std::string_view body = req.body;
  if (body.find_first_not_of(" \t\r\n") == std::string_view::npos) body = "{}";
  if constexpr (base::json::internal::HasFields<T>) {
    if (base::Status shape = CheckRecordShape(body); !shape) {
      return base::Err(base::Wrap(shape.error(), "invalid request body"));
    }
  }
  base::Result<T> v = base::json::Unmarshal<T>(body, options);
  if (!v) return base::Err(BodyError(v.error()));
  return v;
}

// Fails with "invalid request body: <key> is required" for the first of keys that the body's
// object lacks or holds as null: for keys whose absence a lenient decode would read as "" or 0,
// which would change what is written.
// The parse is bounded by options.
base::Status RequireKeys(const httpd::Request& req, std::initializer_list<std::string_view> keys,
                         const base::json::ReadOptions& options = kBodyReadOptions);

// Parses a decimal unsigned integer (the whole text).
base::Result<uint64_t> ParseUint(std::string_view text);
// The query value of key as a non-negative int64; 0 when absent. The error names the key.
base::Result<int64_t> QueryInt(const httpd::Request& req, std::string_view key);
// The revision a removal names in its query: required and positive.
base::Result<int64_t> QueryRevision(const httpd::Request& req);

}  // namespace zuvi::daemon
