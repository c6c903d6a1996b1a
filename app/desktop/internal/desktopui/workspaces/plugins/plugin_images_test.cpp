#include "app/desktop/internal/desktopui/workspaces/plugins/plugin_images.h"

#include <gtest/gtest.h>

#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/workspaces/plugins/plugins_test_util.h"
#include "gui/image_loader.h"
#include "gui/tray_picture.h"

namespace zuvi::desktopui::plugins {
namespace {

using testing::Entry;
using testing::Installed;

std::vector<uint8_t> Png(std::string_view style) {
  std::span<const uint8_t> art = gui::TrayPictureArtwork(style);
  return {art.begin(), art.end()};
}

// A plain view over a live model that is never started.
class PluginNamesTest : public ::testing::Test {
 protected:
  PluginNamesTest() {
    v.live = std::make_unique<LiveState>();
    v.language = "de-AT";
  }
  ViewState v;
};

TEST_F(PluginNamesTest, DisplayNamePicksTranslationThenCatalogueThenID) {
  api::PluginInfo p = Installed("clip");
  p.name = "Clip";
  p.i18n["DE"] = {.name = "Klammer"};
  api::MarketplaceEntry e = Entry("clip");
  e.summary = "Catalogue summary";
  e.i18n["de"] = {.summary = "Katalog"};
  v.live->marketplace.plugins = {e};
  PluginNames n = PluginDisplay(v, p);
  EXPECT_EQ(n.name, "Klammer");
  EXPECT_EQ(n.summary, "Katalog");

  api::PluginInfo bare = Installed("bare");
  bare.name.clear();
  EXPECT_EQ(PluginDisplay(v, bare).name, "bare");
  EXPECT_EQ(PluginDisplay(v, bare).summary, "");
}

TEST_F(PluginNamesTest, SyncInstanceResolvesThroughChannelsAndCatalogue) {
  api::PluginInfo relay = Installed("relay");
  relay.name = "Relay";
  v.live->external_plugins = {relay};
  api::MarketplaceEntry cloud = Entry("cloud");
  cloud.name = "Cloud";
  v.live->marketplace.plugins = {cloud, Entry("builtin.p2p")};
  v.live->roster.sync_channels = {{.id = "relay.2", .implementation_id = "relay"},
                                  {.id = "cloud.home", .implementation_id = "cloud"}};

  struct Case {
    std::string id, name;
    bool installed;
  } cases[] = {
      {"relay", "Relay", true},
      {"relay.2", "Relay", true},
      {"cloud.home", "Cloud", false},
      {"cloud", "Cloud", false},
      {"unknown", "", false},
      {"", "", false},
      {"builtin.p2p", "Name of builtin.p2p", false},
  };
  for (const Case& c : cases) {
    SyncPlugin sp = PluginForSyncInstance(v, c.id);
    EXPECT_EQ(sp.installed, c.installed) << c.id;
    EXPECT_EQ(SyncPluginName(v, c.id), c.name) << c.id;
  }
}

TEST_F(PluginNamesTest, PicturesFollowTheirRules) {
  gui::ImageLoader loader({.threads = 0});
  PluginPictures pictures;
  pictures.Bind(&loader, nullptr, 1);
  auto decoded = [&](auto get) {
    get();  // the first ask queues the decode
    loader.RunPending();
    return get() != nullptr;
  };

  api::MarketplaceEntry e = Entry("clip");
  e.icon_png = Png(gui::TrayPictureStyles().front());
  v.live->marketplace.plugins = {e};
  api::PluginInfo own = Installed("clip");
  own.icon = "shield";
  own.icon_png = Png(gui::TrayPictureStyles().back());
  api::PluginInfo named = Installed("clip");
  named.icon = "shield";
  api::PluginInfo plain = Installed("clip");
  api::PluginInfo junk = Installed("other");
  junk.icon_png = {1, 2, 3};

  EXPECT_TRUE(decoded([&] { return InstalledPluginImage(v, pictures, own, nullptr, 24); }));
  EXPECT_FALSE(decoded([&] { return InstalledPluginImage(v, pictures, named, nullptr, 24); }));
  EXPECT_TRUE(decoded([&] { return InstalledPluginImage(v, pictures, plain, nullptr, 24); }));
  EXPECT_FALSE(decoded([&] { return InstalledPluginImage(v, pictures, junk, nullptr, 24); }));
  // An undecodable picture is remembered, not decoded again.
  uint64_t decodes = loader.stats().decoded;
  EXPECT_EQ(InstalledPluginImage(v, pictures, junk, nullptr, 24), nullptr);
  EXPECT_EQ(loader.RunPending(), 0u);
  EXPECT_EQ(loader.stats().decoded, decodes);

  // The catalogue picture of an entry prefers the installed plugin's own rules.
  v.live->external_plugins = {named};
  EXPECT_FALSE(decoded([&] { return MarketplacePluginImage(v, pictures, e, 24); }));
  v.live->external_plugins = {plain};
  EXPECT_TRUE(decoded([&] { return MarketplacePluginImage(v, pictures, e, 24); }));
}

TEST(PluginPictures, EmptyBytesAreNotRememberedAndTheBoundDropsAll) {
  PluginPictures pictures;
  EXPECT_EQ(pictures.Decode({}, 24), nullptr);
  EXPECT_EQ(pictures.remembered(), 0u);
  for (size_t i = 0; i < kMaxPluginPictures; ++i) {
    pictures.Decode({uint8_t(i), uint8_t(i >> 8)}, 24);
  }
  EXPECT_EQ(pictures.remembered(), kMaxPluginPictures);
  pictures.Decode({1, 1, 1}, 24);
  EXPECT_EQ(pictures.remembered(), 1u);
}

}  // namespace
}  // namespace zuvi::desktopui::plugins
