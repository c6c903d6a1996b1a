#include "engine/devices/device_types.h"

#include "engine/devices/channel_types.h"

#include <algorithm>
#include <iterator>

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

base::Error ChannelStoreErr(const base::Error& err) {
  if (err.Is(store::kErrNoChannel)) return NewErr(codes::kNotFound, "no such channel");
  if (err.Is(store::kErrChannelRevision)) {
    return NewErr(codes::kConflict, "the channel changed; reload it");
  }
  return NewRetryableErr(codes::kUnavailable, "the channel database failed");
}

DeviceInfo NormalizeDeviceInfo(DeviceInfo info) {
  static constexpr std::string_view kKinds[] = {"phone", "tablet", "computer", "unknown"};
  static constexpr std::string_view kOses[] = {"ios",   "android", "linux",
                                               "macos", "windows", "unknown"};
  if (std::find(std::begin(kKinds), std::end(kKinds), info.kind) == std::end(kKinds)) {
    info.kind = "unknown";
  }
  if (std::find(std::begin(kOses), std::end(kOses), info.os) == std::end(kOses)) {
    info.os = "unknown";
  }
  return info;
}

}  // namespace zuvi::engine
