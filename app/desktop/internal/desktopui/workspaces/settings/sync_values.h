// The values the sync page and the relay group derive from the configuration and the device
// list: select items, the relay's mode and peers, and the access key's check.
//
// Thread safety: pure functions of their arguments (the view only for translations).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/desktop/internal/desktopkit/forms.h"
#include "base/error.h"
#include "internal/localconfig/model.h"

namespace zuvi::desktopui {
struct ViewState;
struct Device;
}  // namespace zuvi::desktopui

namespace zuvi::desktopui::settings {

// The cross-network file limit: five fixed sizes, an unknown current value appended as "N B".
std::vector<desktopkit::SelectItem> FileLimitItems(const ViewState& v, int64_t current);

inline constexpr int64_t kRelayDefaultMaxBytes = 25 * config::kMiB;
inline constexpr size_t kRelayAccessKeyMaxBytes = 512;

// The relay's size limit: 10, 25 (default, also for 0), 50 and 100 MiB, an unknown current value
// sorted in; labelled "%d MiB" for whole mebibytes, else "%d B".
std::vector<desktopkit::SelectItem> RelaySizeItems(const ViewState& v, int64_t stored);

struct RelayFacts {
  bool sync_paused = false;
  bool relay_off = false;
  bool official = false;
  bool has_key = false;
  bool official_usage = false;
  int peers = 0;  // trusted devices over the peer-to-peer backend
  int ready = 0;  // ... of which have a relay route to this device
};
RelayFacts RelayFactsOf(const config::Config& cfg, const std::vector<Device>& devices);

// The trimmed key, or the untranslated message: "请输入密钥" when blank, "密钥格式无效" when
// longer than 512 bytes or holding CR, LF or NUL.
base::Result<std::string> CheckRelayAccessKey(std::string_view draft);

}  // namespace zuvi::desktopui::settings
