// The window's two prompts as overlays of the shell: the confirmation of a removal, carried out
// through the live model once confirmed, and the dialog that explains the lightweight mode.
//
// Thread safety: the overlays run on the UI thread; a RemovalSender runs on the live model's
// worker.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "app/desktop/internal/desktopui/workspace.h"
#include "app/desktop/internal/mainprompts/mainprompts.h"
#include "base/context.h"
#include "base/error.h"

namespace zuvi::desktopui::mainwindow {

// The revisions a removal names, as the view knows them: the live peers, then the projected
// devices, their bindings and the external channels.
class ViewRevisions final : public mainprompts::Revisions {
 public:
  explicit ViewRevisions(const ViewState& v) : v_(v) {}
  std::optional<uint64_t> Device(std::string_view device_id) const override;
  std::optional<uint64_t> Binding(std::string_view device_id,
                                  std::string_view binding_id) const override;
  std::optional<uint64_t> Channel(std::string_view channel_id) const override;

 private:
  const ViewState& v_;
};

// Sends one removal request (method and route with its query) to the service.
using RemovalSender = std::function<base::Status(const base::Context&, std::string_view method,
                                                 std::string_view path)>;

// Carries out a confirmed removal: a request as the busy mutation, the history deletion, or the
// whole history's clearing through the settings workspace.
void ApplyRemoval(ViewState& v, const mainprompts::Removal& removal, const RemovalSender& send);

// The "confirm" overlay: the pending confirmation of v.confirm.
Overlay ConfirmOverlay(RemovalSender send);
// The "lightweight-close" overlay: v.lightweight_close while open; its cancel saves the
// configuration with the normal mode.
Overlay LightweightCloseOverlay();

}  // namespace zuvi::desktopui::mainwindow
