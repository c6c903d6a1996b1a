// A profile's secret key: 32 random bytes in a file of their own, readable by this user only,
// with which the profile's stored secrets are sealed. The file is written once, when it is
// missing, and never replaced, so every secret sealed with it stays readable for as long as it
// exists.
//
//   ZUVI_ASSIGN_OR_RETURN(platform::SecretKey key,
//                         platform::OpenSecretKey(state_dir + "/plugin-secrets.key"));
//
// Creation is a new file written and flushed beside the target and then linked to the target's
// name, so a crash never leaves a partial key and of two processes creating it at once both end
// up reading the one that was linked first.
//
// Thread safety: plain functions over paths; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "base/error.h"

namespace zuvi::platform {

inline constexpr size_t kSecretKeyBytes = 32;

// The name of the profile's key file in its profile (state) directory; every stored secret of the
// profile is sealed with this one key.
inline constexpr std::string_view kProfileSecretKeyFile = "plugin-secrets.key";

// The key's bytes; wiped when the value goes away.
class SecretKey {
 public:
  SecretKey() { bytes_.fill(0); }
  explicit SecretKey(const std::array<uint8_t, kSecretKeyBytes>& bytes) : bytes_(bytes) {}
  SecretKey(const SecretKey&) = default;
  SecretKey& operator=(const SecretKey&) = default;
  ~SecretKey();

  const std::array<uint8_t, kSecretKeyBytes>& bytes() const { return bytes_; }

 private:
  std::array<uint8_t, kSecretKeyBytes> bytes_;
};

// A key file that is not exactly a key: a link, not a regular file, not owned by this user,
// open to the group or to others, or not kSecretKeyBytes long.
inline const base::ErrorKind kErrBadSecretKeyFile{"not a usable secret key file"};

// The key at path, created (mode 0600) when no file has that name. The directory must exist.
// Errors: kErrBadSecretKeyFile (wrapped with the path and the reason), or the file system's.
base::Result<SecretKey> OpenSecretKey(std::string_view path);

}  // namespace zuvi::platform
