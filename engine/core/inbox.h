// The transient inbox: staging directories of content objects and received transfers, which live
// only between an engine's creation and its close.
//
// Thread safety: functions; called by New before the engine is shared.
#pragma once

#include <string>

#include "base/error.h"

namespace zuvi::engine {

inline const base::ErrorKind kErrInboxNotPlain{"temporary inbox is not a plain directory"};
inline constexpr std::string_view kReceiveDirName = "zuvi-recv";
inline constexpr std::string_view kContentDirPrefix = "zuvi-content-";

// Removes what an earlier run left: every directory named "zuvi-recv" or starting with
// "zuvi-content-" directly inside inbox (through a rooted handle). A missing inbox is fine; a link
// or non-directory gives kErrInboxNotPlain; other entries stay.
base::Status ClearTransientInbox(const std::string& inbox);

}  // namespace zuvi::engine
