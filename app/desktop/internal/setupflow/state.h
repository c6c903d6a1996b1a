// The desktop's own setup record of a profile, desktop-setup.json: read, and saved atomically.
//
// Thread safety: plain functions over files; callers serialise writers of one profile.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace zuvi::setupflow {

inline constexpr std::string_view kSetupFile = "desktop-setup.json";
inline constexpr std::string_view kTempPrefix = ".desktop-setup-";
inline constexpr size_t kMaxDismissedAnnouncements = 200;

struct State {
  // Set up by the desktop (a profile found with a usable database and no other state).
  bool complete = false;
  // The previous-version data directory last chosen in the wizard (absolute).
  std::string source{};
  // Dismissed announcement IDs, oldest first.
  std::vector<std::string> dismissed_announcements{};
  bool dismissed_lightweight_close_prompt = false;

  bool operator==(const State&) const = default;
};

struct ReadResult {
  State state;
  bool present = false;
};

// The record in dir; a missing file is an empty state that is not present. Content that is not the
// record fails with "invalid desktop setup state".
base::Result<ReadResult> ReadDesktopState(std::string_view dir);
// Writes the record as one compact JSON line through a private temporary file that is flushed and
// renamed over the record (dir is created, mode 0700).
base::Status Save(std::string_view dir, const State& state);

}  // namespace zuvi::setupflow

template <>
struct zuvi::base::json::Fields<zuvi::setupflow::State> {
  using S = zuvi::setupflow::State;
  static constexpr auto kList = FieldList{
      Field("complete", &S::complete, kOmitEmpty), Field("source", &S::source, kOmitEmpty),
      Field("dismissed_announcements", &S::dismissed_announcements, kOmitEmpty),
      Field("dismissed_lightweight_close_prompt", &S::dismissed_lightweight_close_prompt,
            kOmitEmpty)};
};
