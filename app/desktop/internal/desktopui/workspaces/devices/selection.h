// The devices workspace's selection key (DevicesState::device_list), its repair every frame, the
// aggregate status of a device and the helpers on pending requests.
//
// Keys: "local", a device ID, "pending:queue", "pending:" + request ID, "channels:overview",
// "channel:" + channel ID, "candidate:" + candidate ID. The prefixes are tested before any device
// lookup, so an ID that begins with one is never taken for a device.
//
// Thread safety: UI thread only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/desktop/internal/desktopui/live/device_roster.h"

namespace zuvi::desktopui {
struct ViewState;
}

namespace zuvi::desktopui::devices {

inline constexpr std::string_view kLocalKey = "local";
inline constexpr std::string_view kPendingQueueKey = "pending:queue";
inline constexpr std::string_view kChannelsOverviewKey = "channels:overview";
inline constexpr std::string_view kPendingPrefix = "pending:";
inline constexpr std::string_view kChannelPrefix = "channel:";
inline constexpr std::string_view kCandidatePrefix = "candidate:";

enum class KeyKind { kPendingQueue, kChannelsOverview, kPending, kChannel, kCandidate, kDevice };

struct ParsedKey {
  KeyKind kind = KeyKind::kDevice;
  std::string_view id;  // the rest after the prefix; the whole key for a device
};
ParsedKey ParseDeviceKey(std::string_view key);

const Device* FindDevice(const ViewState& v, std::string_view id);
const PendingDevice* FindPending(const ViewState& v, std::string_view id);
const DeviceCandidate* FindCandidate(const ViewState& v, std::string_view id);
const ExternalChannel* FindChannel(const ViewState& v, std::string_view id);
const SyncChannel* FindSyncChannel(const ViewState& v, std::string_view id);

// Repairs a key that names something gone; leaves it alone before any device is known, and a
// request key before the live model's first load.
void EnsureDeviceSelection(ViewState& v);

// Selects a key as a roster row does: ends a rename, opens the detail, clears the note and, in a
// compact window, hides the sidebar.
void SelectDeviceKey(ViewState& v, std::string_view key);

struct AggregateStatus {
  std::string label;  // translated
  int tone = 0;       // pill tone: 0 neutral, 1 success, 3 warning
  bool online = false;
};
AggregateStatus DeviceAggregateStatus(const ViewState& v, const Device& d);

// The note the detail shows (a translation key; empty for none), for the panels drawn inside it.
const std::string& DetailNote(const ViewState& v);

// Shows the devices page on the request, or on the queue when the ID is empty or unknown.
void OpenPendingDevice(ViewState& v, std::string_view id);

// The request that belongs to the add-device task in progress ("invite" or "wait"), if any.
std::optional<PendingDevice> MatchingInlinePending(const ViewState& v);

// The display names of the request's sync paths joined by "、".
std::string PendingPathNames(const ViewState& v, const PendingDevice& p);

}  // namespace zuvi::desktopui::devices
