#include "app/desktop/internal/desktopui/workspaces/plugins/plugin_images.h"

#include <array>
#include <cmath>

#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/workspaces/plugins/catalogue.h"
#include "gui/image_loader.h"
#include "internal/blake3/blake3.h"
#include "plugin/settings/settings.h"

namespace zuvi::desktopui::plugins {
namespace {

const api::MarketplaceEntry* CatalogueEntry(const ViewState& v, std::string_view id) {
  if (!v.live || id.empty()) return nullptr;
  for (const api::MarketplaceEntry& e : v.live->marketplace.plugins) {
    if (e.id == id) return &e;
  }
  return nullptr;
}

}  // namespace

void PluginPictures::Bind(gui::Ui& ui) { Bind(ui.image_loader(), &ui.scheduler(), ui.Scale()); }

void PluginPictures::Bind(gui::ImageLoader* loader, gui::FrameScheduler* wake, float scale) {
  loader_ = loader;
  wake_ = wake;
  scale_ = scale > 0 ? scale : 1;
}

const PluginPictures::Memo& PluginPictures::Remember(const std::vector<uint8_t>& bytes) {
  std::string raw(bytes.begin(), bytes.end());
  auto it = memo_.find(raw);
  if (it != memo_.end()) return it->second;
  // No eviction of single pictures: past the bound everything is dropped at once, and what is
  // still on screen gets its digest again in the next frames.
  if (memo_.size() >= kMaxPluginPictures) memo_.clear();
  Memo m{.key = "plugin-picture:" + blake3::Hex(blake3::Sum(std::span(bytes))),
         .bytes = std::make_shared<const std::vector<uint8_t>>(bytes)};
  return memo_.emplace(std::move(raw), std::move(m)).first->second;
}

ImagePtr PluginPictures::Decode(const std::vector<uint8_t>& bytes, float size) {
  if (bytes.empty()) return nullptr;
  const Memo& m = Remember(bytes);
  if (!loader_) return nullptr;
  int box = std::max(1, static_cast<int>(std::ceil(size * scale_)));
  gui::ImageLookup got = loader_->Get({.key = m.key,
                                       .source = gui::ImageSource::Bytes(m.bytes),
                                       .box_width = box,
                                       .box_height = box,
                                       .fit = gui::ImageFit::kContain},
                                      wake_);
  return got.status == gui::ImageStatus::kFailed ? nullptr : got.image;
}

bool NamedPluginIcon(std::string_view icon) {
  static constexpr std::array<std::string_view, 16> kNamed{
      "tag",  "chat",  "code",  "edit",   "file",   "link",   "lock",    "send",
      "text", "globe", "image", "filter", "folder", "shield", "devices", "package"};
  for (std::string_view n : kNamed) {
    if (n == icon) return true;
  }
  return false;
}

const std::string& CatalogueKey(const api::PluginInfo& p) {
  return p.implementation_id.empty() ? p.id : p.implementation_id;
}

PluginNames PluginDisplay(const ViewState& v, const api::PluginInfo& p) {
  PluginNames out{p.name, p.summary};
  if (const api::PluginText* t = plugin::settings::Pick(p.i18n, CurrentLanguage(v))) {
    if (!t->name.empty()) out.name = t->name;
    if (!t->summary.empty()) out.summary = t->summary;
  }
  if (out.name.empty() || out.summary.empty()) {
    if (const api::MarketplaceEntry* e = CatalogueEntry(v, p.id)) {
      api::MarketplaceEntry l = LocalizedMarketplaceEntry(v, *e);
      if (out.name.empty()) out.name = l.name;
      if (out.summary.empty()) out.summary = l.summary;
    }
  }
  if (out.name.empty()) out.name = p.id;
  return out;
}

std::optional<api::MarketplaceEntry> InstalledPluginCatalog(const ViewState& v,
                                                            const api::PluginInfo& p) {
  const api::MarketplaceEntry* e = CatalogueEntry(v, CatalogueKey(p));
  if (!e) return std::nullopt;
  return LocalizedMarketplaceEntry(v, *e);
}

const api::PluginInfo* InstalledExternalPlugin(const ViewState& v, std::string_view id) {
  if (!v.live) return nullptr;
  for (const api::PluginInfo& p : v.live->external_plugins) {
    if (p.id == id) return &p;
  }
  return nullptr;
}

ImagePtr InstalledPluginImage(const ViewState& v, PluginPictures& pictures,
                              const api::PluginInfo& p, const api::MarketplaceEntry* entry,
                              float size) {
  if (ImagePtr own = pictures.Decode(p.icon_png, size)) return own;
  if (NamedPluginIcon(p.icon)) return nullptr;
  if (entry && !entry->id.empty()) return pictures.Decode(entry->icon_png, size);
  const api::MarketplaceEntry* e = CatalogueEntry(v, CatalogueKey(p));
  return e ? pictures.Decode(e->icon_png, size) : nullptr;
}

ImagePtr MarketplacePluginImage(const ViewState& v, PluginPictures& pictures,
                                const api::MarketplaceEntry& entry, float size) {
  if (const api::PluginInfo* p = InstalledExternalPlugin(v, entry.id)) {
    return InstalledPluginImage(v, pictures, *p, &entry, size);
  }
  return pictures.Decode(entry.icon_png, size);
}

SyncPlugin PluginForSyncInstance(const ViewState& v, std::string_view id) {
  SyncPlugin out;
  if (id.empty()) return out;
  auto installed = [&](const api::PluginInfo& p) {
    out.plugin = p;
    out.entry = InstalledPluginCatalog(v, p).value_or(api::MarketplaceEntry{});
    out.installed = true;
    return out;
  };
  if (const api::PluginInfo* p = InstalledExternalPlugin(v, id)) return installed(*p);
  std::string_view lookup = id;
  for (const SyncChannel& c : LiveRoster(v).sync_channels) {
    if (c.id != id) continue;
    if (!c.implementation_id.empty()) {
      if (const api::PluginInfo* p = InstalledExternalPlugin(v, c.implementation_id)) {
        return installed(*p);
      }
      lookup = c.implementation_id;
    }
    break;
  }
  if (const api::MarketplaceEntry* e = CatalogueEntry(v, lookup)) {
    out.entry = LocalizedMarketplaceEntry(v, *e);
  }
  return out;
}

ImagePtr SyncPluginImage(const ViewState& v, PluginPictures& pictures, std::string_view id,
                         float size) {
  SyncPlugin sp = PluginForSyncInstance(v, id);
  if (sp.installed) return InstalledPluginImage(v, pictures, sp.plugin, &sp.entry, size);
  return pictures.Decode(sp.entry.icon_png, size);
}

std::string SyncPluginName(const ViewState& v, std::string_view id) {
  SyncPlugin sp = PluginForSyncInstance(v, id);
  if (sp.installed) return PluginDisplay(v, sp.plugin).name;
  return sp.entry.name;
}

}  // namespace zuvi::desktopui::plugins
