#include "engine/devices/device_types.h"

#include "engine/devices/channel_types.h"

#include <algorithm>
#include <iterator>
#include <optional>

#include "engine/core/error.h"
#include "internal/store/disk_errors.h"
#include "internal/store/store.h"

namespace zuvi::engine {
namespace {

// The causes of a failed store call that are the file's or the disk's, not the record's: a damaged
// file (named, and not retryable: nothing more is written to it) and a full disk.
std::optional<base::Error> StoreFileCauseErr(const base::Error& err) {
  if (err.Is(store::kErrDamaged)) return NewErr(codes::kUnavailable, err.message());
  if (store::DiskFull(err)) return NewRetryableErr(codes::kResourceExhausted, "the disk is full");
  return std::nullopt;
}

}  // namespace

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
  if (std::optional<base::Error> cause = StoreFileCauseErr(err)) return *std::move(cause);
  return NewRetryableErr(codes::kUnavailable, "the device database failed");
}

base::Error ChannelStoreErr(const base::Error& err) {
  if (err.Is(store::kErrNoChannel)) return NewErr(codes::kNotFound, "no such channel");
  if (err.Is(store::kErrChannelRevision)) {
    return NewErr(codes::kConflict, "the channel changed; reload it");
  }
  if (std::optional<base::Error> cause = StoreFileCauseErr(err)) return *std::move(cause);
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
