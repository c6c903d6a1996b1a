// The action tables of the three platforms.
#include <vector>

#include "internal/desktopkeys/desktopkeys.h"

namespace zuvi::desktopkeys {
namespace {

std::vector<Action> BuildTable(Platform platform) {
  const bool mac = platform == Platform::kMacOS;
  const bool linux_ = platform == Platform::kLinux;
  std::vector<Action> t = {
      {"global.toggleQuickPanel", "global", "打开快捷面板", {}},
      {"global.showMainWindow", "global", "打开主窗口", {}},
      {"global.showFavoritePanel", "global", "打开快捷面板并筛选已收藏", {}},
      {"global.toggleFloatingStack",
       "global",
       "悬浮收集 / 顺序粘贴",
       {mac ? "super+ctrl+c" : "ctrl+alt+c"}},
      {"nav.settings", "window", "切换设置页", {"mod+comma"}},
      {"global.zoomIn", "window", "放大主界面", {"mod+equal", "mod+shift+equal"}},
      {"global.zoomOut", "window", "缩小主界面", {"mod+minus"}},
      {"nav.toggleSidebar", "history", "切换侧栏", {linux_ ? "ctrl+b" : "super+ctrl+s"}},
      {"nav.allHistory", "window", "打开全部历史", {"mod+1"}},
      {"nav.devices", "window", "管理设备…", {"mod+2"}},
      {"nav.plugins", "window", "插件", {"mod+3"}},
      {"nav.audit", "window", "审计日志", {"mod+4"}},
      {"nav.favorites", "window", "打开已收藏", {"mod+shift+f"}},
      {"clipboard.favorite", "history", "切换收藏", {"f"}},
      {"clipboard.search", "history", "聚焦历史搜索框", {"mod+f"}},
      {"clipboard.toggleLayout", "history", "切换列表和网格", {"mod+shift+g"}},
      {"clipboard.editTags", "history", "编辑标签", {"t"}},
      {"clipboard.actions", "history", "动作", {"mod+k"}},
      {"clipboard.send", "history", "发送到设备", {"mod+shift+d"}},
      {"quickPanel.favorite", "panel", "切换收藏", {"mod+shift+f"}},
      {"quickPanel.favoritesFilter", "panel", "切换仅看已收藏", {"mod+f"}},
      {"quickPanel.actions", "panel", "打开动作菜单", {"mod+k"}},
      {"quickPanel.clear", "panel", "清空搜索和筛选", {"mod+backspace"}},
      {"stack.prev", "stack", "上一张", {"shift+arrowleft", "shift+arrowup"}},
      {"stack.next", "stack", "下一张", {"shift+arrowright", "shift+arrowdown"}},
      {"stack.paste", "stack", "粘贴当前项", {mac ? "super+ctrl+shift+v" : "ctrl+alt+shift+v"}},
      {"stack.exit", "stack", "退出悬浮", {"escape"}},
  };
  if (linux_) {
    t.push_back({"quickPanel.windowIncrease", "panel", "放大快捷面板窗口", {"ctrl+equal"}});
    t.push_back({"quickPanel.windowDecrease", "panel", "缩小快捷面板窗口", {"ctrl+minus"}});
    t.push_back({"quickPanel.textIncrease", "panel", "放大快捷面板文字", {"ctrl+shift+equal"}});
    t.push_back({"quickPanel.textDecrease", "panel", "缩小快捷面板文字", {"ctrl+shift+minus"}});
  }
  return t;
}

}  // namespace

std::span<const Action> ActionTable(Platform platform) {
  // Built on first use (thread-safe local statics), so callers in other static initialisers see a
  // complete table.
  static const std::vector<Action> windows = BuildTable(Platform::kWindows);
  static const std::vector<Action> mac = BuildTable(Platform::kMacOS);
  static const std::vector<Action> linux_table = BuildTable(Platform::kLinux);
  switch (platform) {
    case Platform::kWindows:
      return windows;
    case Platform::kMacOS:
      return mac;
    case Platform::kLinux:
      break;
  }
  return linux_table;
}

std::span<const Action> Actions() {
#if defined(_WIN32)
  return ActionTable(Platform::kWindows);
#elif defined(__APPLE__)
  return ActionTable(Platform::kMacOS);
#else
  return ActionTable(Platform::kLinux);
#endif
}

const Action* FindAction(std::string_view id, std::span<const Action> table) {
  for (const Action& a : table) {
    if (a.id == id) return &a;
  }
  return nullptr;
}

std::vector<std::string> EffectiveBindings(const Action& action, const Overrides& overrides,
                                           std::string_view quick_panel) {
  if (auto it = overrides.find(action.id); it != overrides.end()) return it->second;
  if (action.id == kToggleQuickPanel && !quick_panel.empty()) {
    return {std::string(quick_panel)};
  }
  return action.defaults;
}

}  // namespace zuvi::desktopkeys
