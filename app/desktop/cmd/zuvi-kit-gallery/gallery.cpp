#include "app/desktop/cmd/zuvi-kit-gallery/gallery.h"
#include "app/desktop/cmd/zuvi-kit-gallery/gallery_pages.h"

#include <string_view>
#include <vector>

#include "app/desktop/internal/desktopkit/kit.h"
#include "app/desktop/internal/desktopkit/grid_grouped.h"
#include "app/desktop/internal/desktopkit/list_grouped.h"
#include "app/desktop/internal/desktopkit/loading.h"
#include "app/desktop/internal/desktopkit/token_search.h"
#include "app/desktop/internal/i18n/i18n.h"
#include "app/desktop/internal/windowchrome/windowchrome.h"

namespace zuvi::gallery {
namespace {

using desktopkit::Kit;

constexpr const char* kIcons[] = {
    "add",      "back",      "chat",     "check",    "chevronDown", "chevronRight", "code",
    "copy",     "delete",    "desktop",  "devices",  "dismiss",     "download",     "edit",
    "file",     "filter",    "folder",   "gear",     "globe",       "grid",         "history",
    "image",    "info",      "keyboard", "link",     "list",        "lock",         "maximize",
    "merge",    "moon",      "more",     "osAndroid", "osIOS",      "osLinux",      "osMacOS",
    "osWindows", "package",  "phone",    "pin",      "plugins",     "quickPanel",   "remove",
    "retry",    "search",    "send",     "settings", "shield",      "sidebar",      "sun",
    "tablet",   "tag",       "text",     "unknown",  "unlock",      "update",       "warning"};

// The history rows' context menu (right-click a row or card).
std::vector<desktopkit::MenuEntry> HistoryMenu(const std::vector<std::string>& ids) {
  std::string n = ids.size() > 1 ? " (" + std::to_string(ids.size()) + ")" : "";
  return {{.ID = "copy", .Label = "复制" + n, .Icon = "copy"},
          {.ID = "pin", .Label = "置顶", .Icon = "pin"},
          desktopkit::MenuSeparator(),
          {.ID = "delete", .Label = "删除" + n, .Icon = "delete", .Destructive = true}};
}

class Gallery {
 public:
  Gallery(gui::Ui& ui, GalleryState& s) : ui_(ui), s_(s), kit_(desktopkit::For(s.dark)) {}

  void Build() {
    gui::El page = ui_.Scroll("page");
    page.Grow(1).Padding(gui::Insets{56, 24, 24, 24}).Gap(18);
    page.Children([&] {
      desktopkit::SegmentedControlProps pages{
          .Items = {{.Value = "controls", .Label = T("控件")},
                    {.Value = "lists", .Label = T("列表")},
                    {.Value = "grid", .Label = T("网格")},
                    {.Value = "nav", .Label = "Navigation"},
                    {.Value = "panels", .Label = "Panels"},
                    {.Value = "sheets", .Label = "Sheets"},
                    {.Value = "forms", .Label = "Forms"},
                    {.Value = "overlays", .Label = "Overlays"},
                    {.Value = "search", .Label = "Search"},
                    {.Value = "cards", .Label = "Cards"},
                    {.Value = "preview", .Label = "Preview"},
                    {.Value = "quicklook", .Label = "Quick look"}},
          .Value = &s_.page,
          .Label = T("页面")};
      Line([&] { kit_.SegmentedControl(ui_, pages); });
      if (s_.page == "nav") {
        NavPage(ui_, s_, kit_);
        return;
      }
      if (s_.page == "sheets") {
        SheetsPage(ui_, s_, kit_);
        return;
      }
      if (s_.page == "forms") {
        FormsPage(ui_, s_, kit_);
        return;
      }
      if (s_.page == "overlays") {
        OverlaysPage(ui_, s_, kit_);
        return;
      }
      if (s_.page == "search") {
        SearchPage(ui_, s_, kit_);
        return;
      }
      if (s_.page == "cards") {
        CardsPage(ui_, s_, kit_);
        return;
      }
      if (s_.page == "preview" || s_.page == "quicklook") {
        PreviewPage(ui_, s_, kit_);
        return;
      }
      if (s_.page == "panels") {
        PanelsPage(ui_, s_, kit_);
        return;
      }
      if (s_.page == "lists" || s_.page == "grid") {
        Lists();
        return;
      }
      gui::El cols = ui_.Row("columns");
      cols.Gap(18).AlignItems(gui::Align::kStart);
      cols.Children([&] {
        Column("left", [&] {
          Card("buttons", T("按钮"), [&] { Buttons(); });
          Card("toggles", T("复选框与开关"), [&] { Toggles(); });
        });
        Column("right", [&] {
          Card("segmented", T("分段控件"), [&] { Segmented(); });
          Card("notifications", T("通知"), [&] { Notifications(); });
          Card("icons", "Icons", [&] { Icons(); });
        });
      });
    });
  }

