#include "engine/device_types.h"

#include "engine/core/error.h"
#include "internal/store/store.h"

namespace zuvi::engine {

base::Error DeviceStoreErr(const base::Error& err) {
  if (err.Is(store::kErrNoDevice) || err.Is(store::kErrNoBinding)) {
    return NewErr(codes::kNotFound, "no such device or binding");
  }
  if (err.Is(store::kErrDeviceRevision) || err.Is(store::kErrBindingRevision)) {
    return NewErr(codes::kConflict, "the device changed; reload it");
  }
  if (err.Is(store::kErrDeviceKeyConflict)) {
    return NewErr(codes::kIdentityMismatch, "the device identity conflicts with a registered one");
  }
  return NewRetryableErr(codes::kUnavailable, "the device database failed");
}

}  // namespace zuvi::engine
