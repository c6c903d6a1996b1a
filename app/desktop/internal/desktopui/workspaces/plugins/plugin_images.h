// Which picture and which name stand for a plugin: installed plugins, catalogue entries and sync
// instances known only by their ID. Pictures are decoded by the window's image loader off the UI
// thread, keyed by a digest of their bytes.
//
//   PluginPictures pictures;        // one per view that shows plugin pictures
//   pictures.Bind(ui);              // every frame
//   auto img = SyncPluginImage(v, pictures, "builtin.p2p", 24);
//   std::string name = SyncPluginName(v, "builtin.p2p");
//
// Thread safety: UI thread only.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "gui/image.h"
#include "gui/ui.h"
#include "internal/localapi/localapi.h"

namespace zuvi::desktopui {
struct ViewState;
}

namespace zuvi::desktopui::plugins {

using ImagePtr = std::shared_ptr<const gui::Image>;

inline constexpr size_t kMaxPluginPictures = 256;

// The digests of plugin pictures and the window's loader that decodes them.
class PluginPictures {
 public:
  // Takes the frame's loader, redraw scheduler and scale.
  void Bind(gui::Ui& ui);
  void Bind(gui::ImageLoader* loader, gui::FrameScheduler* wake, float scale);
  // The decoded picture fitted into a square tile of this logical size: none for empty bytes,
  // while it decodes, and for bytes that do not decode or are too large.
  ImagePtr Decode(const std::vector<uint8_t>& bytes, float size);
  // How many distinct pictures have a digest (the memo drops everything past its bound).
  size_t remembered() const { return memo_.size(); }

 private:
  struct Memo {
    std::string key;
    std::shared_ptr<const std::vector<uint8_t>> bytes;
  };
  const Memo& Remember(const std::vector<uint8_t>& bytes);

  gui::ImageLoader* loader_ = nullptr;
  gui::FrameScheduler* wake_ = nullptr;
  float scale_ = 1;
  std::unordered_map<std::string, Memo> memo_;  // by the bytes themselves
};

// Icon names that stand for a plugin by themselves (the caller draws the glyph).
bool NamedPluginIcon(std::string_view icon);

// The catalogue key of an installed plugin: its implementation ID, else its ID.
const std::string& CatalogueKey(const api::PluginInfo& p);

struct PluginNames {
  std::string name;
  std::string summary;
};
// Display name and summary of an installed plugin in the interface language.
PluginNames PluginDisplay(const ViewState& v, const api::PluginInfo& p);

// The localised catalogue entry of an installed plugin, when the catalogue has one.
std::optional<api::MarketplaceEntry> InstalledPluginCatalog(const ViewState& v,
                                                            const api::PluginInfo& p);
// The first installed plugin with this ID.
const api::PluginInfo* InstalledExternalPlugin(const ViewState& v, std::string_view id);

// Pictures. entry may be null for an installed plugin (it is then looked up).
ImagePtr InstalledPluginImage(const ViewState& v, PluginPictures& pictures,
                              const api::PluginInfo& p, const api::MarketplaceEntry* entry,
                              float size);
ImagePtr MarketplacePluginImage(const ViewState& v, PluginPictures& pictures,
                                const api::MarketplaceEntry& entry, float size);

// The plugin behind a sync instance ID: the installed plugin with its entry (installed true), or
// only a catalogue entry (possibly empty).
struct SyncPlugin {
  api::PluginInfo plugin;
  api::MarketplaceEntry entry;
  bool installed = false;
};
SyncPlugin PluginForSyncInstance(const ViewState& v, std::string_view id);
ImagePtr SyncPluginImage(const ViewState& v, PluginPictures& pictures, std::string_view id,
                         float size);
std::string SyncPluginName(const ViewState& v, std::string_view id);

}  // namespace zuvi::desktopui::plugins