 private:
  std::string T(std::string_view zh) const { return std::string(i18n::Translate(s_.language, zh)); }

  template <typename Fn>
  void Column(std::string_view key, Fn&& fn) {
    ui_.Column(gui::Key(key)).Gap(18).Grow(1).Basis(0).MinWidth(0).Children(fn);
  }

  template <typename Fn>
  void Card(std::string_view key, std::string_view title, Fn&& fn) {
    gui::El card = ui_.Column(gui::Key(key));
    card.Padding(16).Gap(12).Radius(16).Background(kit_.WorkspaceCanvas())
        .Border(1, kit_.DividerColor());
    kit_.Shadowed(card, "xs");
    card.Children([&] {
      kit_.Text(ui_, title, desktopkit::TextStyle{.Kind = desktopkit::TextHeadline, .Strong = true});
      fn();
    });
  }

  template <typename Fn>
  void Line(Fn&& fn) {
    ui_.Row().Gap(10).AlignItems(gui::Align::kCenter).Wrap().Children(fn);
  }

  void Caption(std::string_view text) {
    kit_.Text(ui_, text, desktopkit::TextStyle{.Kind = desktopkit::TextCaption,
                                               .Tone = desktopkit::TextTertiary});
  }

  void Buttons() {
    vadorir::Kit base = kit_.Base();
    for (const char* variant : {"primary", "secondary", "ghost", "danger"}) {
      Caption(variant);
      Line([&] {
        base.Button(ui_, T("保存"), vadorir::ButtonSpec{.Variant = variant});
        base.Button(ui_, T("保存"), vadorir::ButtonSpec{.Variant = variant, .Disabled = true});
        base.Button(ui_, T("同步中"), vadorir::ButtonSpec{.Variant = variant, .Busy = true});
        base.Button(ui_, T("复制"), vadorir::ButtonSpec{.Variant = variant, .Size = "small",
                                                       .Icon = "check"});
        base.Button(ui_, "xs", vadorir::ButtonSpec{.Variant = variant, .Size = "xs"});
        base.Button(ui_, "", vadorir::ButtonSpec{.Variant = variant, .Icon = "settings",
                                                 .Label = "Settings"});
      });
    }
    Caption("link, close, desktop");
    Line([&] {
      base.DressLinkButton(ui_, ui_.Button(), T("了解更多"), vadorir::ButtonSpec{});
      base.DressLinkButton(ui_, ui_.Button(), T("了解更多"), vadorir::ButtonSpec{.Disabled = true});
      for (const char* size : {"2xs", "xs", "sm", "md"}) base.CloseButton(ui_, size, T("关闭"), false);
      base.CloseButton(ui_, "sm", T("关闭"), true);
    });
    Line([&] {
      using desktopkit::ButtonProps;
      kit_.Button(ui_, T("保存"), ButtonProps{.Variant = desktopkit::ButtonPrimary, .Icon = "check"});
      kit_.Button(ui_, T("删除"), ButtonProps{.Variant = desktopkit::ButtonDanger,
                                               .Size = desktopkit::SizeSmall, .Icon = "delete"});
      kit_.Button(ui_, T("取消"), ButtonProps{});
      kit_.Button(ui_, T("复制"), ButtonProps{.Variant = desktopkit::ButtonQuiet, .Icon = "copy"});
      kit_.Button(ui_, "", ButtonProps{.Variant = desktopkit::ButtonQuiet, .Icon = "pin",
                                       .Label = T("固定")});
      kit_.Button(ui_, "", ButtonProps{.Variant = desktopkit::ButtonQuiet, .Icon = "more",
                                       .Label = T("更多操作"), .Busy = true});
      kit_.RemoveButton(ui_, T("删除"));
    });
  }

