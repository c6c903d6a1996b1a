// How a delivery target is named in the transfer centre and the delivery section: its label and
// icon, whether it is an external channel, which device a retry of it goes to, the texts of a
// failed target and the summary that counts delivered targets. Texts come back translated.
//
// Thread safety: UI thread (reads the view and the live model's peers); Fill is pure.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "app/desktop/internal/desktopkit/kit.h"
#include "app/desktop/internal/desktopui/live/operation_records.h"

namespace zuvi::desktopui {
struct ViewState;
struct Device;
}  // namespace zuvi::desktopui

namespace zuvi::desktopui::transfers {

// Fills "%d" and "%s" in order with the values and turns "%%" into "%".
std::string Fill(std::string_view text, std::initializer_list<std::string_view> values);
// Tr of the key, filled.
std::string TrFill(const ViewState& v, std::string_view key,
                   std::initializer_list<std::string_view> values);
// The percentage rounded half away from zero, "42%".
std::string PercentText(double percent);

// The device's ID or device ID equals id (exact bytes); an empty id names no device.
bool DeviceMatches(const Device& d, std::string_view id);

// The owner's ID (operation or history item), backend ID and raw target ID joined by ":".
std::string TargetRowKey(std::string_view owner, const TargetStatus& target);

struct TargetMeta {
  std::string label;
  std::string icon;
  bool external = false;
  std::string device_ref;  // the device a retry is sent to; empty: no device retry
};
TargetMeta DeliveryTargetMeta(const ViewState& v, const TargetStatus& target);

// The short text of a failure code (translated); empty for no error.
std::string TargetErrorText(const ViewState& v, const std::optional<api::EngineError>& error);
// A device target never sent because sync is paused on this device.
bool DeviceSendBlockedBySyncPolicy(const TargetStatus& target);

struct FailedLook {
  desktopkit::StatusTone tone = desktopkit::ToneDanger;
  std::string status;  // translated
  std::string reason;  // translated; may be empty
};
// The look of a target in state "failed".
FailedLook FailedTargetPresentation(const ViewState& v, bool external, const TargetStatus& target);

std::string DeliverySummary(const ViewState& v, int sent, int total, bool external);
std::string DeviceKindIcon(std::string_view kind);

}  // namespace zuvi::desktopui::transfers
