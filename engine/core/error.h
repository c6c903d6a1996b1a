// The engine's error record (internal/enginerecords/error.h) under the engine's names, and the
// errors of the engine's own services.
//
// Thread safety: values and pure functions.
#pragma once

#include <optional>

#include "base/error.h"
#include "internal/enginerecords/error.h"

namespace zuvi::engine {

namespace codes = enginerecords::codes;
using enginerecords::AsError;
using enginerecords::Code;
using enginerecords::CtxErr;
using enginerecords::ErrClosed;
using enginerecords::ErrCrossNetworkLimit;
using enginerecords::Error;
using enginerecords::ErrorOf;
using enginerecords::ErrReceiveDiscarded;
using enginerecords::Fail;
using enginerecords::FindError;
using enginerecords::IsShared;
using enginerecords::kErrEngine;
using enginerecords::NewErr;
using enginerecords::NewRetryableErr;
using enginerecords::ToStatus;

// Maps a failure of the pairing-code service, by its reason, to the user-facing error; nullopt for
// any other error or an unknown reason.
std::optional<base::Error> CodeFailure(const base::Error& err);

}  // namespace zuvi::engine
