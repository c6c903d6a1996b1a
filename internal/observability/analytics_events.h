// Product analytics events and exception events: the closed vocabulary of product events, the
// capture messages built from them and from exception reports, and the rewrite that every
// outgoing batch passes before it leaves the process. The rewrite keeps, of each event, only the
// members and properties listed here, whatever the capture client wrote: regular events keep
// uuid, timestamp, distinct_id, event and eleven known properties (each at most 2048 bytes once
// rewritten); "$exception" events are rebuilt with the analytics identity, sanitised items and
// frames without addresses (each at most 16384 bytes).
//
// Thread safety: plain values and pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "internal/observability/exceptions.h"

namespace zuvi::observability {

// One product event as the engine hands it over.
struct ProductEvent {
  std::string name;
  std::string product;
  std::string result;
  std::string code;
  std::string content_kind;
  std::string action_category;
  std::string source_kind;
};

inline constexpr size_t kMaxBatchEvents = 64;
inline constexpr size_t kMaxBatchBodyBytes = 512 * 1024;
inline constexpr size_t kMaxRegularEventBytes = 2048;
inline constexpr size_t kMaxExceptionEventBytes = 16384;

inline const base::ErrorKind kErrInvalidDestination{"invalid analytics destination"};
inline const base::ErrorKind kErrInvalidBatch{"invalid analytics batch"};
inline const base::ErrorKind kErrOversizeEvent{"oversize analytics event"};
inline const base::ErrorKind kErrInvalidExceptionEvent{"invalid exception event"};
inline const base::ErrorKind kErrMissingExceptionProperties{"missing exception properties"};
inline const base::ErrorKind kErrMissingExceptionList{"missing exception_list"};
inline const base::ErrorKind kErrInvalidExceptionList{"invalid exception_list"};
inline const base::ErrorKind kErrOversizeException{"oversize exception event"};

// Every field within its accepted values (the empty value is accepted for all but the name).
bool ValidProductEvent(const ProductEvent& e);
// "cli", "desktop" and "mobile" stay; anything else is "cli".
std::string NormalizeProduct(std::string_view product);

// The origin (scheme "://" host and port) of an absolute URL, "" when it does not parse.
std::string AnalyticsHost(std::string_view endpoint);
// True when url is exactly host + "/batch/" with no query or fragment.
bool AnalyticsDestination(std::string_view url, std::string_view host);

// What every analytics message carries about the program.
struct AnalyticsProgram {
  std::string default_product;  // used when an event names none
  std::string version;          // already in its safe form
};

// The capture message of one accepted product event (distinct_id is the identity).
base::json::Value ProductMessage(const ProductEvent& e, std::string_view identity,
                                 const AnalyticsProgram& program);
// The capture message of one sanitised exception report, timestamped with the report's own time
// or now_nanos when it has none.
base::json::Value ExceptionMessage(const ExceptionReport& r, std::string_view identity,
                                   const AnalyticsProgram& program, int64_t now_nanos);

// The rewritten form of one outgoing "$exception" event.
base::Result<std::string> FilterExceptionBatchEvent(const base::json::Value& event,
                                                    std::string_view identity);
// The rewritten body of one outgoing batch: {"api_key":...,"batch":[...]} with every event
// rewritten in order.
base::Result<std::string> RewriteAnalyticsBatch(std::string_view body, std::string_view identity);

}  // namespace zuvi::observability
