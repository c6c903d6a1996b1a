// The writer, the template and the decoder agree: the template reads as the defaults, the
// defaults encode to the template's values, and a full document survives a round trip byte for
// byte.
#include <gtest/gtest.h>

#include <toml++/toml.h>

#include <set>
#include <sstream>

#include "internal/localconfig/parse.h"
#include "internal/localconfig/template.h"
#include "internal/localconfig/toml_writer.h"

namespace zuvi::config {
namespace {

// A configuration that sets something in every table the file knows.
Config FullConfig() {
  Config c = Default();
  c.desktop.color_mode = "dark";
  c.desktop.tray_icon = "glyph";
  c.desktop.tag_colors[std::string(64, 'a')] = "#A1B2C3";
  c.desktop.tag_sidebar[std::string(64, 'b')] = false;
  c.desktop.language = "pt-BR";
  c.desktop.shortcuts["clipboard.search"] = {"mod+f", "ctrl+j"};
  c.desktop.shortcuts["nav.allHistory"] = {};
  c.desktop.quick_panel_double_tap = "alt";
  c.desktop.quick_panel_position = "caret";
  c.desktop.notifications.device_pairing = false;
  c.desktop.cue.enabled = false;
  c.desktop.cue.shortcut = "ctrl+shift+k";
  c.desktop.stack.display_mode = "cue";
  c.desktop.stack.intercept_paste = false;
  c.desktop.quick_open.email = true;
  c.logging.level = "debug";
  c.telemetry.endpoint = "https://collector.example.com/i";
  c.telemetry.traces.enabled = false;
  c.device_name = "Laptop \"work\" \\ \u00e9";
  c.rendezvous_url = "https://rv.example.com";
  c.sync.relay.enabled = true;
  c.sync.relay.url = "https://relay.example.com";
  c.sync.relay.access_key = "k-123";
  c.sync.relay.max_bytes = 5 * kMiB;
  c.sync.derp_map_url = "https://derp.example.com/map.json";
  c.sync.lan_direct.enabled = false;
  Instance& p2p = c.plugins.instances["builtin.p2p"];
  p2p.sync.images = false;
  Instance& classify = c.plugins.instances["builtin.classify"];
  classify.rules = {{"^T-\\d+$", "ticket"}, {"x\ty", "tab"}};
  classify.disabled_default_tags = {"builtin:email"};
  classify.enabled_optional_tags = {"builtin:json"};
  Instance& preview = c.plugins.instances["builtin.preview"];
  preview.preview = PreviewSettings{};
  preview.preview->request_timeout_sec = 10;
  preview.preview->excluded_domains = {"example.com"};
  Instance& security = c.plugins.instances["builtin.security"];
  security.on_error = "block_sync";
  security.security = SecuritySettings{};
  security.security->mode = "expire";
  security.security->custom_keywords = {"secret"};
  Instance& ext = c.plugins.instances["owner.plugin"];
  ext.cue_allow_local_copy = true;
  PluginConfig pc;
  pc.values["name"] = base::json::Value::String("v");
  pc.values["n"] = base::json::Value::Number("-3");
  pc.values["f"] = base::json::Value::Number("1.5");
  pc.values["list"] =
      base::json::Value::Array({base::json::Value::Bool(true), base::json::Value::String("x")});
  pc.values["nested"] = base::json::Value::Object(
      {{"deep key", base::json::Value::Number("1")}, {"t", base::json::Value::Object({})}});
  ext.config = pc;
  Instance& dormant = c.plugins.instances["owner.second"];
  dormant.implementation = "owner.plugin";
  dormant.enabled = false;
  dormant.config = PluginConfig{};
  c.plugins.lua = {"my-script"};
  c.plugins.order = {"owner.plugin", "owner.second"};
  c.plugins.on_error = "continue";
  c.plugins.mirror_url = "";
  c.history.retention_days = 30;
  c.history.excluded_tags = {"favorite", "keep"};
  c.storage.max_bytes = 2 * kGiB;
  c.storage.inbox = "/home/u/Inbox";
  c.external_api.enabled = true;
  c.external_api.listen = "localhost:9000";
  return c;
}

TEST(Template, DecodesToDefault) {
  auto parsed = ParseWithMeta(kTemplate);
  ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
  EXPECT_EQ(parsed->config, Default());
  EXPECT_TRUE(parsed->warnings.empty());
  EXPECT_FALSE(parsed->has_access_key);
}

// Each commented "key = value" of the template, read under its (commented or live) header,
// equals the value that encoding Default() writes for that key; examples are listed apart.
TEST(Template, CommentedValuesAreTheDefaults) {
  const std::set<std::string> examples = {
      "telemetry.endpoint",  // placeholder collector
      "device_name",
      "rendezvous_url",
      "desktop.shortcuts.\"clipboard.search\"",
      "desktop.quick_panel_position",    // written as what empty reads as
      "desktop.quick_panel_double_tap",  // empty: left out of the file
      "storage.max_bytes",               // "4GiB" is the default, as text
      "sync.cross_network_file_max_bytes",
      "sync.relay.access_key",
      "sync.relay.max_bytes",  // 0 reads as the service's 25MiB
      "plugins.mirror_url",    // shows how to skip the mirror
      "plugins.on_error",      // empty reads as "continue"
      "plugins.lua",
      "plugins.order",
  };
  // Optional switches whose absence means on.
  const std::set<std::string> absent_on = {"desktop.notifications.enabled",
                                           "desktop.notifications.device_pairing",
                                           "desktop.cue.enabled"};
  auto encoded = EncodeToml(Default());
  ASSERT_TRUE(encoded.has_value());
  toml::table defaults = toml::parse(*encoded);

  std::string section;
  int compared = 0;
  std::string_view rest = kTemplate;
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (line.starts_with("# ")) line.remove_prefix(2);
    if (line.starts_with("[[")) {
      section = "-";  // an example array of tables
      continue;
    }
    if (line.starts_with("[")) {
      section = std::string(line.substr(1, line.find(']') - 1));
      continue;
    }
    size_t eq = line.find(" = ");
    if (eq == std::string_view::npos || line.starts_with(" ") || section == "-") continue;
    std::string key(line.substr(0, eq));
    if (key.find(' ') != std::string::npos) continue;  // prose that mentions a setting
    std::string full = section.empty() ? key : section + "." + key;
    if (examples.contains(full) || section.find("owner.") != std::string::npos ||
        section.find("builtin.") != std::string::npos) {
      continue;
    }
    toml::table one = toml::parse(std::string(line));
    const toml::node* got = one.get(key);
    ASSERT_NE(got, nullptr) << line;
    toml::node_view want = defaults.at_path(full);
    if (!want && absent_on.contains(full)) {
      // An optional switch that the encoder leaves out; the template shows what absent means.
      EXPECT_EQ(got->value_or(false), true) << full;
      ++compared;
      continue;
    }
    ASSERT_TRUE(want) << full << " is not written by the encoder";
    toml::table expected;
    expected.insert(key, *want.node());
    std::ostringstream a, b;
    a << one;
    b << expected;
    EXPECT_EQ(a.str(), b.str()) << full;
    ++compared;
  }
  EXPECT_GT(compared, 30);
}

TEST(Toml, DefaultEncodingDecodesToDefault) {
  auto text = EncodeToml(Default());
  ASSERT_TRUE(text.has_value());
  auto parsed = ParseWithMeta(*text);
  ASSERT_TRUE(parsed.has_value()) << parsed.error().message() << "\n" << *text;
  EXPECT_EQ(parsed->config, Default());
}

TEST(Toml, FullDocumentRoundTripIsByteIdentical) {
  Config full = FullConfig();
  ASSERT_TRUE(full.Validate().has_value()) << full.Validate().error().message();
  auto text = EncodeToml(full);
  ASSERT_TRUE(text.has_value());
  auto parsed = ParseWithMeta(*text);
  ASSERT_TRUE(parsed.has_value()) << parsed.error().message() << "\n" << *text;
  EXPECT_EQ(parsed->config, full);
  EXPECT_TRUE(parsed->has_access_key);
  auto again = EncodeToml(parsed->config);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, *text);
}

