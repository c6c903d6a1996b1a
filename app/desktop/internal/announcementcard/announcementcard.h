// The main window's announcement card in a sidebar and its detail sheet, drawn from the feed the
// window holds (announcements/card.h). The window hands in its feed, its dismissed identifiers
// and three operations; the card and the sheet keep their own open state here.
//
// Thread safety: UI thread only.
#pragma once

#include <functional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "app/desktop/internal/announcements/card.h"
#include "base/error.h"
#include "gui/ui.h"

namespace zuvi::announcementcard {

struct Ops {
  // Records a dismissal for good (the window adds it to its set and persists it).
  std::function<void(const std::string& id)> dismiss;
  // Opens a link in the browser.
  std::function<base::Status(const std::string& url)> open_url;
  // Shows the failure to open a link (the window's notice and error toast).
  std::function<void(const std::string& text)> link_failed;
  std::function<std::string(std::string_view key)> tr;
};

struct Cards {
  announcements::CardState card;
  bool detail_open = false;
  announcements::Announcement detail;
  bool closed_flag = false;  // the closed banner drawn without an announcement
};

// The card, drawn into the current sidebar in every frame.
void SidebarAnnouncement(gui::Ui& ui, bool dark, Cards& cards,
                         std::span<const announcements::Announcement> remote,
                         const std::set<std::string>& dismissed, const Ops& ops);

// The detail sheet, drawn by the per-frame view in every frame.
void AnnouncementDetailSheet(gui::Ui& ui, bool dark, Cards& cards, const Ops& ops);

}  // namespace zuvi::announcementcard
