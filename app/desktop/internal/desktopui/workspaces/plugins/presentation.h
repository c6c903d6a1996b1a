// How a plugin is shown: the colour functions of the plugin cards, the choice of glyph and tone,
// the icon tile, the sidebar icon, the detail header card, the fact strip, the zero-configuration
// and how-to cards, and the status and capability labels of an installed plugin.
//
// Thread safety: UI thread of the window being built; the functions keep no state.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/desktop/internal/desktopkit/kit.h"
#include "gui/image.h"
#include "gui/ui.h"
#include "internal/localapi/localapi.h"

namespace zuvi::desktopui {
struct ViewState;
}

namespace zuvi::desktopui::plugins {

// Card colours shared with the devices screens' look.
std::pair<gui::Color, gui::Color> AccentSurface(const desktopkit::Kit& kit);  // background, border
gui::Color CardBorder(const desktopkit::Kit& kit);
gui::Color CardBorderHover(const desktopkit::Kit& kit);
gui::Color InsetBg(const desktopkit::Kit& kit, bool raised);
gui::Color CanvasBg(const desktopkit::Kit& kit);
gui::Color CardBg(const desktopkit::Kit& kit);
gui::Color InspectorBg(const desktopkit::Kit& kit);
gui::Color InspectorCardBg(const desktopkit::Kit& kit);
// "accent-600", or "accent-400" in the dark theme.
gui::Color AccentText(const desktopkit::Kit& kit);

struct IconColors {
  gui::Color background, border, foreground;
};
IconColors PluginIconColors(const desktopkit::Kit& kit, std::string_view tone);

struct PluginIcon {
  std::string icon;
  std::string tone;
  friend bool operator==(const PluginIcon&, const PluginIcon&) = default;
};
PluginIcon PluginIconForCategory(std::string_view category,
                                 const std::vector<std::string>& capabilities);
// The first candidate that is a known glyph, else the category's icon; the category's tone.
PluginIcon PluginPresentationIcon(std::string_view category,
                                  const std::vector<std::string>& capabilities,
                                  const std::vector<std::string_view>& candidates);

struct TileMetrics {
  float glyph = 0, radius = 0;
  friend bool operator==(const TileMetrics&, const TileMetrics&) = default;
};
TileMetrics PluginTileMetrics(float size);

using ImagePtr = std::shared_ptr<const gui::Image>;

gui::El PluginIconTile(gui::Ui& ui, const desktopkit::Kit& kit, std::string_view icon,
                       std::string_view tone, const ImagePtr& image, float size, gui::Key key = {});
gui::El PluginSidebarIcon(gui::Ui& ui, const desktopkit::Kit& kit, std::string_view icon,
                          std::string_view tone, const ImagePtr& image, bool muted,
                          gui::Key key = {});

struct HeaderBadge {
  std::string text;
  std::string color;  // a tag colour name
};
void PluginDetailHeaderCard(gui::Ui& ui, const desktopkit::Kit& kit, std::string_view icon,
                            std::string_view tone, const ImagePtr& image, std::string_view title,
                            std::string_view description, const std::vector<HeaderBadge>& badges,
                            const std::function<void()>& actions);

struct FactItem {
  std::string label, value;
  bool monospace = false;
};
void PluginFactStrip(gui::Ui& ui, const desktopkit::Kit& kit, const std::vector<FactItem>& facts);
void PluginZeroConfigCard(gui::Ui& ui, const desktopkit::Kit& kit, std::string_view title,
                          std::string_view text);
void PluginHowToCard(gui::Ui& ui, const desktopkit::Kit& kit,
                     const std::vector<std::string>& lines);
// The "privacy" card holding a plugin's privacy and security text.
void PluginPrivacyCard(gui::Ui& ui, const desktopkit::Kit& kit, const ViewState& v,
                       std::string_view text);

struct StatusLabel {
  std::string label;  // untranslated
  desktopkit::StatusTone tone = desktopkit::ToneNeutral;
  friend bool operator==(const StatusLabel&, const StatusLabel&) = default;
};
StatusLabel ExternalPluginStatus(const ViewState& v, const api::PluginInfo& p);
std::string ExternalPluginCapsLabel(const ViewState& v, const api::PluginInfo& p);

}  // namespace zuvi::desktopui::plugins
