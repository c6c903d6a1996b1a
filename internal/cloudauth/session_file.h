// cloud-session.json in the profile directory: reading with its normalisation, and the atomic,
// private write.
//
// The file keeps its keys and layout, but the secret values (access_token, refresh_token and every
// credential) are written sealed with the profile's secret key (platform/sealed_value.h); values
// found in the clear are read as they are and sealed by the next save. A sealed value that no
// longer opens (another key) reads as empty.
//
// Thread safety: plain functions over paths; callers that change the file hold the session lock
// (Manager).
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/fs.h"
#include "internal/cloudauth/session.h"

namespace zuvi::cloudauth {

inline constexpr std::string_view kSessionFileName = "cloud-session.json";
inline constexpr std::string_view kSessionLockName = "cloud-session.lock";
inline constexpr std::string_view kSessionTempPrefix = ".cloud-session-";

std::string SessionPath(std::string_view profile_dir);
std::string SessionLockPath(std::string_view profile_dir);

struct LoadedSession {
  Session session;
  bool present = false;
};

// The session of the profile, normalised by its effective state. A missing file, an empty or
// refused cloud URL and a signed-out session give present false without an error; other read and
// decoding errors are returned.
base::Result<LoadedSession> LoadSession(std::string_view profile_dir);

// The file steps of SaveSession, replaceable by tests that make one of them fail.
class SessionFileSteps {
 public:
  virtual ~SessionFileSteps() = default;
  virtual base::Status Write(base::File& f, std::span<const uint8_t> bytes) {
    return f.Write(bytes);
  }
  virtual base::Status Sync(base::File& f) { return f.Sync(); }
  virtual base::Status Close(base::File& f) { return f.Close(); }
  virtual base::Status Rename(std::string_view from, std::string_view to) {
    return base::Rename(from, to);
  }
};

// Writes a normalised copy of s (two-space indent, one newline, secrets sealed) through a 0600
// temporary ".cloud-session-*" renamed over the file; the directory is created 0700. Nothing is
// replaced when a step fails, and the temporary never stays behind.
base::Status SaveSession(std::string_view profile_dir, const Session& s);
base::Status SaveSession(std::string_view profile_dir, const Session& s, SessionFileSteps& steps);

// Removes the file; a missing one is fine, an empty profile directory does nothing.
base::Status DeleteSession(std::string_view profile_dir);

}  // namespace zuvi::cloudauth
