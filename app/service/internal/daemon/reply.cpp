#include "app/service/internal/daemon/reply.h"

#include <charconv>
#include <limits>
#include <string_view>
#include <utility>

#include "engine/core/error.h"
#include "internal/localconfig/manager.h"

namespace zuvi::daemon {
namespace {

int StatusOf(std::string_view code) {
  namespace c = engine::codes;
  if (code == c::kInvalidArgument || code == c::kInvalid || code == c::kIncomplete) return 400;
  if (code == c::kPermissionDenied) return 403;
  if (code == c::kNotFound) return 404;
  if (code == c::kConflict || code == c::kInvalidState || code == c::kInUse ||
      code == c::kIdentityMismatch || code == c::kSourceChanged || code == c::kProtocolMismatch) {
    return 409;
  }
  if (code == c::kResourceExpired || code == c::kExpired) return 410;
  if (code == c::kLimitExceeded) return 413;
  if (code == c::kRateLimited) return 429;
  if (code == c::kUnsupported) return 501;
  if (code == c::kUnavailable || code == c::kClosed || code == c::kSuspended ||
      code == c::kResourceExhausted || code == c::kLanUnreachable) {
    return 503;
  }
  if (code == c::kTimeout) return 504;
  return 500;
}

// The engine's refusals that name its own record fields, in the terms of the local API's requests.
constexpr std::pair<std::string_view, std::string_view> kRequestTerms[] = {
    {"invalid submission RequestID",
     "request_id: a request ID is required, and it must not begin with \"obs:\" or \"recv:\""},
    {"RequestID is required", "request_id: a request ID is required"},
    {"HistoryID is required", "history_id: a history ID is required"},
    {"RequestID and HistoryID are required", "request_id and history_id are required"},
    {"ExpiresAtMs must be 0 or in the future",
     "expires_at_ms: 0 (no expiry) or a time in the future, in milliseconds since 1970"},
    {"ID and a non-zero ExpectedRevision are required",
     "revision: the revision it was read at is required"},
    {"every item needs an ID and a non-zero ExpectedRevision",
     "every item needs an id and the revision it was read at"},
    {"DeviceIDs must be omitted or non-empty", "device_ids: a device ID must not be empty"},
    {"DeviceIDs has a repeated ID", "device_ids: a device is named twice"},
};

std::string_view InRequestTerms(std::string_view message) {
  for (const auto& [engine_text, api_text] : kRequestTerms) {
    if (message == engine_text) return api_text;
  }
  return message;
}

}  // namespace

httpd::Response ErrorReply(const base::Error& err) {
  if (const engine::Error* e = engine::FindError(err)) {
    // The desktop's clients know the rate limit by this spelling.
    std::string reason = e->code == engine::codes::kRateLimited ? "rate-limited" : e->code;
    const std::string_view message =
        e->code == engine::codes::kInvalidArgument ? InRequestTerms(e->message) : e->message;
    return httpd::ErrorResponse(StatusOf(e->code), message, reason);
  }
  if (err.Is(base::kDeadlineExceeded)) {
    return httpd::ErrorResponse(504, "the operation timed out", "timeout");
  }
  if (err.Is(base::kCanceled)) {
    return httpd::ErrorResponse(503, "the service is shutting down", "unavailable");
  }
  return httpd::ErrorResponse(500, err.message(), "internal");
}

httpd::Response BadRequest(std::string_view message) {
  return httpd::ErrorResponse(400, InRequestTerms(message), "invalid_argument");
}

httpd::Response ConfigRefusal(std::string_view message) {
  if (message == config::kErrChanged) return httpd::ErrorResponse(409, message, "conflict");
  for (std::string_view io : config::kFileErrors) {
    if (message == io) return httpd::ErrorResponse(500, message, "internal");
  }
  return BadRequest(message);
}

base::Status CheckRecordShape(std::string_view body) {
  const size_t first = body.find_first_not_of(" \t\r\n");
  if (first != std::string_view::npos && body[first] == '{') return {};
  return base::Err(base::json::kErrType, "json: the body must be a JSON object");
}

namespace {

// The decoder's text with its nested field prefixes ('json: field "snapshot": json: field
// "Parts[0].Data": encoding: invalid base64') joined into the key as the request writes it
// ('key "snapshot.Parts[0].Data": invalid base64'); any other text as it is.
std::string InBodyTerms(std::string_view text) {
  constexpr std::string_view kField = "json: field \"", kEnd = "\": ";
  std::string key;
  while (text.starts_with(kField)) {
    const size_t end = text.find(kEnd, kField.size());
    if (end == std::string_view::npos) break;
    const std::string_view name = text.substr(kField.size(), end - kField.size());
    if (!key.empty() && !name.starts_with('[')) key += '.';
    key += name;
    text.remove_prefix(end + kEnd.size());
  }
  if (key.empty()) return std::string(text);
  for (std::string_view package : {"json: ", "encoding: "}) {
    if (text.starts_with(package)) text.remove_prefix(package.size());
  }
  return "key \"" + key + "\": " + std::string(text);
}

}  // namespace

base::Error BodyError(const base::Error& err) {
  constexpr std::string_view kUnknown = "json: unknown field ";
  if (err.Is(base::json::kErrUnknownField) && err.message().starts_with(kUnknown)) {
    return base::Error(base::json::kErrUnknownField, "invalid request body: unknown key " +
                                                         err.message().substr(kUnknown.size()));
  }
  std::string terms = InBodyTerms(err.message());
  if (terms == err.message()) return base::Wrap(err, "invalid request body");
  return base::Error("invalid request body: " + terms);
}

base::Status RequireKeys(const httpd::Request& req, std::initializer_list<std::string_view> keys,
                         const base::json::ReadOptions& options) {
  ZUVI_RETURN_IF_ERROR(CheckRecordShape(req.body));
  base::Result<base::json::Value> doc = base::json::Parse(req.body, options);
  if (!doc) return base::Err(base::Wrap(doc.error(), "invalid request body"));
  for (std::string_view key : keys) {
    const base::json::Value* v = doc->Find(key);
    if (v == nullptr || v->is_null()) {
      return base::Err("invalid request body: " + std::string(key) + " is required");
    }
  }
  return {};
}

base::Result<uint64_t> ParseUint(std::string_view text) {
  uint64_t v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || p != text.data() + text.size()) {
    return base::Err("not an unsigned decimal number");
  }
  return v;
}

base::Result<int64_t> QueryInt(const httpd::Request& req, std::string_view key) {
  std::string text = req.Query(key);
  if (text.empty()) return 0;
  base::Result<uint64_t> v = ParseUint(text);
  if (!v || *v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    return base::Err(std::string(key) + ": not a non-negative decimal number");
  }
  return static_cast<int64_t>(*v);
}

base::Result<int64_t> QueryRevision(const httpd::Request& req) {
  if (!req.HasQuery("revision")) return base::Err("revision: a decimal revision is required");
  ZUVI_ASSIGN_OR_RETURN(int64_t rev, QueryInt(req, "revision"));
  if (rev <= 0) return base::Err("revision: a decimal revision is required");
  return rev;
}

}  // namespace zuvi::daemon
