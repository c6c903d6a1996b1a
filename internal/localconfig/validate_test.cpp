#include "internal/localconfig/validate.h"

#include <gtest/gtest.h>

#include "internal/localconfig/model.h"
#include "internal/localconfig/parse.h"

namespace zuvi::config {
namespace {

std::string Check(std::string_view text) {
  auto r = ParseWithMeta(text);
  return r.has_value() ? std::string() : r.error().message();
}

TEST(Validate, DefaultIsValid) { EXPECT_TRUE(Default().Validate().has_value()); }

// One document per rule, with the message it must give ("" for a document that passes).
TEST(Validate, DocumentsAndMessages) {
  const std::string kHost =
      "external_api.listen: use 127.0.0.1, localhost, [::1], or 0.0.0.0 with a port";
  const std::string kPort = "external_api.listen: use a decimal port from 1 to 65535";
  const std::string hex64(64, 'A');
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {"[external_api]\nlisten = \"localhost:17420\"\n", ""},
      {"[external_api]\nlisten = \"[::1]:17420\"\n", ""},
      {"[external_api]\nlisten = \"0.0.0.0:1\"\n", ""},
      {"[external_api]\nlisten = \"127.0.0.1:017420\"\n", kPort},
      {"[external_api]\nlisten = \"127.0.0.1:0\"\n", kPort},
      {"[external_api]\nlisten = \"127.0.0.1:65536\"\n", kPort},
      {"[external_api]\nlisten = \"127.0.0.1\"\n", kHost},
      {"[external_api]\nlisten = \"192.168.1.5:17420\"\n", kHost},
      {"[external_api]\nlisten = \"[::1]\"\n", kHost},
      {"[external_api]\nenabled = false\nlisten = \"::1:80\"\n", kHost},
      {"[desktop]\ncolor_mode = \"Dark\"\n", "desktop.color_mode: must be system, light or dark"},
      {"[desktop]\nlanguage = \"EN\"\n", "desktop.language: unsupported language"},
      {"[desktop]\nlanguage = \"en\"\n", ""},
      {"[desktop.tag_colors]\n" + hex64 + " = \"#ABCDEF\"\n", ""},
      {"[desktop.tag_colors]\n" + std::string(62, 'a') + " = \"blue\"\n",
       "desktop.tag_colors: invalid tag identifier"},
      {"[desktop.tag_colors]\n" + hex64 + " = \"#abcdeg\"\n", "desktop.tag_colors: invalid color"},
      {"[desktop.tag_colors]\n" + hex64 + " = \"Blue\"\n", "desktop.tag_colors: invalid color"},
      {"[desktop.tag_sidebar]\nzz = true\n", "desktop.tag_sidebar: invalid tag identifier"},
      {"[desktop]\nquick_panel_double_tap = \"shift\"\n",
       "desktop.quick_panel_double_tap: unsupported modifier"},
      {"[desktop.shortcuts]\n\"a.b\" = [\"1\",\"2\",\"3\",\"4\",\"5\",\"6\",\"7\",\"8\",\"9\"]\n",
       "desktop.shortcuts: unsupported shortcut action or too many bindings for \"a.b\""},
      {"[desktop]\nquick_panel_shortcut = \"Ctrl+`\"\n", ""},
      {"[desktop.shortcuts]\n\"no.such\" = []\n",
       "desktop.shortcuts: unsupported shortcut action or too many bindings for \"no.such\""},
      {"[desktop.shortcuts]\n\"nav.audit\" = [\"ctrl+esc\"]\n",
       "desktop.shortcuts: nav.audit: unsupported shortcut key \"esc\""},
      {"[desktop.shortcuts]\n\"clipboard.search\" = [\"mod+k\"]\n",
       "desktop.shortcuts: shortcut \"mod+k\" conflicts with clipboard.search"},
      {"[desktop.shortcuts]\n\"clipboard.search\" = []\n", ""},
      {"[desktop]\nquick_panel_shortcut = \"Ctrl+Alt+C\"\n",
       "desktop.quick_panel_shortcut: unsupported shortcut"},
      {"[desktop]\nquick_panel_shortcut = \"Alt+V\"\n",
       "desktop.quick_panel_shortcut: unsupported shortcut"},
      {"[desktop]\nquick_panel_position = \"top\"\n",
       "desktop.quick_panel_position: must be \"center\", \"cursor\" or \"caret\""},
      {"[desktop.stack]\ndisplay_mode = \"pill\"\n",
       "desktop.stack.display_mode: must be \"cursor\" or \"cue\""},
      {"[desktop]\ntray_icon = \"\"\n", "desktop.tray_icon: unsupported style \"\""},
      {"[desktop]\nupdate_channel = \"beta\"\n",
       "desktop.update_channel: must be \"stable\" or \"alpha\""},
      {"[desktop]\nmode = \"light\"\n", "desktop.mode: must be \"normal\" or \"lightweight\""},
      {"[desktop.cue]\nduration_ms = 1999\n",
       "desktop.cue.duration_ms: must be between 2000 and 15000"},
      {"[desktop.cue]\nshortcut = \"ctrl + k\"\n", "desktop.cue.shortcut: invalid shortcut"},
      {"[logging]\nlevel = \"\"\n", "logging.level: expected debug, info, warn or error"},
      {"[telemetry.logs]\nlevel = \"trace\"\n",
       "telemetry.logs.level: expected debug, info, warn or error"},
      {"[telemetry]\nendpoint = \"http://c.example.com\"\n",
       "telemetry.endpoint: expected an HTTPS base URL with optional /i base path and without "
       "credentials, query or fragment"},
      {"[telemetry]\nendpoint = \"https://c.example.com/i/\"\n", ""},
      {"[telemetry]\nendpoint = \"https://c.example.com:70000\"\n",
       "telemetry.endpoint: invalid port"},
      {"[storage]\ninbox = \"relative/dir\"\n", "storage.inbox: must be an absolute path"},
      {"[plugins]\non_error = \"stop\"\n",
       "plugins.on_error: must be \"continue\" or \"block_sync\""},
      {"[plugins]\nmirror_url = \"http://mirror.example.com\"\n",
       "plugins.mirror_url: must be an https URL without credentials, query or fragment"},
      {"[plugins]\nmirror_url = \"https://mirror.example.com/?\"\n",
       "plugins.mirror_url: must be an https URL without credentials, query or fragment"},
      {"[plugins]\nmirror_url = \"http://127.0.0.1:8080/m\"\n", ""},
      {"[sync]\nderp_map_url = \"http://derp.example.com/map\"\n",
       "sync.derp_map_url: derp_map_url http:// URL must target a loopback or private IP"},
      {"[sync]\nderp_map_url = \"http://10.1.2.3/map\"\n", ""},
      {"[sync]\nderp_map_url = \"ftp://10.1.2.3/map\"\n",
       "sync.derp_map_url: derp_map_url must use https:// or private http://"},
      {"[sync]\nderp_map_url = \"nothing\"\n", "sync.derp_map_url: invalid derp_map_url"},
      // Instance rules.
      {"[plugins.instances.\"builtin.classify\".config]\n",
       "plugins.instances.\"builtin.classify\": this plugin takes no config"},
      {"[plugins]\norder = [\"owner.plugin\"]\n[plugins.instances.\"owner.plugin\".config]\n", ""},
      {"[plugins.instances.\"owner.plugin\"]\nenabled = false\n"
       "[plugins.instances.\"owner.plugin\".config]\n",
       ""},
      {"[plugins.instances.\"builtin.p2p\".sync]\ntext = false\n", ""},
      {"[plugins.instances.\"builtin.p2p\"]\non_error = \"continue\"\n",
       "plugins.instances.\"builtin.p2p\": a sync backend is not a processor"},
      {"[plugins.instances.\"builtin.security\"]\non_error = \"block_sync\"\n", ""},
      {"[plugins.instances.\"builtin.security\".sync]\ntext = false\n",
       "plugins.instances.\"builtin.security\": this plugin has no sync settings"},
      {"[plugins.instances.\"builtin.preview\"]\non_error = \"continue\"\n",
       "plugins.instances.\"builtin.preview\": this plugin is not a processor"},
      {"[plugins.instances.nodot]\n", "plugins.instances: \"nodot\" is not an enabled plugin"},
      {"[plugins]\norder = [\"owner.plugin\"]\n[plugins.instances.\"owner.plugin\"]\n"
       "on_error = \"continue\"\n[plugins.instances.\"owner.plugin\".sync]\ntext = false\n",
       "plugins.instances.\"owner.plugin\": a sync backend is not a processor"},
      {"[plugins.instances.\"builtin.export\"]\non_error = \"x\"\n",
       "plugins.instances.\"builtin.export\".on_error: must be \"continue\" or \"block_sync\""},
      {"[plugins]\nlua = [\"my.lua\"]\n[plugins.instances.\"my.lua\"]\nenabled = true\n",
       "plugins.instances.\"my.lua\": Lua list membership controls enablement; Lua plugins have "
       "no sync policy"},
      {"[plugins.instances.\"owner.second\"]\nimplementation = \"builtin.p2p\"\nenabled = false\n",
       "invalid external backend instance identity"},
      {"[plugins.instances.\"builtin.security\"]\ndisabled_default_tags = [\"builtin:email\"]\n",
       "plugins.instances.\"builtin.security\": this plugin takes no classification rules"},
      {"[plugins.instances.\"builtin.classify\"]\ndisabled_default_tags = [\"builtin:json\"]\n",
       "plugins.instances.\"builtin.classify\": unknown default classification tag at position "
       "1"},
      {"[plugins.instances.\"builtin.classify\"]\nenabled_optional_tags = [\"builtin:json\", "
       "\"builtin:json\"]\n",
       "plugins.instances.\"builtin.classify\": duplicate optional classification tag at "
       "position 2"},
      {"[[plugins.instances.\"builtin.classify\".rules]]\npattern = \"(\"\ntag = \"t\"\n",
       "plugins.instances.\"builtin.classify\": classification rule 1: invalid regular "
       "expression"},
      {"[plugins.instances.\"builtin.security\".preview]\n",
       "plugins.instances.\"builtin.security\": this plugin takes no preview settings"},
      {"[plugins.instances.\"builtin.preview\".preview]\nrequest_timeout_sec = 16\n",
       "plugins.instances.\"builtin.preview\": request_timeout_sec must be between 2 and 15"},
      {"[plugins.instances.\"builtin.classify\".security]\n",
       "plugins.instances.\"builtin.classify\": this plugin takes no security settings"},
      {"[plugins.instances.\"builtin.security\".security]\nmode = \"Block\"\n",
       "plugins.instances.\"builtin.security\": mode must be block, block_sync or expire"},
      {"[plugins.instances.\"builtin.security\".security]\ncustom_patterns = [\"(\"]\n",
       "plugins.instances.\"builtin.security\": builtin.security: invalid option"},
      // Lists and history.
      {"[plugins]\nlua = [\"a.b\", \"a.b\"]\n", "plugin list: ids must be non-empty and unique"},
      {"[plugins]\nlua = [\"a.b\"]\norder = [\"a.b\"]\n", ""},
      {"[plugins]\norder = [\"\"]\n", "plugin list: ids must be non-empty and unique"},
      {"[history]\nmax_items = -1\n", "history.max_items: must be between 0 and 1000000"},
      {"[history]\nretention_days = 36501\n",
       "history.retention_days: must be between 0 and 36500"},
      // The engine's own checks, unchanged.
      {"[storage]\nmax_bytes = \"9GiB\"\n",
       "invalid_argument: storage.max_bytes: must be 0 or between 1GiB and 8GiB"},
      {"device_name = \"two\\nlines\"\n",
       "invalid_argument: device_name: at most 64 characters, one line"},
      {"[sync.relay]\nurl = \"ftp://relay\"\n",
       "invalid_argument: sync.relay.url: must be a valid http(s) origin"},
  };
  for (const Case& c : cases) EXPECT_EQ(Check(c.text), c.message) << c.text;
}

TEST(Validate, CueShortcuts) {
  for (std::string_view ok :
       {"", "Space", "ctrl+shift+k", "Cmd+F12", "option+'", "alt+ctrl+shift+meta+`"}) {
    EXPECT_TRUE(ValidCueShortcut(ok)) << ok;
  }
  for (std::string_view bad : {"ctrl+ctrl+k", "control+ctrl+k", "super+cmd+k", "ctrl+", "ctrl + k",
                               "alt+ctrl+shift+meta+x+k", "F13", "ctrl+\xc3\xa9"}) {
    EXPECT_FALSE(ValidCueShortcut(bad)) << bad;
  }
  EXPECT_FALSE(ValidCueShortcut("ctrl+" + std::string(60, 'a')));
}

TEST(AddBackendInstance, RefusalsAndResult) {
  Config c = Default();
  EXPECT_EQ(c.AddBackendInstance("owner.plugin", "owner.plugin").error().message(),
            "backend instance ID already exists");
  EXPECT_EQ(c.AddBackendInstance("owner.plugin", "builtin.extra").error().message(),
            "invalid backend instance identity");
  EXPECT_EQ(c.AddBackendInstance("Owner.plugin", "owner.second").error().message(),
            "invalid backend instance identity");
  auto added = c.AddBackendInstance("owner.plugin", "owner.second");
  ASSERT_TRUE(added.has_value()) << added.error().message();
  const Instance& inst = added->plugins.instances.at("owner.second");
  EXPECT_EQ(inst.implementation, "owner.plugin");
  EXPECT_EQ(inst.enabled, std::optional<bool>(false));
  EXPECT_EQ(added->plugins.order, std::vector<std::string>{"owner.second"});
  EXPECT_EQ(added->AddBackendInstance("owner.plugin", "owner.second").error().message(),
            "backend instance ID already exists");
}

}  // namespace
}  // namespace zuvi::config
