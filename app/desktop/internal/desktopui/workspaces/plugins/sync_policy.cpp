#include "app/desktop/internal/desktopui/workspaces/plugins/sync_policy.h"

#include <charconv>

#include "app/desktop/internal/desktopkit/forms.h"
#include "app/desktop/internal/desktopkit/sheet.h"
#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/live/live.h"
#include "app/desktop/internal/desktopui/live/live_mutations.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "base/text.h"

namespace zuvi::desktopui::plugins {
namespace {

constexpr std::string_view kPeerTransport = "builtin.p2p";
// clang-format off
constexpr std::string_view kLimitNote = "0 表示不增加限制。逐个文件检查。任一文件超限时跳过整次自动发送。主动发送不受此阈值限制。";
// clang-format on
constexpr std::string_view kRangeMessage = "请输入 0 到 4096 之间的整数。";

struct KindRow {
  std::string_view key, title, description;
  std::optional<bool> config::BackendSync::*field;
};

constexpr KindRow kKinds[] = {
    {"text", "同步文本", "允许此后端发送和接收文本。", &config::BackendSync::text},
    {"images", "同步图片", "允许此后端发送和接收图片。", &config::BackendSync::images},
    {"files", "同步文件与文件夹", "文件夹作为完整内容传输。自动同步目录仍由全局同步设置控制。",
     &config::BackendSync::files},
};

}  // namespace

std::string MiBText(int64_t bytes) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, double(bytes) / double(config::kMiB),
                         std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

std::optional<int64_t> ParseAutoFileMiB(std::string_view text) {
  text = base::TrimSpace(text);
  int64_t n = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), n, 10);
  if (text.empty() || r.ec != std::errc() || r.ptr != text.data() + text.size()) {
    return std::nullopt;
  }
  if (n < 0 || n > kMaxAutoFileMiB) return std::nullopt;
  return n * config::kMiB;
}

void SyncPluginPolicy(gui::Ui& ui, ViewState& v, const desktopkit::Kit& kit, PageState& page,
                      std::string_view id, config::Config& cfg) {
  config::Instance inst;
  if (auto it = cfg.plugins.instances.find(std::string(id)); it != cfg.plugins.instances.end()) {
    inst = it->second;
  }
  const bool limit_row = id != kPeerTransport;
  const std::string saved_text = MiBText(inst.sync.auto_file_max_bytes);
  // The draft follows the saved value whenever the configuration changes.
  if (limit_row && v.live && page.revision != v.live->config.revision) {
    page.revision = v.live->config.revision;
    page.threshold = saved_text;
    page.threshold_error.clear();
  }
  const bool busy = v.live && v.live->busy;
  const bool shown_busy = v.live && ShowBusy(*v.live);
  bool changed = false;
  bool values[std::size(kKinds)];
  for (size_t i = 0; i < std::size(kKinds); ++i) {
    values[i] = (inst.sync.*kKinds[i].field).value_or(true);
  }
  ui.Column(gui::Key("plugin-detail-" + std::string(id))).Children([&] {
    desktopkit::SettingsGroup(kit, ui, Tr(v, "同步策略"), nullptr, "", [&] {
      for (size_t i = 0; i < std::size(kKinds); ++i) {
        const KindRow& row = kKinds[i];
        ui.Column(gui::Key(row.key)).Children([&] {
          desktopkit::SettingsRow(
              kit, ui, Tr(v, row.title), Tr(v, row.description), false, nullptr, [&] {
                bool on = values[i];
                kit.Base().Switch(
                    ui, &on,
                    {.Label = Tr(v, row.title), .LabelHidden = true, .Disabled = shown_busy});
                if (on != values[i] && !busy) {
                  values[i] = on;
                  changed = true;
                }
              });
        });
      }
      if (!limit_row) return;
      ui.Column("threshold").Children([&] {
        std::string title = Tr(v, "自动文件传输阈值（MiB）");
        desktopkit::SettingsRow(
            kit, ui, title, Tr(v, kLimitNote) + " " + Tr(v, "输入后按回车保存。"), false, nullptr,
            [&] {
              ui.Box("threshold-box").Width(160).Children([&] {
                desktopkit::FieldResult r = desktopkit::TextField(
                    kit, ui, title, &page.threshold, "", 0, false, false, shown_busy,
                    page.threshold_error.empty() ? "" : Tr(v, page.threshold_error));
                // The saved value submitted as shown (1.5 for 1.5 MiB) is no change.
                if (!r.Submitted || busy || base::TrimSpace(page.threshold) == saved_text) return;
                std::optional<int64_t> bytes = ParseAutoFileMiB(page.threshold);
                if (!bytes) {
                  page.threshold_error = std::string(kRangeMessage);
                  return;
                }
                page.threshold_error.clear();
                inst.sync.auto_file_max_bytes = *bytes;
                changed = true;
              });
            });
      });
    });
  });
  if (!changed) return;
  for (size_t i = 0; i < std::size(kKinds); ++i) inst.sync.*kKinds[i].field = values[i];
  cfg.plugins.instances[std::string(id)] = inst;
  SaveLiveConfig(v, cfg);
}

}  // namespace zuvi::desktopui::plugins
