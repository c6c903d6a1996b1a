// The small visual vocabulary of the device pages: cards, section headers, detail chips, the
// outlined danger and the approve buttons, status pills and badges, icon tiles and avatars. Texts
// passed in are already translated.
//
// Thread safety: UI thread of the window being built.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "app/desktop/internal/desktopkit/kit.h"
#include "app/desktop/internal/desktopui/live/device_roster.h"
#include "gui/ui.h"

namespace zuvi::desktopui {
struct ViewState;
}

namespace zuvi::desktopui::devices {

// A single-line text run in a size, weight and colour.
gui::El PlainText(gui::Ui& ui, std::string_view text, gui::Key key, float size, int weight,
                  gui::Color color);
// A text in one of the kit's type styles ("caption-1-regular", "body-2-medium", ...).
gui::El TypeText(gui::Ui& ui, std::string_view text, gui::Key key, std::string_view style,
                 gui::Color color);
// A caption-style secondary text under its own key.
void CaptionText(const desktopkit::Kit& kit, gui::Ui& ui, std::string_view text, gui::Key key);

// A card to fill (padding 18/20, radius 14, gap 14).
gui::El SectionCard(const desktopkit::Kit& kit, gui::Ui& ui, gui::Key key = {});
// A nested card to fill (padding 14/16, radius 12, gap 12).
gui::El SubCard(const desktopkit::Kit& kit, gui::Ui& ui, gui::Key key = {});
void SectionHeader(const desktopkit::Kit& kit, gui::Ui& ui, std::string_view title,
                   std::string_view hint, const std::function<void()>& trailing = nullptr);
void SpecChip(const desktopkit::Kit& kit, gui::Ui& ui, std::string_view icon,
              std::string_view label, std::string_view value, bool muted, gui::Key key = {});
gui::El OutlineDangerButton(const desktopkit::Kit& kit, gui::Ui& ui, std::string_view label,
                            std::string_view icon, bool disabled, gui::Key key = {});
gui::El ApproveButton(const desktopkit::Kit& kit, gui::Ui& ui, std::string_view label,
                      bool disabled, gui::Key key = {});
gui::El StatusPill(const desktopkit::Kit& kit, gui::Ui& ui, std::string_view text, int tone,
                   gui::Key key = {});
gui::El InlineBadge(const desktopkit::Kit& kit, gui::Ui& ui, std::string_view text, int tone,
                    gui::Key key = {});
void IconTile(const desktopkit::Kit& kit, gui::Ui& ui, std::string_view icon, bool accent,
              bool raised, float size, gui::Key key = {});

// The icon a device's tile shows: by the kind of its device info, else its own icon, else
// "desktop".
std::string DeviceTileIcon(const Device& d);
// The avatar of a device and of a pending request: the pairing cat of its fingerprint (this
// device's from its device ID), a device's with its category badge on the backdrop; the icon tile
// when there is no cat.
void DeviceAvatar(const ViewState& v, const desktopkit::Kit& kit, gui::Ui& ui, float size,
                  const Device& d, gui::Color backdrop, gui::Key key = {});
void PendingAvatar(const ViewState& v, const desktopkit::Kit& kit, gui::Ui& ui, float size,
                   const PendingDevice& p, gui::Key key = {});

}  // namespace zuvi::desktopui::devices
