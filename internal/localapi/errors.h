// The errors of the local API client: the service's refusals (`Error`: message, reason, status),
// the fixed connection errors, the engine error records the service sends inside replies, and
// ReasonOf, the one place callers read a machine reason from.
//
// Thread safety: values and pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"

namespace zuvi::api {

// Returned whenever the connection to the service's socket cannot be made (no socket file, nobody
// listening, refused). Callers test it by identity: err.Is(kErrServiceNotRunning).
inline const base::ErrorKind kErrServiceNotRunning{"the zuvi service is not running"};
// Lease refusals: the service is shutting down, or is not the generation the caller named.
inline const base::ErrorKind kErrServiceRetiring{"the zuvi service is shutting down"};
inline const base::ErrorKind kErrServiceReplaced{"the zuvi service was replaced"};
// The kind of every base::Error that carries an api::Error.
inline const base::ErrorKind kErrLocalAPI{"local api error"};
// The kind of every base::Error that carries an EngineError received from the service.
inline const base::ErrorKind kErrServiceEngine{"service engine error"};

// A refusal by the service (or a local refusal shaped like one): the text shown, the machine reason
// callers branch on, and the HTTP status (0 where the operation reports none).
struct Error {
  std::string message;
  std::string reason;
  int status = 0;
};

// The JSON body of every failure reply of the service.
struct ErrorBody {
  std::string error;
  std::string reason;
};

// The engine's error record as the service sends it inside replies (a failed submission, an adapter
// reply). The client keeps its own form so that it does not depend on the engine library.
struct EngineError {
  std::string code;
  std::string message;
  bool retryable = false;
  int64_t retry_after_ms = 0;
};

// A base::Error with kind kErrLocalAPI, message e.message and e as its detail.
base::Error NewError(std::string message, std::string reason, int status);
// A base::Error with kind kErrServiceEngine printing as "code: message", carrying e.
base::Error NewEngineError(EngineError e);

// The api::Error anywhere in err's chain, or nullptr. Lives as long as err.
const Error* FindError(const base::Error& err);
// The EngineError anywhere in err's chain, or nullptr. Lives as long as err.
const EngineError* FindEngineError(const base::Error& err);

// The machine reason carried by err: the reason of an api::Error in its chain, else the code of an
// engine error in its chain, else "".
std::string ReasonOf(const base::Error& err);
std::string ReasonOf(const base::Status& status);

}  // namespace zuvi::api

template <>
struct zuvi::base::json::Fields<zuvi::api::ErrorBody> {
  using T = zuvi::api::ErrorBody;
  static constexpr auto kList =
      FieldList{Field("error", &T::error), Field("reason", &T::reason, kOmitEmpty)};
};

template <>
struct zuvi::base::json::Fields<zuvi::api::EngineError> {
  using T = zuvi::api::EngineError;
  static constexpr auto kList = FieldList{Field("code", &T::code), Field("message", &T::message),
                                          Field("retryable", &T::retryable, kOmitEmpty),
                                          Field("retry_after_ms", &T::retry_after_ms, kOmitEmpty)};
};
