// The live model's device actions: answering pairing requests, renaming a device, switching and
// shaping its paths, editing external channels, turning synchronisation back on, pairing,
// withdrawing an invitation and refreshing connection states. All but the withdrawal and the
// refresh run as the busy mutation; switches and edits show at once and go back when the service
// refuses, as long as the record still carries the revision that was sent.
//
// Thread safety: UI thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/desktop/internal/desktopui/live/device_roster.h"
#include "internal/localapi/localapi.h"

namespace zuvi::desktopui {

struct ViewState;

inline constexpr int64_t kDeviceRefreshTimeoutMs = 12'000;

// Accepts or denies a pairing request. Denying a known device rejects only its new paths.
void ApproveLive(ViewState& v, const std::string& request_id, bool accept);
void RejectLivePendingPaths(ViewState& v, const std::string& device_id);
// An empty name goes back to the name the device reports.
void RenameLivePeer(ViewState& v, const std::string& device_id, int64_t revision,
                    const std::string& name);
void SetLiveBindingSync(ViewState& v, const std::string& binding_id, int64_t revision, bool on);
// Empty directions are sent as "bidirectional"; an absent switch stays as it is.
void SetLiveBindingPolicy(ViewState& v, const std::string& binding_id, int64_t revision,
                          std::optional<bool> on, BindingPolicy policy);
// Switches every authorized path of the list whose switch differs.
void SetLiveAllBindingsSync(ViewState& v, const std::vector<DeviceBinding>& bindings, bool on);
void UpdateLiveChannel(ViewState& v, const std::string& channel_id, int64_t revision,
                       std::optional<std::string> name, std::optional<bool> enabled,
                       std::optional<bool> auto_apply);
void EnableLiveGlobalSync(ViewState& v);
// A candidate's ID through its channel, or what the user typed: a pairing code, else a ticket or
// address, through the pairing sheet's channel.
void PairLive(ViewState& v, const std::string& target, const std::string& candidate_channel);
void IgnoreLiveCandidate(ViewState& v, const std::string& candidate_id);
void CancelLiveInvitation(ViewState& v);
// A fresh pairing code for the open invitation at once (the sheet's refresh).
void RenewLivePairingCode(ViewState& v);
// An empty ID refreshes every device.
void RefreshLiveDevices(ViewState& v, const std::string& device_id);

// Opens the add-device sheet on the invitation, for a device (empty: a new one) and a preferred
// channel (kept only when it can pair).
void OpenPairingSheet(ViewState& v, const std::string& device_id,
                      const std::string& preferred_channel);
// Moves the sheet to a task ("invite", "connect", "wait", ...; empty closes it). Leaving the
// invitation withdraws it.
void SetDeviceTask(ViewState& v, const std::string& task);

// The service's answers copied into the view.
void RemoveLivePending(ViewState& v, const std::string& request_id);
void ApplyLiveBindingUpdate(ViewState& v, const base::json::Value& binding);
void ApplyLiveChannelUpdate(ViewState& v, const api::PeerStatus& channel);
void ApplyLivePeerRename(ViewState& v, const api::PeerStatus& peer);

// Registers what the devices workspace does for the live model and the other workspaces: the
// invitation's renewal and its code's deadline, the end of a join, the task sheet's state and the
// opening of the first pending device.
void InstallDevicesCommands(ViewState& v);

// Whether typed text reads as a pairing code: six ASCII digits, a hyphen allowed after the third.
bool IsPairingCode(std::string_view text);

}  // namespace zuvi::desktopui
