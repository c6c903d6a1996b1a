#include "app/desktop/internal/desktopkit/scroll_indicator.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/workspaces/history/empty/dispatch.h"
#include "app/desktop/internal/desktopui/workspaces/history/empty/pages.h"

namespace zuvi::desktopui::historyempty {

void HistoryEmptyState(gui::Ui& ui, ViewState& v, const desktopkit::Kit& kit,
                       const SearchBoxHooks& search) {
  PageContext c{ui, kit, EmptyPaletteFor(kit), search};
  EmptyPageChoice choice = ChooseEmptyPage(v);
  desktopkit::Scroll(kit, ui, "empty-scroll")
      .Grow(1)
      .MinWidth(gui::Length::Px(0))
      .MinHeight(gui::Length::Px(0))
      .Children([&] {
        ui.Column("empty-canvas")
            .Grow(1)
            .Width(gui::Pct(100))
            .MinHeight(gui::Length::Px(420))
            .Padding(gui::Insets{24, 28, 40, 28})
            .Center()
            .Children([&] {
              ui.Column("empty-shell")
                  .Width(gui::Pct(100))
                  .MaxWidth(gui::Length::Px(448))
                  .AlignItems(gui::Align::kCenter)
                  .Margin(gui::Insets{.bottom = 12})
                  .Children([&] {
                    switch (choice.page) {
                      case EmptyPage::kSearchUnavailable:
                        RenderEmptySearchUnavailable(c, v);
                        break;
                      case EmptyPage::kNoResults:
                        RenderEmptySearchNoResults(c, v);
                        break;
                      case EmptyPage::kPinned:
                        RenderEmptyPinned(c, v);
                        break;
                      case EmptyPage::kTag:
                        RenderEmptyTag(c, v, choice.id);
                        break;
                      case EmptyPage::kDevice:
                        RenderEmptyDevice(c, v, choice.id);
                        break;
                      case EmptyPage::kFreshHistory:
                        RenderEmptyFreshHistory(c, v);
                        break;
                    }
                  });
            });
      });
}

}  // namespace zuvi::desktopui::historyempty
