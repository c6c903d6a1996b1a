#include "app/desktop/internal/desktopui/workspaces/history/skeletons.h"

#include <array>
#include <string>

#include "app/desktop/internal/desktopkit/loading.h"

namespace zuvi::desktopui::history {
namespace {

using gui::Length;
using gui::Pct;

// One placeholder box.
gui::El Ph(const desktopkit::Kit& kit, gui::Ui& ui, gui::Key key, Length width, float height,
           float radius, bool fixed = false) {
  gui::El el = desktopkit::ShimmerBox(kit, ui, radius, key);
  el.Width(width).Height(Length::Px(height));
  if (fixed) el.Shrink(0);
  return el;
}

gui::El& Card(const desktopkit::Kit& kit, gui::El& el, float radius, gui::Color surface) {
  return el.Radius(radius).Background(surface).Border(1, kit.Color("separator-border"));
}

}  // namespace

void ColdStartListSkeleton(const desktopkit::Kit& kit, gui::Ui& ui) {
  struct RowLook {
    bool thumb;
    float r1, r2;
  };
  constexpr std::array<RowLook, 5> kRows = {
      {{false, 72, 54}, {true, 64, 48}, {false, 82, 66}, {false, 58, 70}, {false, 76, 44}}};
  ui.Column("cold-list")
      .Grow(1)
      .Width(Pct(100))
      .Padding(gui::Insets{10, 10, 24, 10})
      .Gap(6)
      .Children([&] {
        ui.Row("gh").Padding(gui::Insets{6, 6, 4, 6}).AlignItems(gui::Align::kCenter).Children([&] {
          Ph(kit, ui, "t", Length::Px(44), 11, 5);
          ui.Box().Grow(1);
          Ph(kit, ui, "cnt", Length::Px(28), 11, 5);
        });
        for (size_t i = 0; i < kRows.size(); ++i) {
          const RowLook& look = kRows[i];
          gui::El row = ui.Row(gui::Key(std::to_string(i)));
          row.Width(Pct(100)).Padding(9, 11).Gap(10).AlignItems(gui::Align::kStart);
          Card(kit, row, 10, kit.CardSurface()).Children([&] {
            if (look.thumb) {
              Ph(kit, ui, "th", Length::Px(34), 34, 7, true);
            } else {
              Ph(kit, ui, "ic", Length::Px(28), 28, 7, true).Margin(gui::Insets{.top = 2});
            }
            ui.Column("col").Grow(1).Shrink(1).MinWidth(Length::Px(0)).Gap(6).Children([&] {
              Ph(kit, ui, "r1", Pct(look.r1), 13, 5);
              Ph(kit, ui, "r2", Pct(look.r2), 11, 5);
              Ph(kit, ui, "r3", Length::Px(108), 10, 5);
            });
          });
        }
      });
}

void ColdStartGridSkeleton(const desktopkit::Kit& kit, gui::Ui& ui) {
  ui.Column("cold-grid")
      .Grow(1)
      .Width(Pct(100))
      .Padding(gui::Insets{14, 16, 28, 16})
      .Gap(12)
      .Children([&] {
        Ph(kit, ui, "gh", Length::Px(48), 12, 5);
        for (int r = 0; r < 2; ++r) {
          ui.Row(gui::Key(std::to_string(r))).Gap(12).Width(Pct(100)).Children([&] {
            for (int c = 0; c < 3; ++c) {
              gui::El card = ui.Column(gui::Key(std::to_string(c)));
              card.Grow(1).Basis(Length::Px(0)).Height(Length::Px(176)).Padding(11).Gap(8);
              Card(kit, card, 12, kit.CardSurface()).Children([&] {
                ui.Row("h").Gap(6).AlignItems(gui::Align::kCenter).Children([&] {
                  Ph(kit, ui, "ic", Length::Px(18), 18, 5, true);
                  Ph(kit, ui, "t", Pct(58), 12, 5);
                });
                desktopkit::ShimmerBox(kit, ui, 8, "m").Grow(1).Width(Pct(100));
                Ph(kit, ui, "f", Pct(52), 10, 5);
              });
            }
          });
        }
      });
}

void ColdStartDetailSkeleton(const desktopkit::Kit& kit, gui::Ui& ui) {
  ui.Column("cold-detail")
      .Grow(1)
      .Width(Pct(100))
      .Padding(gui::Insets{18, 24, 36, 24})
      .Gap(16)
      .Children([&] {
        ui.Row("hdr").Gap(10).AlignItems(gui::Align::kCenter).Children([&] {
          Ph(kit, ui, "badge", Length::Px(48), 20, 6);
          Ph(kit, ui, "prov", Length::Px(168), 13, 5);
        });
        gui::El frame = ui.Column("frame");
        frame.Width(Pct(100)).Padding(20).Gap(10);
        Card(kit, frame, 12, kit.SubtleCardSurface()).Children([&] {
          Ph(kit, ui, "p1", Pct(82), 14, 5);
          Ph(kit, ui, "p2", Pct(94), 14, 5);
          Ph(kit, ui, "p3", Pct(76), 14, 5);
          Ph(kit, ui, "p4", Pct(46), 14, 5);
        });
        ui.Row("facts").Gap(8).Width(Pct(100)).Children([&] {
          for (int i = 0; i < 3; ++i) {
            gui::El cell = ui.Column(gui::Key(std::to_string(i)));
            cell.Grow(1).Basis(Length::Px(0)).Padding(9, 11).Gap(6);
            Card(kit, cell, 9, kit.SubtleCardSurface()).Children([&] {
              Ph(kit, ui, "k", Length::Px(44), 10, 4);
              Ph(kit, ui, "v", Length::Px(74), 13, 5);
            });
          }
        });
      });
}

void DetailLoadingSkeleton(const desktopkit::Kit& kit, gui::Ui& ui, float pad_y, float pad_x,
                           const Entry& e) {
  bool folder = e.kind == kKindFolder;
  ui.Column(folder ? "folder-skel" : "body-skel")
      .Padding(pad_y, pad_x)
      .Gap(10)
      .Width(Pct(100))
      .Children([&] {
        if (folder) {
          constexpr std::array<float, 4> kLines = {78, 64, 86, 52};
          for (size_t i = 0; i < kLines.size(); ++i) {
            ui.Row(gui::Key(std::to_string(i)))
                .Width(Pct(100))
                .Gap(10)
                .AlignItems(gui::Align::kCenter)
                .Children([&] {
                  Ph(kit, ui, "ic", Length::Px(16), 16, 4, true);
                  Ph(kit, ui, "ln", Pct(kLines[i]), 12, 5);
                });
          }
        } else {
          Ph(kit, ui, "l1", Pct(84), 13, 5);
          Ph(kit, ui, "l2", Pct(94), 13, 5);
          Ph(kit, ui, "l3", Pct(62), 13, 5);
        }
      });
}

void StreamingTailSkeleton(const desktopkit::Kit& kit, gui::Ui& ui, bool code, float margin_x) {
  gui::Color rule = code ? gui::Color::Rgba(0xffffff24) : kit.Color("separator-border");
  ui.Column("streaming-tail").Margin(gui::Insets{0, margin_x, 16, margin_x}).Gap(7).Children([&] {
    // The top rule, then the padding above the lines.
    ui.Box("rule")
        .Height(Length::Px(1))
        .Width(Pct(100))
        .Background(rule)
        .Margin(gui::Insets{.bottom = 10 - 7});
    Ph(kit, ui, "t1", Pct(88), 11, 5);
    Ph(kit, ui, "t2", Pct(62), 11, 5);
  });
}

}  // namespace zuvi::desktopui::history