  void Toggles() {
    vadorir::Kit base = kit_.Base();
    bool off = false, on = true;
    Line([&] {
      base.Checkbox(ui_, &s_.sync, vadorir::CheckboxSpec{.Label = (T("同步剪贴板"))});
      base.Checkbox(ui_, &s_.start_at_login,
                    vadorir::CheckboxSpec{.Label = (T("开机时启动"))});
    });
    Line([&] {
      base.Checkbox(ui_, &s_.small_checked, vadorir::CheckboxSpec{.Label = "small", .Size = "sm"});
      base.Checkbox(ui_, &on, vadorir::CheckboxSpec{.Label = (T("已停用")), .Disabled = true});
      base.Checkbox(ui_, &off, vadorir::CheckboxSpec{.Label = (T("已停用")), .Disabled = true});
    });
    Line([&] {
      base.Switch(ui_, &s_.switch_on, vadorir::SwitchSpec{.Label = (T("同步剪贴板"))});
      base.Switch(ui_, &s_.switch_off, vadorir::SwitchSpec{.Label = "off"});
      base.Switch(ui_, &s_.rect_on, vadorir::SwitchSpec{.Label = "rectangle", .Shape = "rectangle"});
    });
    Line([&] {
      base.Switch(ui_, &on, vadorir::SwitchSpec{.Label = (T("已停用")), .Disabled = true});
      base.Switch(ui_, &off, vadorir::SwitchSpec{.Label = "hidden", .LabelHidden = true, .Disabled = true});
    });
  }

  void Segmented() {
    desktopkit::SegmentedControlProps layout{
        .Items = {{.Value = "list", .Label = (T("列表")), .Icon = "list"},
                  {.Value = "grid", .Label = (T("网格")), .Icon = "grid"}},
        .Value = &s_.layout,
        .Label = (T("布局"))};
    Line([&] { kit_.SegmentedControl(ui_, layout); });
    desktopkit::SegmentedControlProps kinds{
        .Items = {{.Value = "all", .Label = (T("全部"))},
                  {.Value = "text", .Label = (T("文本"))},
                  {.Value = "image", .Label = (T("图片"))}},
        .Value = &s_.kind,
        .Label = (T("类型"))};
    Line([&] { kit_.SegmentedControl(ui_, kinds); });
    desktopkit::SegmentedControlProps toolbar = layout;
    toolbar.Value = &s_.toolbar;
    toolbar.Toolbar = true;
    toolbar.Items.push_back({.Value = "cards", .Label = (T("卡片")), .Icon = "image",
                             .IconOnly = true});
    Line([&] { kit_.SegmentedControl(ui_, toolbar); });
    vadorir::SegmentedSpec plain{.Value = &s_.plain,
                                 .Items = {{.Value = "text", .Label = (T("文本"))},
                                           {.Value = "image", .Label = (T("图片"))},
                                           {.Value = "off", .Label = (T("已停用")),
                                            .Disabled = true}},
                                 .Label = "plain",
                                 .Variant = "plain"};
    Line([&] { kit_.Base().SegmentedControl(ui_, plain); });
  }

  void Notifications() {
    struct N {
      const char* status;
      const char* title;
      const char* desc;
      bool loading;
    } cards[] = {{"success", "已保存", "", false},
                 {"information", "同步中", "剪贴板历史", true},
                 {"error", "删除", "", false}};
    for (const N& n : cards) {
      vadorir::NotificationProps p{.Title = (T(n.title)),
                                   .Description = (T(n.desc)),
                                   .Timestamp = "12:30",
                                   .Status = n.status,
                                   .Loading = n.loading,
                                   .Progress = 0.6f,
                                   .ShowProgress = n.loading};
      if (std::string_view(n.status) == "error") {
        p.Actions = {{.Label = (T("取消"))}, {.Label = (T("删除"))}};
      }
      vadorir::Notification(kit_.Base(), ui_, p);
    }
  }

