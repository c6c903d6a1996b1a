// The delivery section of a history item's detail: how the item reached each target, from the
// live state of its newest send while the service lists it, else from the per-target sync state
// stored with the item, else per sync backend, else the item's sync status alone.
//
// Thread safety: UI thread only; the state labels are pure.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/desktop/internal/desktopkit/delivery.h"
#include "app/desktop/internal/desktopkit/kit.h"
#include "app/desktop/internal/desktopui/live/entry.h"
#include "app/desktop/internal/desktopui/live/operation_records.h"
#include "gui/ui.h"

namespace zuvi::desktopui {
struct ViewState;
}
namespace zuvi::desktopui::plugins {
class PluginPictures;
}

namespace zuvi::desktopui::transfers {

// The label key and tone of a sync state word.
std::string_view SyncStateLabel(std::string_view state);
desktopkit::StatusTone SyncStateTone(std::string_view state);

std::optional<Operation> OperationForHistory(const ViewState& v, std::string_view history_id);
// The item's stored per-target state as a send operation (no ID, request or phase).
std::optional<Operation> PersistedOperationForEntry(const Entry* entry);

// pictures may be null: the rows then carry no channel pictures.
desktopkit::DeliveryTargetItem DeliveryTargetItem(const ViewState& v, std::string_view owner,
                                                  const TargetStatus& target,
                                                  plugins::PluginPictures* pictures);
std::vector<desktopkit::DeliveryTargetItem> HistoryBackendItems(const ViewState& v,
                                                                const Entry& entry,
                                                                plugins::PluginPictures* pictures);

// The card the section shows in this frame: its element key ("card" or "backends"), its props
// and the operation its rows come from (none for the backends and the status card).
struct DeliveryForm {
  std::string key;
  desktopkit::DeliveryCardProps props;
  std::optional<Operation> shown;
};
DeliveryForm DeliverySectionForm(const ViewState& v, const Entry& entry, bool in_drawer,
                                 plugins::PluginPictures* pictures);

// Draws the section into the current parent and starts a retry its card reports for the
// selected entry.
void DeliverySection(gui::Ui& ui, ViewState& v, const desktopkit::Kit& kit, const Entry& entry,
                     bool in_drawer, plugins::PluginPictures* pictures = nullptr);

}  // namespace zuvi::desktopui::transfers
