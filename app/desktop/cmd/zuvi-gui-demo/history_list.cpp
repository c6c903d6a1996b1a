#include "app/desktop/cmd/zuvi-gui-demo/history_list.h"

#include <fmt/format.h>

#include <array>
#include <string_view>

#include "app/desktop/cmd/zuvi-gui-demo/sample_titles.h"
#include "app/desktop/internal/desktopkit/kit.h"

namespace zuvi::gui::demo {
namespace {

constexpr std::array<const char*, 4> kItemBodies = {
    "明天上午十点在三楼会议室讨论同步方案。Bring the device list!",
    "The quick brown fox jumps over the lazy dog. 敏捷的棕色狐狸 🦊",
    "牛奶、鸡蛋、面包、苹果 🍎 and coffee beans ☕",
    "for (auto& item : history) { sync(item); } // 同步所有条目"};

// The list's colours, from the desktop kit's light scheme.
Color Token(std::string_view name) { return desktopkit::For(false).Color(name); }
Color Canvas() { return desktopkit::For(false).WorkspaceCanvas(); }

std::string DayTitle(int day) {
  if (day == 0) return "今天 Today";
  if (day == 1) return "昨天 Yesterday";
  return fmt::format("{} 天前 · {} days ago", day, day);
}

}  // namespace

HistoryList::HistoryList(size_t rows) : list_(VirtualListOptions{.estimated_height = 44}) {
  rows_.reserve(rows);
  int item = 0;
  for (int day = 0; rows_.size() < rows; ++day) {
    int count = 3 + (day * 37 + 11) % 45;
    RowInfo h;
    h.header = true;
    h.day = day;
    h.item = count;
    h.key = fmt::format("d{}", day);
    rows_.push_back(std::move(h));
    for (int k = 0; k < count && rows_.size() < rows; ++k, ++item) {
      RowInfo r;
      r.day = day;
      r.item = item;
      r.key = fmt::format("i{}", item);
      r.label = fmt::format("{} #{}", kSampleTitles[size_t(item) % kSampleTitles.size()], item);
      rows_.push_back(std::move(r));
    }
  }
}

void HistoryList::HeaderRow(Ui& ui, const RowInfo& r) {
  ui.Row()
      .Height(30)
      .Padding(0, 14)
      .Gap(8)
      .AlignItems(Align::kCenter)
      .Background(Canvas())
      .Children([&] {
        ui.Text(DayTitle(r.day)).FontSize(12).FontWeight(FontWeight::kSemibold).SingleLine();
        ui.Box().Grow(1);
        ui.Text(fmt::format("{} 项 items", r.item)).FontSize(11).TextColor(Token("text-secondary")).SingleLine();
      });
}

void HistoryList::ItemRow(Ui& ui, size_t i, const RowInfo& r) {
  bool selected = list_.selected() == i;
  El row = ui.Row("row").Padding(8, 14).Gap(10).AlignItems(Align::kCenter);
  row.Background(selected ? Token("accent-100") : (row.Hovered() ? Token("background-primary-hover") : Token("background-primary-default")))
      .Transition(kTransitionBackground, Motion::Tween(120, kEase).NonMotion());
  row.Children([&] {
    ui.Column().Grow(1).MinWidth(0).Gap(2).Children([&] {
      ui.Text(r.label).FontWeight(FontWeight::kMedium).SingleLine().MaxLines(1);
      if (r.item % 3 == 0) {
        ui.Text(kItemBodies[size_t(r.item) % kItemBodies.size()])
            .FontSize(12)
            .TextColor(Token("text-secondary"))
            .SingleLine()
            .MaxLines(1);
      }
    });
    ui.Text(fmt::format("{}:{:02}", 23 - r.item % 24, (r.item * 7) % 60))
        .FontSize(11)
        .TextColor(Token("text-tertiary"))
        .SingleLine();
  });
  ui.Box("line").Height(1).Background(Token("separator-border"));
}

void HistoryList::Detail(Ui& ui) {
  ui.Column("detail")
      .Width(300)
      .Shrink(0)
      .Background(Token("background-primary-default"))
      .Border(1, Token("separator-border"))
      .Clip()
      .Children([&] {
        std::optional<size_t> sel = list_.selected();
        if (!sel) {
          ui.Text("选择一项查看详情 Select an item").TextColor(Token("text-secondary")).Margin(16);
          return;
        }
        const RowInfo& r = rows_[*sel];
        // Keyed by item: the old one fades out while the new one fades in.
        PresenceSpec fade;
        fade.enter = PresencePose{0, 16, 0, 1};
        fade.exit = PresencePose{0, -16, 0, 1};
        fade.enter_motion = Motion::Tween(220, kEaseOut);
        fade.exit_motion = Motion::Tween(160, kEaseOut);
        ui.Column(Key::Item(r.key)).Absolute(16, 16, 16).Gap(10).Presence(fade).Children([&] {
          ui.Text(r.label).FontSize(17).FontWeight(FontWeight::kSemibold);
          ui.Text(DayTitle(r.day)).FontSize(12).TextColor(Token("text-secondary"));
          ui.Text(kItemBodies[size_t(r.item) % kItemBodies.size()]).LineHeight(21);
          ui.Text(fmt::format("条目 {} / {} · item {} of {}", *sel + 1, rows_.size(), *sel + 1,
                              rows_.size()))
              .FontSize(11)
              .TextColor(Token("text-tertiary"));
        });
      });
}

void HistoryList::View(Ui& ui) {
  list_
      .Build(
          ui, "history", rows_.size(), [&](size_t i) -> std::string_view { return rows_[i].key; },
          [&](size_t i) {
            if (rows_[i].header) {
              HeaderRow(ui, rows_[i]);
            } else {
              ItemRow(ui, i, rows_[i]);
            }
          },
          [&](size_t i) -> std::string_view { return rows_[i].label; },
          [&](size_t i) { return rows_[i].header; })
      .Grow(1)
      .Background(Token("background-primary-default"))
      .FocusRingOff();
  Detail(ui);
}

}  // namespace zuvi::gui::demo