  void Icons() {
    gui::El grid = ui_.Row("icon-grid");
    grid.Wrap().Gap(10).TextColor(kit_.Color("foreground-icon-primary"));
    grid.Children([&] {
      for (const char* n : kIcons) kit_.Icon(ui_, n, 20, gui::Key(n));
    });
  }

  void Lists() {
    if (!s_.samples) {
      s_.samples = std::make_unique<SampleHistory>(MakeSampleHistory(100'000));
      for (desktopkit::ItemListItem& item : s_.samples->items) item.Highlight = {"同步", "sync"};
      for (desktopkit::GridItem& card : s_.samples->cards) card.Highlight = {"同步", "sync"};
      GalleryState* st = &s_;
      for (size_t i = 0; i < s_.samples->items.size(); ++i) {
        desktopkit::ContentKind kind = s_.samples->kinds[i];
        desktopkit::ItemListItem& item = s_.samples->items[i];
        if (item.Leading) continue;
        item.Leading = [st, kind] {
          desktopkit::KindBadge(st->kit, *st->ui, kind, desktopkit::KindLabel(kind), 0);
        };
      }
      ++s_.samples->revision;
    }
    SampleHistory& h = *s_.samples;
    s_.ui = &ui_;
    s_.kit = kit_;
    gui::El cols = ui_.Row("list-columns");
    cols.Gap(18).AlignItems(gui::Align::kStart);
    cols.Children([&] {
      Column("history", [&] {
        Card("grouped-list", T("历史记录"), [&] {
          gui::El frame = ui_.Column("list-frame");
          frame.Height(640).Radius(10).Clip().Border(1, kit_.DividerColor())
              .Background(kit_.WorkspaceCanvas());
          frame.Children([&] {
            if (s_.page == "grid") {
              // One list state serves both layouts: the selection stays when they switch.
              desktopkit::GroupedGridProps props;
              props.Label = T("历史记录");
              // The model's own storage and revision: a frame over it reuses the last rows.
              props.Groups = std::move(h.groups);
              props.Items = std::move(h.cards);
              props.Revision = h.revision;
              props.Menu = HistoryMenu;
              desktopkit::GroupedGrid(kit_, ui_, s_.history, props);
              h.cards = std::move(props.Items);
              h.groups = std::move(props.Groups);
              return;
            }
            desktopkit::GroupedListProps props;
            props.Label = T("历史记录");
            // The list draws only the rows in view; the items and groups are the model's own.
            props.Groups = std::move(h.groups);
            props.Items = std::move(h.items);
            props.Revision = h.revision;
            props.Footer = [&] { ui_.Text("100,000"); };
            props.Menu = HistoryMenu;
            desktopkit::GroupedList(kit_, ui_, s_.history, props);
            h.items = std::move(props.Items);
            h.groups = std::move(props.Groups);
          });
          auto [first, last] = s_.history.VisibleRange();
          Caption(std::string("visible ") + std::to_string(first) + "–" + std::to_string(last) + " · selected " +
                  std::to_string(s_.history.Selection().size()));
        });
      });
      Column("pieces", [&] {
        Card("search", T("搜索"), [&] { Search(); });
        Card("highlight", T("搜索高亮"), [&] { Highlights(); });
        Card("loading", T("加载中"), [&] { Loading(); });
      });
    });
  }

  void Search() {
    using desktopkit::SearchSuggestion;
    std::vector<SearchSuggestion> suggestions;
    for (const char* tag : {"工作", "旅行", "代码片段"}) {
      if (s_.query.empty() || std::string_view(tag).find(s_.query) != std::string_view::npos) {
        suggestions.push_back(SearchSuggestion{.ID = tag, .Label = tag,
                                               .Group = suggestions.empty() ? T("标签") : "",
                                               .Detail = "12", .Kind = desktopkit::TokenTag});
      }
    }
    suggestions.push_back(SearchSuggestion{.ID = "png", .Label = "PNG", .Group = T("类型"),
                                           .Kind = desktopkit::TokenType, .Selected = true});
    desktopkit::TokenSearchFieldProps p;
    p.Unified = true;
    p.Label = T("搜索");
    p.Placeholder = T("搜索剪贴板历史");
    p.ShortcutHint = "Ctrl F";
    p.Value = &s_.query;
    p.Tokens = s_.tokens;
    p.Suggestions = suggestions;
    p.Open = &s_.search_open;
    p.Highlighted = &s_.highlighted;
    p.ClearLabel = T("清除");
    p.SuggestionsFooter = "↑↓ · ↩ · esc";
    p.FilterOpen = &s_.filter_open;
    p.FilterCount = int(s_.tokens.size());
    p.FilterPanel = [&](const std::vector<desktopkit::SearchFieldToken>& rest) {
      Caption(std::to_string(rest.size()) + " filters");
    };
    p.OnKey = [&](const desktopkit::SearchFieldKey& k) {
      if (k.Key == gui::KeyCode::kBackspace && k.Text.empty() && !s_.tokens.empty()) {
        s_.tokens.pop_back();
        return true;
      }
      return false;
    };
    Line([&] {
      desktopkit::TokenSearchFieldResult r = desktopkit::TokenSearchField(kit_, ui_, p);
      if (!r.Removed.empty()) {
        std::erase_if(s_.tokens, [&](const auto& t) { return t.ID == r.Removed; });
      }
      if (r.Cleared) {
        s_.tokens.clear();
        s_.query.clear();
      }
    });
    Line([&] {
      desktopkit::SearchField(kit_, ui_, T("搜索"), &s_.plain_query, T("搜索插件"), "⌘K", false);
      desktopkit::TokenSearchFieldProps collapsed = p;
      collapsed.Collapsed = true;
      collapsed.Value = nullptr;
      desktopkit::TokenSearchField(kit_, ui_, collapsed);
      collapsed.Tokens.clear();
      collapsed.FilterCount = 0;
      desktopkit::TokenSearchField(kit_, ui_, collapsed);
      desktopkit::TokenSearchFieldProps disclosure;
      disclosure.Toolbar = true;
      disclosure.Label = T("搜索");
      desktopkit::TokenSearchField(kit_, ui_, disclosure);
    });
  }

  void Loading() {
    gui::El bar = ui_.Row("hairline-demo");
    bar.Height(36).Padding(0, 12).AlignItems(gui::Align::kCenter).Radius(8)
        .Background(kit_.Color("background-secondary-default"));
    bar.Children([&] {
      Caption(T("同步中"));
      desktopkit::TopHairlineProgress(kit_, ui_, true);
    });
    Line([&] {
      for (int i = 0; i < 3; ++i) {
        ui_.Box(gui::Key::Index(i)).Children([&] {
          desktopkit::ShimmerBox(kit_, ui_, 8).Size(96, 64);
        });
      }
    });
  }

  void Highlights() {
    std::vector<std::string> terms = {"同步", "Sync", "🚀"};
    desktopkit::HighlightedText(kit_, ui_, "剪贴板同步已开启 · Clipboard sync is on 🚀", terms, {});
    desktopkit::HighlightedText(kit_, ui_, "多行文本\n第二行也有同步 and SYNC", terms,
                                {.Size = 13, .MaxLines = 2});
    std::vector<std::pair<int, int>> ranges = {{4, 11}, {12, 14}};
    desktopkit::HighlightedRanges(kit_, ui_, "剪贴板 history 同步记录", ranges,
                                  {.Color = kit_.Color("text-secondary"), .SingleLine = true});
    gui::El dark = ui_.Box("on-dark");
    dark.Padding(10).Radius(8).Background(gui::Color::Rgb(0x111827));
    dark.Children([&] {
      desktopkit::HighlightedText(kit_, ui_, "const sync = true; // 同步", terms,
                                  {.Color = gui::Color::Rgb(0xE5E7EB), .Mono = true, .OnDark = true});
    });
  }

  gui::Ui& ui_;
  GalleryState& s_;
  Kit kit_;
};

}  // namespace

void GalleryView(gui::Ui& ui, GalleryState& state) {
  ui.theme().dark = state.dark;
  windowchrome::Actions actions;
  windowchrome::View(ui, actions, state.language, [&] {
    Gallery(ui, state).Build();
    vadorir::Toaster(vadorir::Kit{state.dark, nullptr}, ui, &state.toasts,
                     vadorir::ToasterProps{.Position = "bottom-center"});
  });
}

}  // namespace zuvi::gallery
