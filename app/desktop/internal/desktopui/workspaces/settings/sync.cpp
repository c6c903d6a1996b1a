// The sync page: what moves between devices and the cross-network file limit.
#include <fmt/format.h>

#include "app/desktop/internal/desktopkit/sheet.h"
#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/workspaces/settings/pages.h"
#include "app/desktop/internal/desktopui/workspaces/settings/rows.h"
#include "app/desktop/internal/desktopui/workspaces/settings/sync_values.h"
#include "app/desktop/internal/desktopui/workspaces/settings/widgets.h"

namespace zuvi::desktopui::settings {

void SyncPage(PageFrame& f, const SettingsHooks& hooks) {
  ViewState& v = f.v;
  config::Sync& s = f.cfg.sync;
  KeyedGroup(f.kit, f.ui, "sync", Tr(v, "同步行为"), nullptr, "", [&] {
    if (hooks.clipboard_unavailable && hooks.clipboard_unavailable()) {
      f.ui.NextKey("clipboard-unavailable");
      SettingsNoteRow(f.ui, f.kit, Tr(v, "此桌面会话不支持后台剪贴板监听。仍可手动复制历史内容。"));
    }
    SwitchRow(f, "enabled", Tr(v, "启用同步"), Tr(v, "控制所有同步后端的发送与接收。"), &s.enabled,
              false, false);
    // Read after the master switch, so the rows below follow a toggle in the same frame.
    bool off = !s.enabled;
    SwitchRow(f, "automatic", Tr(v, "自动同步"), Tr(v, "复制内容后自动发送给已授权设备。"),
              &s.automatic, off, false);
    SwitchRow(f, "lan-direct", Tr(v, "局域网大文件直传"),
              Tr(v, "在局域网内向已授权设备手动发送大文件。"), &s.lan_direct.enabled, off, false);
    SwitchRow(f, "restore", Tr(v, "使用历史时同步"), Tr(v, "再次应用本机历史条目后发送一次。"),
              &s.on_restore, off, false);
    SwitchRow(f, "files", Tr(v, "同步文件"), Tr(v, "允许在设备之间发送和接收文件。"), &s.files, off,
              false);
    SwitchRow(f, "directoryAutomatic", Tr(v, "自动同步目录"),
              Tr(v, "默认关闭。开启后，每次复制目录都会扫描并发送。"), &s.directories.automatic,
              off, false);
  });
  KeyedGroup(f.kit, f.ui, "limits", Tr(v, "文件传输"), nullptr, "", [&] {
    KeyedRow(
        f.kit, f.ui, "limit", Tr(v, "跨网文件同步上限"),
        Tr(v, "超限文件不会自动同步。可在局域网内手动发送。"), false, nullptr, [&] {
          int64_t limit = s.cross_network_file_max_bytes;
          if (NumberSelect(f, Tr(v, "跨网文件同步上限"), &limit, FileLimitItems(v, limit), false)) {
            s.cross_network_file_max_bytes = limit;
          }
        });
  });
  RelayGroup(f, hooks.cloud);
}

}  // namespace zuvi::desktopui::settings
