// The main window's announcement feed: the dismissed identifiers the session hands in, the
// background read of the feed for the interface language and the update channel, and the card
// and detail sheet the sidebars and the window's overlays draw from it.
//
//   auto feed = std::make_shared<AnnouncementFeed>();
//   SetDismissedAnnouncements(*feed, ids, persist);
//   SidebarAnnouncement(feed, ui, v, dark);        // in each sidebar, every frame
//   AnnouncementDetailSheet(feed, ui, v, dark);    // in the overlay layer, every frame
//
// Thread safety: UI thread only; the read runs on a live-model task and hands its result back
// through the live model's results.
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "app/desktop/internal/announcementcard/announcementcard.h"
#include "app/desktop/internal/announcements/announcements.h"
#include "app/desktop/internal/announcements/card.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "base/context.h"
#include "base/error.h"
#include "gui/ui.h"

namespace zuvi::desktopui::announcementfeed {

using Fetcher = std::function<base::Result<std::vector<announcements::Announcement>>(
    const base::Context&, const announcements::FetchRequest&)>;

// The application version and the channel the feed is read for.
struct FeedTarget {
  std::string version;
  std::string channel;
};

struct AnnouncementFeed {
  announcements::FeedState state;
  announcementcard::Cards cards;
  std::set<std::string> dismissed;
  // Persists a new dismissal; may be empty.
  std::function<void(const std::string& id)> on_dismiss;
  // Reads the feed; empty: the feed client with its default endpoint.
  Fetcher fetch;
  // The version and channel for the configured update channel ("alpha" or "stable").
  std::function<FeedTarget(const std::string& update_channel)> target;
};
using FeedPtr = std::shared_ptr<AnnouncementFeed>;

// The identifiers trimmed, empty ones left out, and the persisting callback.
void SetDismissedAnnouncements(AnnouncementFeed& feed, std::span<const std::string> ids,
                               std::function<void(const std::string& id)> persist);
// Records a dismissal (trimmed; nothing for an empty or known one) and persists it.
void PersistDismissed(AnnouncementFeed& feed, const std::string& id);
// Starts a read once the first history read was applied, when none runs and one is due.
void EnsureAnnouncementsLoaded(const FeedPtr& feed, ViewState& v);

// The sidebar's card; true when it shows an announcement.
bool SidebarAnnouncement(const FeedPtr& feed, gui::Ui& ui, ViewState& v, bool dark);
void AnnouncementDetailSheet(const FeedPtr& feed, gui::Ui& ui, ViewState& v, bool dark);
// Whether the detail sheet is open (it holds the window's keys).
bool AnnouncementDetailOpen(const AnnouncementFeed& feed);

}  // namespace zuvi::desktopui::announcementfeed
