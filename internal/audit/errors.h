// The errors of the audit trail that callers tell apart, and shared time constants.
//
// Thread safety: constants.
#pragma once

#include <cstdint>

#include "base/error.h"

namespace zuvi::audit {

inline const base::ErrorKind kErrRecorderClosed{"audit recorder closed"};
inline const base::ErrorKind kErrInvalidRetention{"invalid audit retention"};
inline const base::ErrorKind kErrGenerationChanged{"audit generation changed"};
inline const base::ErrorKind kErrDiskCap{"audit disk capacity reached"};
inline const base::ErrorKind kErrInvalidPerfSampleQuery{"invalid performance sample query"};
inline const base::ErrorKind kErrPerfCursorExpired{"performance page cursor expired"};
inline const base::ErrorKind kErrInvalidPerfBaselineQuery{"invalid performance baseline query"};
inline const base::ErrorKind kErrInvalidPerfRunBaselineQuery{
    "invalid performance run baseline query"};
inline const base::ErrorKind kErrInvalidPerfSessionQuery{"invalid performance session query"};

inline constexpr int64_t kDayMs = 24LL * 60 * 60 * 1000;
inline constexpr int64_t kMiB = 1024 * 1024;

}  // namespace zuvi::audit
