#include "app/desktop/cmd/zuvi-gui-demo/card_grid.h"

#include <fmt/format.h>

#include <array>
#include <string>

#include "app/desktop/cmd/zuvi-gui-demo/sample_titles.h"
#include "app/desktop/internal/desktopkit/indicator.h"

namespace zuvi::gui::demo {
namespace {

constexpr std::array<const char*, 6> kBodies = {
    "明天上午十点在三楼会议室讨论同步方案，记得带上设备清单。Bring the device list!",
    "The quick brown fox jumps over the lazy dog. 敏捷的棕色狐狸跳过了懒狗。🦊",
    "牛奶、鸡蛋、面包、苹果 🍎 and a bag of coffee beans ☕ for the weekend.",
    "for (auto& item : history) { sync(item); } // 同步所有条目",
    "上海市浦东新区世纪大道 100 号 · Century Avenue, Pudong, Shanghai 🌆",
    "Day 1: 杭州 West Lake 🌊 → Day 2: 苏州 gardens 🌸 → Day 3: home."};

constexpr std::array<const char*, 4> kKinds = {"文本 Text", "链接 Link", "代码 Code", "图片 Image"};
constexpr std::array<const char*, 4> kKindTags = {"blue", "green", "orange", "purple"};

}  // namespace

namespace {

desktopkit::Kit DemoKit() { return desktopkit::For(false); }

El MenuItem(Ui& ui, Key key, std::string_view label) {
  desktopkit::Kit kit = DemoKit();
  El item = ui.Button(key).Height(32).Padding(0, 12).Radius(6);
  if (item.Hovered() || item.Focused()) item.Background(kit.HoverFill());
  item.Children([&] { kit.Text(ui, label, desktopkit::TextStyle{.SingleLine = true}); });
  return item;
}

// The header's menu, with a submenu opened from its last item.
void MoreMenu(Ui& ui, CardGridState& state, const Rect& anchor) {
  desktopkit::Kit kit = DemoKit();
  El menu = ui.Menu(anchor, Placement{Side::kBottom, SideAlign::kEnd, 6, 8}, "more_menu");
  kit.PopupSurface(menu, 1, 0);
  menu.Children([&] {
    if (MenuItem(ui, "select_all", "全选 Select all").Clicked()) {
      for (int i = 0; i < state.cards; ++i) state.selected.insert(i);
      state.menu_open = false;
    }
    if (MenuItem(ui, "clear", "清除选择 Clear selection").Clicked()) {
      state.selected.clear();
      state.menu_open = false;
    }
    El sort = MenuItem(ui, "sort", "排序 Sort  ›");
    if (sort.Hovered() || sort.Clicked()) state.submenu_open = true;
    if (auto at = sort.Bounds(); at && state.submenu_open) {
      sort.Children([&] {
        El sub = ui.Menu(*at, Placement{Side::kRight, SideAlign::kStart, 4, 8}, "sort_menu");
        kit.PopupSurface(sub, 0, 0).MinWidth(170);
        sub.Children([&] {
          MenuItem(ui, "newest", "最新 Newest");
          MenuItem(ui, "oldest", "最早 Oldest");
        });
        if (sub.Dismissed() == DismissReason::kEscape) state.submenu_open = false;
      });
    }
  });
  if (menu.Dismissed() != DismissReason::kNone) {
    state.menu_open = false;
    state.submenu_open = false;
  }
}

// Cards or list: the kit's segmented control, whose indicator slides between the segments.
void PageSwitch(Ui& ui, CardGridState& state) {
  using Page = CardGridState::Page;
  std::string value = state.page == Page::kList ? "list-page" : "card-page";
  desktopkit::SegmentedControlProps props{
      .Items = {{.Value = "card-page", .Label = "卡片 Cards", .Icon = "grid"},
                {.Value = "list-page", .Label = "列表 List", .Icon = "list"}},
      .Value = &value,
      .Label = "页面 Page"};
  ui.Row("page_switch").Shrink(0).Children([&] { DemoKit().SegmentedControl(ui, props); });
  state.page = value == "list-page" ? Page::kList : Page::kCards;
}

void Toasts(Ui& ui, CardGridState& state) {
  vadorir::Toaster(DemoKit().Base(), ui, &state.toasts,
                   vadorir::ToasterProps{.Position = "bottom-end", .MaxVisible = 4,
                                         .DurationMs = state.toast_ms});
}

}  // namespace

void ShowToast(CardGridState& state, std::string text, int64_t now_ms) {
  (void)now_ms;  // the toaster starts the countdown in the first frame that draws it
  state.toasts.Success(text);
}

void CardGridView(Ui& ui, CardGridState& state) {
  desktopkit::Kit kit = DemoKit();
  kit.ScaledUiRoot(
      ui,
      [&] {
        ui.Column("page").Grow(1).MinHeight(0).Background(kit.WorkspaceCanvas()).Children([&] {
          auto header = ui.Row("header")
                            .Height(52)
                            .Padding(0, 20)
                            .Gap(12)
                            .AlignItems(Align::kCenter)
                            .Background(kit.CardSurface())
                            .ZIndex(1)
                            .Shrink(0)
                            .DragRegion(state.frameless);
          kit.Shadowed(header, "xs");
          header.Children([&] {
            kit.Text(ui, "剪贴板历史 Clipboard history 📋",
                     desktopkit::TextStyle{.Kind = desktopkit::TextTitle, .SingleLine = true})
                .Shrink(0);
            PageSwitch(ui, state);
            ui.Box().Grow(1);
            TextInputOptions search;
            search.placeholder = "搜索 Search";
            search.max_length = 64;
            ui.TextInput(state.search, search, "search")
                .Size(240, 32)
                .Padding(0, 10)
                .Radius(8)
                .Background(kit.Color("background-secondary-default"))
                .Border(1, kit.Color("border-button-default"));
            std::string status = state.last_clicked < 0
                                     ? fmt::format("{} 张卡片 cards", state.cards)
                                     : fmt::format("已选择 {} 项 · selected · last #{}",
                                                   state.selected.size(), state.last_clicked);
            ui.NextKey("status");
            kit.Text(ui, status, desktopkit::TextStyle{.Tone = desktopkit::TextSecondary,
                                                       .SingleLine = true});
            ui.NextKey("more");
            El more = kit.Button(ui, "", desktopkit::ButtonProps{.Variant = desktopkit::ButtonQuiet,
                                                                .Icon = "more",
                                                                .Label = "更多操作"});
            if (more.Clicked()) state.menu_open = !state.menu_open;
            if (auto at = more.Bounds(); at && state.menu_open) MoreMenu(ui, state, *at);
          });
          if (state.page == CardGridState::Page::kList) {
            if (!state.history) state.history = std::make_unique<HistoryList>();
            ui.Row("list_page").Grow(1).Basis(0).MinHeight(0).Children([&] {
              state.history->View(ui);
            });
            return;
          }
          ui.Scroll("grid").Grow(1).Children([&] {
            ui.Row("cards").Wrap().Gap(14).Padding(18).Children([&] {
              for (int i = 0; i < state.cards; ++i) Card(ui, kit, state, i);
            });
          });
        });
        Toasts(ui, state);
      },
      1);
}

void Card(Ui& ui, const desktopkit::Kit& kit, CardGridState& state, int i) {
  bool selected = state.selected.count(i) > 0;
  auto card = ui.Button(Key::Index(i));
  bool hovered = card.Hovered();
  bool pressed = card.Pressed();
  if (card.Clicked()) {
    state.last_clicked = i;
    if (!state.selected.erase(i)) state.selected.insert(i);
    selected = !selected;
    ShowToast(state,
              selected ? fmt::format("已选择 #{} · selected", i)
                       : fmt::format("已取消 #{} · unselected", i),
              ui.FrameTime());
  }
  card.Width(222)
      .Height(128)
      .Padding(12)
      .Direction(Direction::kColumn)
      .AlignItems(Align::kStretch)
      .Gap(6)
      .Radius(12)
      .Background(selected  ? kit.Color("accent-50")
                  : hovered ? kit.Color("background-primary-hover")
                            : kit.CardSurface())
      .Border(selected ? 2.0f : 1.0f,
              selected ? kit.Color("border-focus-ring") : kit.DividerColor());
  kit.Shadowed(card, hovered ? "dropdown" : "xs");
  if (pressed) card.Scale(0.98f, 0.98f);
  card.Transition(kTransitionBackground | kTransitionBorder | kTransitionShadow,
                  Motion::Tween(150, kEase).NonMotion());
  card.Children([&] {
    kit.Text(ui, kSampleTitles[size_t(i) % kSampleTitles.size()],
             desktopkit::TextStyle{.Strong = true, .SingleLine = true})
        .FontWeight(FontWeight::kSemibold);
    kit.Text(ui, kBodies[size_t(i * 7 + 3) % kBodies.size()],
             desktopkit::TextStyle{.Kind = desktopkit::TextBody2, .Tone = desktopkit::TextSecondary})
        .LineHeight(19)
        .MaxLines(2);
    ui.Box().Grow(1);
    ui.Row().Gap(8).AlignItems(Align::kCenter).Children([&] {
      size_t kind = size_t(i) % kKinds.size();
      auto [bg, ink] = desktopkit::TagTint(kit, kKindTags[kind]);
      kit.Text(ui, kKinds[kind], desktopkit::TextStyle{.Kind = desktopkit::TextCaption,
                                                       .SingleLine = true})
          .Padding(2, 8)
          .Radius(999)
          .Background(bg)
          .TextColor(ink);
      ui.Box().Grow(1);
      std::string when = fmt::format("#{} · {} 分钟前", i, (i * 13) % 59 + 1);
      kit.Text(ui, when, desktopkit::TextStyle{.Kind = desktopkit::TextCaption,
                                               .Tone = desktopkit::TextTertiary,
                                               .SingleLine = true});
    });
  });
}

}  // namespace zuvi::gui::demo
