// Opening this device's identity for a data directory and choosing its default name.
//
// Thread safety: functions; the Storage must be usable from the calling thread.
#pragma once

#include <memory>
#include <string>

#include "base/error.h"
#include "engine/storage.h"
#include "internal/identity/identity.h"

namespace zuvi::engine {

// The key file does not match the public key the data directory recorded.
inline const base::ErrorKind kErrIdentityMismatch{
    "device identity does not match the registered key"};

inline constexpr std::string_view kIdentityDirName = "identity";

// With a recorded "identity.public", opens data_dir/identity without creating it and compares
// keys in constant time (kErrIdentityMismatch on any difference, also a recorded value that is not
// 32 bytes). Without one, opens or creates the key and records its public key; the write's error
// is returned.
base::Result<std::shared_ptr<const identity::Identity>> OpenDeviceIdentity(
    const std::string& data_dir, Storage& storage);

// "device.default_name" when recorded; otherwise the host name when 1 to 64 bytes, else "device-"
// and the first 6 characters of device_id, recorded before it is returned.
base::Result<std::string> DefaultName(Storage& storage, const std::string& device_id);

}  // namespace zuvi::engine
