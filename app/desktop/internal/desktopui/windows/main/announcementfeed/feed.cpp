#include "app/desktop/internal/desktopui/windows/main/announcementfeed/feed.h"

#include <utility>

#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/live/live_state.h"
#include "app/desktop/internal/desktopui/toasts.h"
#include "base/text.h"

namespace zuvi::desktopui::announcementfeed {
namespace {

using announcements::Announcement;

std::string UpdateChannel(const ViewState& v) {
  const std::string& configured = v.live->config.config.desktop.update_channel;
  return configured == "alpha" ? "alpha" : "stable";
}

announcementcard::Ops OpsOf(const FeedPtr& feed, ViewState& v) {
  return announcementcard::Ops{
      .dismiss = [feed](const std::string& id) { PersistDismissed(*feed, id); },
      .open_url = [&v](const std::string& url) -> base::Status {
        if (!v.commands.Has<cmd::OpenExternalURL>()) return base::Err("no browser to open links");
        return v.commands.Get<cmd::OpenExternalURL>()(url);
      },
      .link_failed = [&v](const std::string& text) { ToastError(v, text); },
      .tr = [&v](std::string_view key) { return Tr(v, key); },
  };
}

}  // namespace

void SetDismissedAnnouncements(AnnouncementFeed& feed, std::span<const std::string> ids,
                               std::function<void(const std::string& id)> persist) {
  feed.dismissed = announcements::NormalizeDismissed(ids);
  feed.on_dismiss = std::move(persist);
}

void PersistDismissed(AnnouncementFeed& feed, const std::string& id) {
  std::string trimmed(base::TrimSpace(id));
  if (trimmed.empty() || !feed.dismissed.insert(trimmed).second) return;
  if (feed.on_dismiss) feed.on_dismiss(trimmed);
}

void EnsureAnnouncementsLoaded(const FeedPtr& feed, ViewState& v) {
  if (!v.live || !v.live->loaded || feed->state.fetch_in_flight) return;
  std::shared_ptr<LiveCore> core = v.live->core;
  const std::string locale = CurrentLanguage(v);
  FeedTarget target = feed->target ? feed->target(UpdateChannel(v)) : FeedTarget{};
  if (!announcements::FetchDue(feed->state, locale, target.channel, core->Now())) return;
  announcements::StartFetch(feed->state, locale, target.channel, core->Now());
  announcements::FetchRequest request{.target_version = target.version,
                                      .channel = target.channel,
                                      .locale = locale,
                                      .app_version = target.version};
  Fetcher fetch = feed->fetch;
  core->tasks.Spawn([core, feed, fetch, request] {
    base::Result<std::vector<Announcement>> result =
        fetch ? fetch(core->ctx, request) : announcements::Fetch(core->ctx, nullptr, request);
    core->Post(core->ctx, [feed, request, result = std::move(result)](ViewState&) {
      feed->state.fetch_in_flight = false;
      announcements::ApplyFetch(feed->state, request.locale, request.channel, result);
    });
  });
}

bool SidebarAnnouncement(const FeedPtr& feed, gui::Ui& ui, ViewState& v, bool dark) {
  EnsureAnnouncementsLoaded(feed, v);
  announcementcard::SidebarAnnouncement(ui, dark, feed->cards, feed->state.remote, feed->dismissed,
                                        OpsOf(feed, v));
  return feed->cards.card.displayed;
}

void AnnouncementDetailSheet(const FeedPtr& feed, gui::Ui& ui, ViewState& v, bool dark) {
  announcementcard::AnnouncementDetailSheet(ui, dark, feed->cards, OpsOf(feed, v));
}

bool AnnouncementDetailOpen(const AnnouncementFeed& feed) { return feed.cards.detail_open; }

}  // namespace zuvi::desktopui::announcementfeed
