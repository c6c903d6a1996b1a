#include "app/desktop/internal/announcementcard/announcementcard.h"

#include "app/desktop/internal/desktopkit/dialog.h"
#include "app/desktop/internal/desktopkit/indicator.h"
#include "app/desktop/internal/desktopkit/sheet.h"
#include "base/text.h"

namespace zuvi::announcementcard {

namespace {

using announcements::Announcement;

}  // namespace

void SidebarAnnouncement(gui::Ui& ui, bool dark, Cards& cards, std::span<const Announcement> remote,
                         const std::set<std::string>& dismissed, const Ops& ops) {
  const desktopkit::Kit kit = desktopkit::For(dark);
  announcements::RefreshCard(cards.card, remote, dismissed);
  ui.NextKey("sidebar-announcement");
  if (!cards.card.displayed) {
    cards.closed_flag = false;
    desktopkit::Announcement(kit, ui, desktopkit::AnnouncementProps{.Open = &cards.closed_flag});
    return;
  }
  const Announcement item = cards.card.item;
  const bool warn = item.Severity == "critical" || item.Severity == "warning";
  vadorir::AnnouncementResult r = desktopkit::Announcement(
      kit, ui,
      desktopkit::AnnouncementProps{
          .Open = &cards.card.open,
          .Title = item.Title,
          .Description = announcements::AnnouncementSummary(item.Content),
          .Icon = warn ? "warning" : "",
          .Action = announcements::HasAction(item) ? ops.tr("查看详情") : "",
          .Dismissible = true,
          .DismissLabel = ops.tr("关闭"),
          .Delay = 300});
  if (r.ActionClicked) {
    if (!item.ActionURL.empty()) {
      if (base::Status st = ops.open_url(item.ActionURL); !st) {
        if (ops.link_failed) ops.link_failed(ops.tr("无法打开链接。"));
      } else {
        ops.dismiss(item.ID);
        cards.card.open = false;
        ui.RequestFrame();
      }
    } else if (!base::TrimSpace(item.Content).empty()) {
      cards.detail = item;
      cards.detail_open = true;
      ui.RequestFrame();
    }
  }
  if (r.Dismissed) ops.dismiss(item.ID);
  if (r.Closed) {
    cards.card.displayed = false;
    cards.card.item = Announcement{};
    ui.RequestFrame();
  }
}

void AnnouncementDetailSheet(gui::Ui& ui, bool dark, Cards& cards, const Ops& ops) {
  const desktopkit::Kit kit = desktopkit::For(dark);
  const Announcement item = cards.detail;
  desktopkit::SheetProps props{.Size = 2,
                               .Open = &cards.detail_open,
                               .Title = item.Title,
                               .DoneLabel = ops.tr("完成"),
                               .OnClosed = [&cards] { cards.detail = Announcement{}; }};
  if (!item.ID.empty()) {
    props.FooterLeading = [&] {
      ui.NextKey("dismiss");
      gui::El b = kit.Button(ui, ops.tr("不再显示"),
                             desktopkit::ButtonProps{.Variant = desktopkit::ButtonQuiet});
      if (b.Clicked()) {
        ops.dismiss(item.ID);
        if (cards.card.displayed && cards.card.item.ID == item.ID) cards.card.open = false;
        cards.detail_open = false;
        ui.RequestFrame();
      }
    };
  }
  ui.NextKey("announcement-detail");
  const bool done = desktopkit::Sheet(
      kit, ui,
      [&] {
        ui.Column("body").Width(gui::Length::Percent(100)).Gap(12).Children([&] {
          ui.Row("meta").Gap(8).AlignItems(gui::Align::kCenter).Children([&] {
            const announcements::SeverityTag tag = announcements::SeverityTagOf(item.Severity);
            ui.NextKey("severity");
            desktopkit::Tag(kit, ui, ops.tr(tag.text),
                            desktopkit::TagOptions{.Color = std::string(tag.tint)});
            if (!item.PublishedAt.empty()) {
              const std::string date = announcements::FormatAnnouncementDate(item.PublishedAt);
              ui.NextKey("date");
              kit.Base().Text(ui, date, "caption-1-regular").TextColor(kit.Color("text-secondary"));
            }
          });
          if (!base::TrimSpace(item.Content).empty()) {
            ui.NextKey("content");
            kit.Base().Text(ui, announcements::StripAnnouncementMarkdown(item.Content),
                            "body-regular");
          }
        });
      },
      props);
  if (done) cards.detail_open = false;
}

}  // namespace zuvi::announcementcard
