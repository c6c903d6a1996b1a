#include "internal/localconfig/views.h"

#include <gtest/gtest.h>

#include "internal/enginerecords/settings.h"
#include "internal/localconfig/parse.h"

namespace zuvi::config {
namespace {

Config Parse(std::string_view text) {
  auto r = ParseWithMeta(text);
  EXPECT_TRUE(r.has_value()) << r.error().message();
  return r.has_value() ? r->config : Config{};
}

enginerecords::BackendSyncPolicy Policy(bool text, bool images, bool files, int64_t max = 0) {
  enginerecords::BackendSyncPolicy p;
  p.text = text;
  p.images = images;
  p.files = files;
  p.auto_file_max_bytes = max;
  return p;
}

TEST(Views, BackendPolicies) {
  using Map = std::map<std::string, enginerecords::BackendSyncPolicy>;
  EXPECT_EQ(Default().BackendPolicies(), (Map{{"builtin.p2p", Policy(true, true, true)}}));
  EXPECT_EQ(Parse("[plugins.instances.\"builtin.p2p\"]\nenabled = false\n").BackendPolicies(),
            Map{});
  EXPECT_EQ(Parse("[plugins.instances.\"builtin.p2p\"]\nenabled = true\n").BackendPolicies().size(),
            1u);
  Config ext = Parse("[plugins]\norder = [\"owner.sync\"]\n");
  EXPECT_EQ(ext.ExternalPlugins(), std::vector<std::string>{"owner.sync"});
  EXPECT_EQ(ext.BackendPolicies().size(), 1u);
  Config images = Parse(
      "[plugins]\norder = [\"owner.sync\"]\n[plugins.instances.\"owner.sync\".sync]\nimages = "
      "false\n");
  EXPECT_EQ(images.BackendPolicies().at("owner.sync"), Policy(true, false, true));
  EXPECT_EQ(images.Settings().backend_policies, images.BackendPolicies());
}

TEST(Views, ExternalPluginsOrder) {
  Config c = Parse(
      "[plugins]\nlua = [\"me.one\", \"me.off\", \"me.two\"]\n"
      "order = [\"builtin.preview\", \"me.two\", \"owner.x\", \"owner.dormant\"]\n"
      "[plugins.instances.\"owner.dormant\"]\nenabled = false\n");
  // me.off is explicitly disabled only through an instance; Lua plugins may not have one, so
  // disable through the model directly.
  c.plugins.instances["me.off"].enabled = false;
  EXPECT_EQ(c.ExternalPlugins(), (std::vector<std::string>{"me.one", "me.two", "owner.x"}));
}

TEST(Views, PluginSettings) {
  Config c = Default();
  EXPECT_EQ(c.ProcessorSettings("owner.x").on_error, "continue");
  EXPECT_FALSE(c.ProcessorSettings("owner.x").config.has_value());
  c.plugins.on_error = "block_sync";
  EXPECT_EQ(c.ProcessorSettings("owner.x").on_error, "block_sync");
  c.plugins.instances["owner.x"].on_error = "continue";
  EXPECT_EQ(c.ProcessorSettings("owner.x").on_error, "continue");

  EXPECT_TRUE(c.PluginEnabled("anything"));
  EXPECT_EQ(c.PluginImplementation("owner.x"), "owner.x");
  c.plugins.instances["owner.y"].implementation = "owner.x";
  EXPECT_EQ(c.PluginImplementation("owner.y"), "owner.x");

  EXPECT_FALSE(c.CueLocalCopyAllowed("owner.x"));
  c.desktop.cue.allow_local_copy = true;
  EXPECT_TRUE(c.CueLocalCopyAllowed("owner.x"));
  c.plugins.instances["owner.x"].cue_allow_local_copy = false;
  EXPECT_FALSE(c.CueLocalCopyAllowed("owner.x"));
  EXPECT_EQ(c.Observability().logging.level, "info");
}

TEST(Views, EngineSettings) {
  Config c = Parse(
      "device_name = \"d\"\n[sync.relay]\nenabled = true\naccess_key = \"k\"\n"
      "[history]\nmax_items = 5\n");
  enginerecords::Settings s = c.Settings();
  EXPECT_EQ(s.storage.max_bytes, 4 * kGiB);
  EXPECT_EQ(s.history.max_items, 5);
  EXPECT_EQ(s.history.excluded_tags, std::vector<std::string>{"favorite"});
  EXPECT_EQ(s.limits.max_file_bytes, kGiB);
  EXPECT_EQ(s.limits.max_total_bytes, 4 * kGiB);
  EXPECT_EQ(s.sync.cross_network_file_max_bytes, 100 * kMiB);
  EXPECT_EQ(s.sync.relay.access_key, "k");
  EXPECT_FALSE(s.sync.relay.has_access_key);
  EXPECT_TRUE(s.sync.introductions);
  EXPECT_EQ(s.device_name, "d");
  EXPECT_TRUE(s.Validate().has_value());
}

TEST(Views, ProcessorSettingsKeyIgnoresWhatDoesNotChangeProcessing) {
  const Config base = Parse(
      "[plugins.instances.\"builtin.classify\"]\n"
      "disabled_default_tags = [\"builtin:email\", \"builtin:uuid\"]\n");
  const Config reordered = Parse(
      "[plugins.instances.\"builtin.classify\"]\n"
      "disabled_default_tags = [\"builtin:uuid\", \"builtin:email\"]\n"
      "[plugins.instances.\"builtin.preview\".preview]\nrequest_timeout_sec = 8\n");
  EXPECT_EQ(base.ProcessorSettingsKey(), reordered.ProcessorSettingsKey());
  Config on_error = base;
  on_error.plugins.instances["builtin.preview"].on_error = "continue";
  EXPECT_EQ(base.ProcessorSettingsKey(), on_error.ProcessorSettingsKey());
  Config timeout = base;
  timeout.plugins.instances["builtin.preview"].preview.emplace().request_timeout_sec = 9;
  EXPECT_NE(base.ProcessorSettingsKey(), timeout.ProcessorSettingsKey());
  Config guard = base;
  guard.plugins.instances["builtin.security"].security.emplace().mode = "block";
  EXPECT_EQ(base.ProcessorSettingsKey(), guard.ProcessorSettingsKey());
}

TEST(Views, ProcessorSettingsKeyFoldsExcludedDomains) {
  auto with_domains = [](std::string_view list) {
    return Parse("[plugins.instances.\"builtin.preview\".preview]\nexcluded_domains = " +
                 std::string(list) + "\n");
  };
  const Config plain = with_domains("[\"bücher.de\", \"example.com\"]");
  // Case is folded beyond ASCII, one trailing dot dropped, repeats and order ignored.
  EXPECT_EQ(
      plain.ProcessorSettingsKey(),
      with_domains("[\" Example.COM \", \"BÜCHER.DE.\", \"bücher.de\"]").ProcessorSettingsKey());
  EXPECT_NE(plain.ProcessorSettingsKey(),
            with_domains("[\"buecher.de\", \"example.com\"]").ProcessorSettingsKey());
}

TEST(Views, ProcessorSettingsKeyKeepsEveryPluginSetting) {
  // Settings already in normal form, each away from its default, come back field for field.
  const PreviewSettings preview{.link_preview = false,
                                .fetch_favicon = false,
                                .fetch_thumbnail = false,
                                .otp_preview = false,
                                .color_preview = false,
                                .json_preview = false,
                                .qr_preview = false,
                                .video_preview = false,
                                .archive_preview = false,
                                .csv_preview = false,
                                .spreadsheet_preview = false,
                                .request_timeout_sec = 3,
                                .excluded_domains = {"a.example", "b.example"}};
  const SecuritySettings security{.mode = "expire",
                                  .expire_seconds = 20,
                                  .tag = "secret",
                                  .intercept_received = false,
                                  .notify = false,
                                  .detect_private_keys = false,
                                  .detect_tokens_and_jwt = false,
                                  .detect_connection_strings = false,
                                  .detect_credentials = false,
                                  .detect_password_managers = false,
                                  .detect_sensitive_files = false,
                                  .max_scan_bytes = 2048,
                                  .blocked_apps = {"term"},
                                  .allowed_apps = {"editor"},
                                  .custom_patterns = {"  x[0-9]+"},
                                  .custom_keywords = {"Hunter"}};
  Config c = Default();
  c.plugins.instances["builtin.preview"].preview = preview;
  c.plugins.instances["builtin.security"].security = security;
  const auto key = c.ProcessorSettingsKey();
  EXPECT_EQ(key.at("builtin.preview").preview, preview);
  EXPECT_EQ(key.at("builtin.security").security, security);
}

TEST(Views, PluginIDPattern) {
  EXPECT_TRUE(MatchesPluginIDPattern("owner.plugin"));
  EXPECT_TRUE(MatchesPluginIDPattern("a1.b_c-d.e"));
  for (std::string_view bad : {"owner", "Owner.plugin", "1a.b", "a.", "a..b", "a.1b", ""}) {
    EXPECT_FALSE(MatchesPluginIDPattern(bad)) << bad;
  }
  EXPECT_FALSE(MatchesPluginIDPattern("a." + std::string(127, 'b')));
}

}  // namespace
}  // namespace zuvi::config
