// The window's word about what the history cannot keep or read: its database is damaged, the disk
// is full, or a page of the list could not be read (or is slow to come). Each is a small card above
// the page, in the page's own flow so that it never covers a row, for as long as the service says
// so. The service's own account is the card's description, for assistive tools.
#include <string>
#include <vector>

#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/shared.h"
#include "app/desktop/internal/desktopui/shell/shell.h"
#include "app/desktop/internal/desktopui/view_state.h"

namespace zuvi::desktopui::shell {
namespace {

using gui::Length;

void NoticeCard(gui::Ui& ui, const desktopkit::Kit& kit, const HistoryNotice& n) {
  const std::string name = n.detail.empty() ? n.title : n.title + ". " + n.detail;
  ui.Column(std::string_view(n.key))
      .MaxWidth(Length::Px(560))
      .Padding(8, 12)
      .Radius(8)
      .Gap(3)
      .Background(kit.Color("background-popover"))
      .Border(1, kit.Color("separator-border"))
      .Role(gui::Role::kStatus)
      .AccessibleName(name)
      .AccessibleDescription(n.description)
      .Children([&] {
        ui.Row("title").Gap(6).AlignItems(gui::Align::kCenter).Children([&] {
          HaloDot(ui, kit.Color(n.error ? "foreground-icon-error" : "foreground-icon-secondary"));
          ui.Text(n.title, "lbl")
              .FontSize(12.5f)
              .FontWeight(600)
              .TextColor(kit.Color("text-primary"))
              .AccessibilityHidden(true);
        });
        if (!n.detail.empty()) {
          ui.Text(n.detail, "detail")
              .FontSize(11.5f)
              .TextColor(kit.Color("text-secondary"))
              .AccessibilityHidden(true);
        }
      });
}

}  // namespace

std::vector<HistoryNotice> HistoryNotices(const ViewState& v) {
  const LiveState& live = *v.live;
  std::vector<HistoryNotice> out;
  if (ServiceAway(live)) return out;
  if (!live.history_damage.empty()) {
    std::string detail = Tr(v, kHistoryRecoverText);
    if (live.history_unreadable > 0) {
      detail = TrCount(v, kHistoryUnreadableText, live.history_unreadable) + " " + detail;
    }
    out.push_back({"history-damage-banner", Tr(v, kHistoryDamagedText), std::move(detail),
                   live.history_damage});
  }
  if (!live.history_disk_full.empty()) {
    out.push_back({"history-disk-full", Tr(v, kHistoryDiskFullText),
                   Tr(v, kHistoryDiskFullDetailText), live.history_disk_full});
  }
  if (!live.page_error.empty()) {
    // Only the service knows the history is damaged; a page that failed otherwise (it timed out
    // while the service was busy) is slow, not unreadable.
    if (!live.history_damage.empty() || live.history_unreadable > 0) {
      out.push_back({"history-page-error", Tr(v, kHistoryPageErrorText),
                     Tr(v, kHistoryPageRetryText), live.page_error});
    } else {
      out.push_back({"history-page-slow", Tr(v, kHistoryPageSlowText),
                     Tr(v, kHistoryPageSlowDetailText), live.page_error, false});
    }
  }
  return out;
}

void HistoryNoticeCards(gui::Ui& ui, const ViewState& v, const desktopkit::Kit& kit) {
  const std::vector<HistoryNotice> notices = HistoryNotices(v);
  if (notices.empty()) return;
  ui.Column("history-notices")
      .Shrink(0)
      .Padding(gui::Insets{8, 12, 0, 12})
      .Gap(6)
      .AlignItems(gui::Align::kCenter)
      .Children([&] {
        for (const HistoryNotice& n : notices) NoticeCard(ui, kit, n);
      });
}

}  // namespace zuvi::desktopui::shell
