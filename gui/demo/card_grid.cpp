#include "gui/demo/card_grid.h"

#include <fmt/format.h>

#include <array>
#include <string>

namespace zuvi::gui::demo {
namespace {

constexpr std::array<const char*, 8> kTitles = {"会议纪要 Meeting notes 📝",
                                                "Wi-Fi 密码 password 🔑",
                                                "购物清单 Shopping list 🛒",
                                                "代码片段 Code snippet 💻",
                                                "地址 Address 🏠",
                                                "旅行计划 Travel plan ✈️",
                                                "Quarterly report 季度报告",
                                                "链接 https://example.com 🔗"};

constexpr std::array<const char*, 6> kBodies = {
    "明天上午十点在三楼会议室讨论同步方案，记得带上设备清单。Bring the device list!",
    "The quick brown fox jumps over the lazy dog. 敏捷的棕色狐狸跳过了懒狗。🦊",
    "牛奶、鸡蛋、面包、苹果 🍎 and a bag of coffee beans ☕ for the weekend.",
    "for (auto& item : history) { sync(item); } // 同步所有条目",
    "上海市浦东新区世纪大道 100 号 · Century Avenue, Pudong, Shanghai 🌆",
    "Day 1: 杭州 West Lake 🌊 → Day 2: 苏州 gardens 🌸 → Day 3: home."};

constexpr std::array<const char*, 4> kKinds = {"文本 Text", "链接 Link", "代码 Code", "图片 Image"};
constexpr std::array<uint32_t, 4> kKindColors = {0xdbeafe, 0xdcfce7, 0xfef3c7, 0xfce7f3};

}  // namespace

namespace {

// 1 - (1 - t)^3, as a Bezier curve.
constexpr CubicBezier kEaseOutCubic{0.33f, 1, 0.68f, 1};

PresenceSpec MenuPresence() {
  PresenceSpec p;
  p.enter = PresencePose{0, 0, 0, 0.95f};
  p.exit = PresencePose{0, 0, 0, 0.95f};
  p.enter_motion = Motion::Tween(150, CubicBezier{0, 0, 0.2f, 1});
  p.exit_motion = Motion::Tween(120, CubicBezier{0, 0, 0.2f, 1});
  return p;
}

El MenuItem(Ui& ui, Key key, std::string_view label) {
  El item = ui.Button(key).Height(32).Padding(0, 12).Radius(6);
  if (item.Hovered() || item.Focused()) item.Background(Color::Rgb(0xeff6ff));
  item.Children([&] { ui.Text(label).SingleLine(); });
  return item;
}

// The header's menu, with a submenu opened from its last item.
void MoreMenu(Ui& ui, CardGridState& state, const Rect& anchor) {
  El menu = ui.Menu(anchor, Placement{Side::kBottom, SideAlign::kEnd, 6, 8}, "more_menu");
  menu.Width(200).Padding(6).Radius(10).Background(Color::Rgb(0xffffff));
  menu.Border(1, Color::Rgb(0xe5e7eb)).Shadow(Shadow{0, 8, 24, 0, Color::Rgba(0x00000026)});
  menu.TransformOrigin(1, 0).Presence(MenuPresence());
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
        sub.Width(170).Padding(6).Radius(10).Background(Color::Rgb(0xffffff));
        sub.Border(1, Color::Rgb(0xe5e7eb)).Shadow(Shadow{0, 8, 24, 0, Color::Rgba(0x00000026)});
        sub.TransformOrigin(0, 0).Presence(MenuPresence());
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

// Cards or list: the selected segment holds the indicator, which shares one identity across
// segments and so slides from the old one to the new one.
void PageSwitch(Ui& ui, CardGridState& state) {
  using Page = CardGridState::Page;
  El seg = ui.Row("page_switch").Padding(3).Gap(2).Radius(9).Shrink(0);
  seg.Background(Color::Rgb(0xe9ebef));
  const uint64_t group = seg.Id().value;
  const std::pair<Page, const char*> items[] = {{Page::kCards, "卡片 Cards"},
                                                {Page::kList, "列表 List"}};
  seg.Children([&] {
    El buttons[2];
    // Clicks first, so that the indicator is built once, under the segment now selected.
    for (size_t k = 0; k < 2; ++k) {
      buttons[k] = ui.Button(items[k].second).Height(28).Padding(0, 12).Radius(7).Shrink(0);
      if (buttons[k].Clicked()) state.page = items[k].first;
    }
    for (size_t k = 0; k < 2; ++k) {
      bool on = state.page == items[k].first;
      // The selected segment paints first, so that its indicator slides under the other label.
      if (on) buttons[k].ZIndex(-1);
      buttons[k].Children([&] {
        if (on) {
          ui.Box("indicator")
              .Absolute(0, 0, 0, 0)
              .Radius(7)
              .Background(Color::Rgb(0xffffff))
              .Shadow(Shadow{0, 1, 3, 0, Color::Rgba(0x00000022)})
              .SharedIdentity(group, Motion::Tween(200, kEase));
        }
        ui.Text(items[k].second)
            .FontSize(13)
            .SingleLine()
            .TextColor(on ? Color::Rgb(0x111827) : Color::Rgb(0x6b7280))
            .Transition(kTransitionTextColor, Motion::Tween(200, kEase).NonMotion());
      });
    }
  });
}

// The toast stack at the bottom right: each toast enters from below, the others slide up to make
// room, and it leaves downwards when its time is up.
void Toasts(Ui& ui, CardGridState& state) {
  const int64_t now = ui.FrameTime();
  std::erase_if(state.toasts, [&](const auto& t) { return now - t.shown_ms >= state.toast_ms; });
  for (const auto& t : state.toasts) ui.RequestFrameAfter(state.toast_ms - (now - t.shown_ms));
  PresenceSpec spec;
  spec.enter = PresencePose{0, 0, 12, 0.97f};
  spec.exit = PresencePose{0, 0, 8, 0.96f};
  spec.enter_motion = Motion::Tween(250, kEaseOutCubic);
  spec.exit_motion = Motion::Tween(180, kEaseOutCubic);
  ui.Column("toasts")
      .Absolute({}, {}, 20, 20)
      .Width(300)
      .Gap(10)
      .ZIndex(10)
      .PassThrough()
      .Children([&] {
        for (const auto& t : state.toasts) {
          ui.Row(Key::Index(t.id))
              .Padding(12, 14)
              .Gap(10)
              .AlignItems(Align::kCenter)
              .Radius(12)
              .Background(Color::Rgba(0x111827f0))
              .Shadow(Shadow{0, 8, 24, 0, Color::Rgba(0x00000033)})
              .PassThrough()
              .Presence(spec)
              .Transition(kTransitionLayout, Motion::Tween(200, kEaseOutCubic))
              .Children([&] {
                ui.Box().Size(8, 8).Radius(4).Background(Color::Rgb(0x34d399));
                ui.Text(t.text).FontSize(13).TextColor(Color::Rgb(0xffffff)).SingleLine();
              });
        }
      });
}

}  // namespace

void ShowToast(CardGridState& state, std::string text, int64_t now_ms) {
  state.toasts.push_back(CardGridState::Toast{state.next_toast++, std::move(text), now_ms});
  if (state.toasts.size() > 4) state.toasts.erase(state.toasts.begin());
}

void CardGridView(Ui& ui, CardGridState& state) {
  ui.theme().text_color = Color::Rgb(0x1f2328);
  ui.Column("page").Size(Pct(100), Pct(100)).Background(Color::Rgb(0xf3f4f6)).Children([&] {
    auto header = ui.Row("header")
                      .Height(52)
                      .Padding(0, 20)
                      .Gap(12)
                      .AlignItems(Align::kCenter)
                      .Background(Color::Rgb(0xffffff))
                      .Shadow(Shadow{0, 1, 3, 0, Color::Rgba(0x0000001a)})
                      .ZIndex(1)
                      .Shrink(0)
                      .DragRegion(state.frameless);
    header.Children([&] {
      ui.Text("剪贴板历史 Clipboard history 📋")
          .FontSize(18)
          .FontWeight(FontWeight::kSemibold)
          .SingleLine()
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
          .Background(Color::Rgb(0xf3f4f6))
          .Border(1, Color::Rgb(0xd1d5db));
      std::string status = state.last_clicked < 0
                               ? fmt::format("{} 张卡片 cards", state.cards)
                               : fmt::format("已选择 {} 项 · selected · last #{}",
                                             state.selected.size(), state.last_clicked);
      ui.Text(status, "status").TextColor(Color::Rgb(0x6b7280)).SingleLine();
      El more = ui.Button("more").Size(32, 32).Radius(8).Center();
      more.Background(more.Hovered() ? Color::Rgb(0xf3f4f6) : Color::Rgb(0xffffff));
      more.Children([&] { ui.Text("⋯").FontSize(18); });
      if (more.Clicked()) state.menu_open = !state.menu_open;
      if (auto at = more.Bounds(); at && state.menu_open) MoreMenu(ui, state, *at);
    });
    if (state.page == CardGridState::Page::kList) {
      if (!state.history) state.history = std::make_unique<HistoryList>();
      ui.Row("list_page").Grow(1).Basis(0).MinHeight(0).Children([&] { state.history->View(ui); });
      Toasts(ui, state);
      return;
    }
    ui.Scroll("grid").Grow(1).Children([&] {
      ui.Row("cards").Wrap().Gap(14).Padding(18).Children([&] {
        for (int i = 0; i < state.cards; ++i) {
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
              .Background(selected ? Color::Rgb(0xeff6ff)
                                   : (hovered ? Color::Rgb(0xfafafa) : Color::Rgb(0xffffff)))
              .Border(selected ? 2.0f : 1.0f,
                      selected ? Color::Rgb(0x3b82f6) : Color::Rgb(0xe5e7eb))
              .Shadow(hovered ? Shadow{0, 6, 16, 0, Color::Rgba(0x0000002a)}
                              : Shadow{0, 1, 4, 0, Color::Rgba(0x00000014)});
          if (pressed) card.Scale(0.98f, 0.98f);
          card.Transition(kTransitionBackground | kTransitionBorder | kTransitionShadow,
                          Motion::Tween(150, kEase).NonMotion());
          card.Children([&] {
            ui.Text(kTitles[size_t(i) % kTitles.size()])
                .FontWeight(FontWeight::kSemibold)
                .SingleLine();
            ui.Text(kBodies[size_t(i * 7 + 3) % kBodies.size()])
                .FontSize(13)
                .LineHeight(19)
                .MaxLines(2)
                .TextColor(Color::Rgb(0x4b5563));
            ui.Box().Grow(1);
            ui.Row().Gap(8).AlignItems(Align::kCenter).Children([&] {
              size_t kind = size_t(i) % kKinds.size();
              ui.Text(kKinds[kind])
                  .FontSize(11)
                  .Padding(2, 8)
                  .Radius(999)
                  .Background(Color::Rgb(kKindColors[kind]));
              ui.Box().Grow(1);
              std::string when = fmt::format("#{} · {} 分钟前", i, (i * 13) % 59 + 1);
              ui.Text(when).FontSize(11).TextColor(Color::Rgb(0x9ca3af)).SingleLine();
            });
          });
        }
      });
    });
    Toasts(ui, state);
  });
}

}  // namespace zuvi::gui::demo
