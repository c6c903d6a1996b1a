// Interface texts of bindings (sync paths) and sync channels: error and path labels, direction
// labels, the policy summary, why a content kind cannot be changed, and channel names. Every
// result is translated for the current language.
//
// Thread safety: UI thread only (reads the view).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "app/desktop/internal/desktopui/live/device_roster.h"

namespace zuvi::desktopui {
struct ViewState;
}

namespace zuvi::desktopui::devices {

// The translation of key with each "%s" or "%d" replaced by the next value, in order.
std::string Fill(const ViewState& v, std::string_view key,
                 std::initializer_list<std::string> values);

std::string BindingErrorLabel(const ViewState& v, std::string_view code);
// Empty for a path it does not know.
std::string BindingPathLabel(const ViewState& v, std::string_view path);
std::string BindingDirectionShortLabel(const ViewState& v, std::string_view direction);
// The content kind "文件" as the policy texts name it ("Files", where a lone file is "File").
std::string FilesKindLabel(const ViewState& v);
std::string BindingPolicySummary(const ViewState& v, const DeviceBinding& b);

struct LockReason {
  std::string reason;  // translated; empty when not locked
  bool locked = false;
};
// kind: "text", "images" or "files"; channel may be null.
LockReason BindingTypeLockedReason(const ViewState& v, const SyncChannel* channel,
                                   std::string_view kind);

std::string ChannelDisplayName(const ViewState& v, std::string_view id);
std::string ChannelStateLabel(const ViewState& v, std::string_view state);
std::string ChannelSelectLabel(const ViewState& v, const SyncChannel& c);

std::string DeviceCategoryLabel(const ViewState& v, std::string_view kind);
std::string DeviceOSLabel(const ViewState& v, std::string_view os);

// A byte count in MiB in the shortest form that reads back as the same number, switching to an
// exponent below 1e-4 and from 1e6 ("50", "1.5", "1e+06").
std::string MiBText(int64_t bytes);

}  // namespace zuvi::desktopui::devices
