#include <cmath>
#include <string>

#include "app/desktop/internal/desktopkit/indicator.h"
#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/live/live_internal.h"
#include "app/desktop/internal/desktopui/live/tags.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/workspaces/history/empty/conditions.h"
#include "app/desktop/internal/desktopui/workspaces/history/empty/dispatch.h"
#include "app/desktop/internal/desktopui/workspaces/history/empty/pages.h"
#include "app/desktop/internal/desktopui/workspaces/history/empty/sample.h"
#include "app/desktop/internal/desktopui/workspaces/history/empty/widgets.h"
#include "app/desktop/internal/desktopui/workspaces/history/rows.h"
#include "app/desktop/internal/desktopui/workspaces/history/state/commands.h"
#include "app/desktop/internal/desktopui/workspaces/history/state/state.h"

namespace zuvi::desktopui::historyempty {
namespace {

// clang-format off
constexpr std::string_view kIndexPaused = "本地搜索索引正在修复或遇到预算限制。为避免漏检，当前暂停关键词检索；你仍可按侧栏或时间浏览完整历史。";
// clang-format on

void Texts(const PageContext& c, std::string_view icon, const BadgeTone& tone,
           std::string_view title, std::string_view desc) {
  c.ui.NextKey("badge");
  EmptySquircleBadge(c.ui, c.kit, icon, tone, c.p);
  c.ui.NextKey("title");
  EmptyTitleText(c.ui, title, c.p);
  c.ui.NextKey("desc");
  EmptyDescText(c.ui, desc, c.p);
}

void Actions(const PageContext& c, const std::function<void()>& buttons) {
  c.ui.Row("actions").Margin(gui::Insets{.top = 18}).Gap(8).Wrap().Center().Children(buttons);
}

bool Pressed(const PageContext& c, gui::Key key, std::string_view label, std::string_view icon,
             ButtonStyle style) {
  return EmptyActionButton(c.ui, c.kit, key, label, icon, "", c.p, style).Clicked();
}

// "go-all" while the history is not known to be empty.
void BackToAll(const PageContext& c, ViewState& v) {
  HistoryCount total = TotalHistoryCount(v);
  if (total.known && total.count <= 0) return;
  std::string label = total.known ? TrFormat(v, "返回全部项目 (%d)", std::to_string(total.count))
                                  : Tr(v, "返回全部项目");
  if (Pressed(c, "go-all", label, "back", ButtonStyle::kDefault)) {
    history::State(v).nav.Value = "all";
    history::State(v).source.clear();
    history::State(v).tag.clear();
  }
}

gui::Color ScaledAlpha(gui::Color c, double k) {
  c.a = static_cast<uint8_t>(std::clamp<long>(std::lround(c.a * k), 0, 255));
  return c;
}

}  // namespace

void RenderEmptySearchUnavailable(const PageContext& c, ViewState& v) {
  const EmptyPalette& p = c.p;
  SearchConditions cond = history::Conditions(v);
  bool index_kind = KindUnsearchable(cond);
  std::string title, desc;
  if (index_kind) {
    title = Tr(v, "此搜索条件暂不可用");
    desc = Tr(v, "请选择类型、设备、标签或时间筛选。");
  } else {
    title = Tr(v, "搜索索引暂不可用");
    const std::string& err = v.live->read_error;
    desc = !err.empty() && err.find("索引") == std::string::npos ? Tr(v, err) : Tr(v, kIndexPaused);
  }
  Texts(c, "info", BadgeTone{p.warnBg, p.warnBorder, p.warnFg, std::nullopt}, title, desc);
  Actions(c, [&] {
    if (Pressed(c, "browse-all", Tr(v, "浏览全部历史"), "", ButtonStyle::kPrimary)) {
      ClearAllHistoryFilters(v, c.search);
    }
    if (!index_kind && Pressed(c, "retry", Tr(v, "重试搜索"), "", ButtonStyle::kDefault)) {
      v.live->read_error.clear();
      v.live->history_invalid = true;
      v.live->next_refresh = 0;
    }
  });
}

void RenderEmptyPinned(const PageContext& c, ViewState& v) {
  const EmptyPalette& p = c.p;
  Texts(c, "pin", BadgeTone{p.warnBg, p.warnBorder, p.warnIcon, std::nullopt},
        Tr(v, "还没有收藏的内容"),
        TrFormat(v, "选中任意历史条目后点击工具栏星标，或按下 %s，即可把常用片段固定在这里。",
                 "Ctrl+P"));
  Actions(c, [&] {
    HistoryCount total = TotalHistoryCount(v);
    if (total.known && total.count <= 0) {
      if (Pressed(c, "sample-copy", Tr(v, "复制示例试试"), "copy", ButtonStyle::kDefault)) {
        TrySampleCopy(v, c.search);
      }
      return;
    }
    BackToAll(c, v);
  });
}

void RenderEmptyTag(const PageContext& c, ViewState& v, std::string_view tag_id) {
  std::string label = TagLabel(v, tag_id);
  const TagInfo* tag = FindTag(v, tag_id);
  std::string color = tag ? tag->color : std::string();
  auto [tint_bg, tint_fg] = desktopkit::TagTint(c.kit, color);
  gui::Color swatch = desktopkit::SwatchColor(c.kit, color);
  Texts(c, "tag", BadgeTone{tint_bg, ScaledAlpha(swatch, 0.28), tint_fg, swatch},
        TrFormat(v, "“%s” 标签下还没有内容", label),
        TrFormat(v, "选中任意历史条目后按 T 添加「%s」标签，相关内容会自动归集在这里。", label));
  Actions(c, [&] {
    BackToAll(c, v);
    if (Pressed(c, "manage-tags", Tr(v, "管理标签…"), "", ButtonStyle::kQuiet)) {
      history::State(v).tags_open = true;
    }
  });
}

void RenderEmptyDevice(const PageContext& c, ViewState& v, std::string_view source_id) {
  const EmptyPalette& p = c.p;
  std::string name = history::SourceName(v, source_id);
  bool online = false;
  for (const Device& d : LiveRoster(v).devices) {
    if (d.id != source_id) continue;
    online = d.online;
    break;
  }
  Texts(c, "desktop",
        BadgeTone{p.subtleBg, p.border, p.textSecondary, online ? p.okDot : p.textTertiary},
        TrFormat(v, "还没有来自 %s 的历史", name),
        TrFormat(v,
                 online ? "在 %s 上复制内容后，会自动同步到这台设备。"
                        : "%s 当前离线。设备重新连线后，新复制的内容会自动同步到这里。",
                 name));
  Actions(c, [&] {
    BackToAll(c, v);
    if (Pressed(c, "device-status", Tr(v, "查看设备状态…"), "", ButtonStyle::kQuiet)) {
      v.page = "devices";
    }
  });
}

}  // namespace zuvi::desktopui::historyempty