TEST(Toml, LayoutOfWrittenFile) {
  Config c = Default();
  c.plugins.instances["builtin.p2p"].sync.text = false;
  auto text = EncodeToml(c);
  ASSERT_TRUE(text.has_value());
  // Top-level keys before any header, sizes as integers, quoted keys with dots, indentation.
  EXPECT_TRUE(text->starts_with("device_name = \"\"\nrendezvous_url = \"\"\n\n[desktop]\n"));
  EXPECT_NE(text->find("\n[storage]\n  max_bytes = 4294967296\n"), std::string::npos);
  EXPECT_NE(text->find("\n      [plugins.instances.\"builtin.p2p\".sync]\n        text = false\n"),
            std::string::npos)
      << *text;
  EXPECT_EQ(text->find("access_key"), std::string::npos);
}

TEST(Toml, StringsAndKeysAreEscaped) {
  EXPECT_EQ(TomlString("a\"b\\c\n\x01"), "\"a\\\"b\\\\c\\n\\u0001\"");
  EXPECT_EQ(TomlKey("bare_key-1"), "bare_key-1");
  EXPECT_EQ(TomlKey("builtin.p2p"), "\"builtin.p2p\"");
  EXPECT_EQ(TomlKey(""), "\"\"");
  Config c = Default();
  c.device_name = "\xff";
  EXPECT_FALSE(EncodeToml(c).has_value());
}

}  // namespace
}  // namespace zuvi::config
