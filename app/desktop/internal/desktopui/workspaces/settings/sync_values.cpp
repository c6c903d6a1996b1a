#include "app/desktop/internal/desktopui/workspaces/settings/sync_values.h"

#include <algorithm>

#include <fmt/format.h>

#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "base/text.h"

namespace zuvi::desktopui::settings {

std::vector<desktopkit::SelectItem> FileLimitItems(const ViewState& v, int64_t current) {
  constexpr int64_t kMiB = config::kMiB;
  std::vector<desktopkit::SelectItem> items = {
      {"0", Tr(v, "禁用（0）")},
      {std::to_string(10 * kMiB), "10 MiB"},
      {std::to_string(25 * kMiB), "25 MiB"},
      {std::to_string(50 * kMiB), "50 MiB"},
      {std::to_string(100 * kMiB), Tr(v, "100 MiB（默认）")},
  };
  std::string value = std::to_string(current);
  if (std::none_of(items.begin(), items.end(),
                   [&](const desktopkit::SelectItem& it) { return it.Value == value; })) {
    items.push_back({value, value + " B"});
  }
  return items;
}

std::vector<desktopkit::SelectItem> RelaySizeItems(const ViewState& v, int64_t stored) {
  constexpr int64_t kMiB = config::kMiB;
  std::vector<int64_t> values = {10 * kMiB, 25 * kMiB, 50 * kMiB, 100 * kMiB};
  int64_t current = stored == 0 ? kRelayDefaultMaxBytes : stored;
  if (std::find(values.begin(), values.end(), current) == values.end()) {
    values.push_back(current);
    std::sort(values.begin(), values.end());
  }
  std::vector<desktopkit::SelectItem> items;
  for (int64_t n : values) {
    std::string label = n == kRelayDefaultMaxBytes ? Tr(v, "25 MiB（默认）")
                        : n % kMiB == 0            ? fmt::format("{} MiB", n / kMiB)
                                                   : fmt::format("{} B", n);
    items.push_back({std::to_string(n), std::move(label)});
  }
  return items;
}

RelayFacts RelayFactsOf(const config::Config& cfg, const std::vector<Device>& devices) {
  const config::RelaySync& r = cfg.sync.relay;
  RelayFacts f;
  f.sync_paused = !cfg.sync.enabled;
  f.relay_off = f.sync_paused || !r.enabled;
  f.official = base::TrimSpace(r.url).empty();
  f.has_key = r.access_key_set || r.env_access_key_set || !base::TrimSpace(r.access_key).empty();
  f.official_usage = f.official && r.official_mode.value_or(true);
  for (const Device& d : devices) {
    bool trusted = false, routed = false;
    for (const DeviceBinding& b : d.bindings) {
      if (b.instance_id != "builtin.p2p" || b.state != "authorized") continue;
      trusted = true;
      routed = routed || b.relay_route_ready;
    }
    f.peers += trusted ? 1 : 0;
    f.ready += routed ? 1 : 0;
  }
  return f;
}

base::Result<std::string> CheckRelayAccessKey(std::string_view draft) {
  std::string_view key = base::TrimSpace(draft);
  if (key.empty()) return base::Err(base::Error("请输入密钥"));
  if (key.size() > kRelayAccessKeyMaxBytes ||
      key.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
    return base::Err(base::Error("密钥格式无效"));
  }
  return std::string(key);
}

}  // namespace zuvi::desktopui::settings
