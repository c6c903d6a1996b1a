#include "internal/localconfig/template.h"

#include "base/fs.h"

namespace zuvi::config {

const std::string_view kTemplate = R"toml(# zuvi configuration
#
# Saving this file applies it at once. A file with an error is ignored, and the previous settings
# stay in force, until the error is fixed. "zuvi config" shows the current settings and any error.
# Every setting below is commented out and shows its default; remove the "#" to change it.
# Settings outside any [table] must stay above the first table line.

# The name shown to your other devices; default: this computer's host name. Takes effect on the
# next connection to each device.
# device_name = "My laptop"
#
# The pairing-code service; default: ZUVI_RENDEZVOUS_URL, else the built-in service.
# rendezvous_url = "https://rendezvous.example.com"

# Desktop application and launcher.
# The mode and start_in_background apply on the next launch; launch_at_login is applied by a
# running desktop application in normal mode.
# [desktop]
# update_channel = "stable"        # "stable" or "alpha"
# language = ""                    # "" follows the system; "zh-CN", "en", "ja", "pt-BR", "ru" or
#                                  # "de"; applies immediately
# mode = "normal"                  # "normal" or "lightweight"
# launch_at_login = false
# start_in_background = false
# system_window_frame = false      # close and reopen the main window to apply
# tray_icon = "cat"                # "cat", "amber-tabby", "tuxedo-one-bit", "pastel-calico",
#                                  # "voxel-siamese", "mint-lcd", "violet-arcade", "moon-dither",
#                                  # "tin-robot", "golden-shaded" or "glyph"; applies immediately
# quick_panel_shortcut = "Ctrl+Alt+V"   # Windows also offers "Win+V"; the macOS default is
#                                       # "Cmd+Ctrl+V"
# quick_panel_double_tap = ""      # "" (off), "alt", "control" or "meta"
# quick_panel_position = "center"  # "center", "cursor" or "caret" (macOS and Windows)
#
# [desktop.shortcuts]
# "clipboard.search" = ["mod+f"]   # [] disables a binding
#
# [desktop.notifications]
# enabled = true
# device_pairing = true
#
# [desktop.cue]
# enabled = true
# duration_ms = 5000               # 2000..15000
# shortcut = "Space"               # "" disables the keyboard trigger

# Logging and telemetry.
# The four remote signals (logs, metrics, analytics, traces) default to on; traces use a fixed 1%
# root sample when enabled. telemetry.enabled = false stops all uploads. The signal switches
# reload without a restart.
# [logging]
# level = "info"                   # "debug", "info", "warn" or "error"
#
# [telemetry]
# enabled = true
# endpoint = "https://collector.example.com"   # a change of endpoint needs a restart
#
# [telemetry.logs]
# enabled = true
# level = "warn"
#
# [telemetry.metrics]
# enabled = true
#
# [telemetry.analytics]
# enabled = true
#
# [telemetry.traces]
# enabled = true

# Opt-in loopback HTTP API for local clipboard integrations.
# [external_api]
# enabled = false
# listen = "127.0.0.1:17420"
# allow_read = true
# allow_write = true

[history]
# auto_cleanup = true              # applies without a restart; removes the oldest entries first
# retention_days = 180             # 0 means no age limit; 0..36500
# max_items = 0                    # 0 means no count limit; 0..1000000
# excluded_tags = ["favorite"]     # items with any of these tags are never deleted
#                                  # automatically and do not count toward max_items

[storage]
# max_bytes = "4GiB"               # application-managed storage limit, 1GiB..8GiB
# inbox = ""                       # absolute path of the folder for received files you manage
#                                  # yourself; "" means a folder named after the product in your
#                                  # downloads folder. These files are outside max_bytes and
#                                  # automatic cleanup. A change needs a service restart.

[sync]
# automatic = true                 # send new copies automatically (local history stays on)
# on_restore = false               # send content restored from the history, once restored
# files = true                     # allow sending and receiving files
# enabled = true                   # false pauses sync both ways; devices stay connected
# cross_network_file_max_bytes = "100MiB"   # largest file per transfer across networks;
#                                           # 0 disables them; at most 100MiB
#
# [sync.lan_direct]
# enabled = true                   # direct transfers over the local network
#
# [sync.directories]
# automatic = false                # copying a folder sends its tree automatically

# Cloud relay: an optional, zero-knowledge, end-to-end encrypted temporary HTTP relay used as an
# offline fallback between your devices. It is separate from the peer-to-peer plugin's own relays
# and is turned on automatically when you sign in to your cloud account ("zuvi cloud login" or
# the desktop or mobile settings).
# [sync.relay]
# enabled = false
# url = ""                         # "" is the official relay (or ZUVI_RELAY_URL); or a
#                                  # self-hosted https origin such as "https://relay.example.com"
# access_key = ""                  # a manual cloud API key or a self-hosted relay key
#                                  # (or ZUVI_RELAY_ACCESS_KEY)
# max_bytes = "25MiB"              # per-transfer relay limit; default 25MiB, at most 100MiB

# What the built-in peer-to-peer sync sends and accepts, for transfers that start after a change.
# [plugins.instances."builtin.p2p".sync]
# text = true
# images = true
# files = true

# Sensitive-content guard: runs before the standard processors and sync backends and detects
# private keys, API tokens, password managers and sensitive files locally. Needs a restart.
# [plugins.instances."builtin.security"]
# enabled = true
#
# [plugins.instances."builtin.security".security]
# mode = "block"                   # "block", "block_sync" or "expire"
# expire_seconds = 300             # 10..86400, used in expire mode
# tag = "sensitive"
# intercept_received = true
# notify = true

# Classifier: adds stable built-in type tags (text, image, files, folder, link) to new content
# without changing it.
# [plugins.instances."builtin.classify"]
# enabled = true
# The five default full-text rules and the e-mail address rule can be switched off by tag ID:
# disabled_default_tags = ["builtin:email"]
# Opt-in JSON, CSV/TSV, IPv6 and date rules:
# enabled_optional_tags = ["builtin:json", "builtin:table_text", "builtin:ipv6", "builtin:date"]
#
# Your own rules tag new text after a service restart:
# [[plugins.instances."builtin.classify".rules]]
# pattern = '^TICKET-\d+$'
# tag = "ticket"

# Previews: enrich committed history items in the background with preview annotations and
# derived search text, starting with web link previews. External enricher plugins can override
# or extend them through plugins.order. Needs a restart.
# [plugins.instances."builtin.preview"]
# enabled = true
#
# [plugins.instances."builtin.preview".preview]
# link_preview = true
# fetch_favicon = true
# fetch_thumbnail = true
# video_preview = true
# request_timeout_sec = 8          # 2..15 seconds per page
# excluded_domains = []

# Plugins. External plugins run in "order" by their "owner.plugin" IDs; a change needs a restart.
# Lua plugins installed under the profile's plugins/lua/<name>/ run in "lua" order; a saved
# script applies at once, a changed list needs a service restart.
# [plugins]
# mirror_url = ""                  # "" downloads from the public source directly; by default
#                                  # downloads use the official mirror and fall back to the
#                                  # public source
# lua = ["my-script"]
# order = ["owner.plugin"]
#
# What happens to a copy when a plugin fails:
#   "continue" (the default) drops the failed plugin's tags and settings for that copy and syncs
#   the copy as usual; a failing sensitive-content guard still keeps the copy on this device,
#   whatever is set here;
#   "block_sync" keeps the copy on this device, and no later plugin can lift that.
# Set it for every plugin here, or for one plugin in its instance, which wins.
# on_error = "continue"
#
# [plugins.instances."owner.plugin"]
# on_error = "block_sync"
#
# A plugin's own settings live here, not in its directory:
# [plugins.instances."owner.plugin".config]
# example_option = "value"
)toml";

base::Status WriteTemplate(std::string_view path) {
  auto file = base::CreateExclusive(path, 0600);
  if (!file) {
    if (file.error().Is(base::kErrExist)) return {};
    return base::Err(file.error());
  }
  base::Status write = file->WriteAll(
      std::span(reinterpret_cast<const uint8_t*>(kTemplate.data()), kTemplate.size()));
  base::Status close = file->Close();
  if (!write) return write;
  return close;
}

}  // namespace zuvi::config
