// What the main window's sidebar card does with the feed, apart from drawing: when a fetch is
// due and which result still counts, which announcement the card shows, and the texts it shows
// (summary, plain text of the light Markdown, publication date, severity tag).
//
// Thread safety: plain values and pure functions; the card's state belongs to the UI thread.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/desktop/internal/announcements/announcements.h"
#include "base/error.h"

namespace zuvi::announcements {

// The feed as the window last read it, and the fetch under way.
struct FeedState {
  std::vector<Announcement> remote;  // the last successful read, in feed order
  bool remote_loaded = false;        // a result (success or failure) was applied
  bool fetch_in_flight = false;
  std::string fetch_locale;   // of the last fetch started
  std::string fetch_channel;  // of the last fetch started
  int64_t last_fetch_ms = 0;
};

inline constexpr int64_t kRefetchMs = 300'000;

// Whether to start a fetch now: never while one runs; otherwise when nothing was applied yet, the
// locale or channel differs from the last fetch's, or kRefetchMs have passed since it started.
bool FetchDue(const FeedState& s, std::string_view locale, std::string_view channel,
              int64_t now_ms);
// Marks a fetch for the locale and channel as started at now_ms.
void StartFetch(FeedState& s, std::string_view locale, std::string_view channel, int64_t now_ms);
// Applies a result: dropped (false) when it was fetched for another locale or channel than the
// last fetch started; otherwise the feed counts as loaded and a success replaces it.
bool ApplyFetch(FeedState& s, std::string_view locale, std::string_view channel,
                const base::Result<std::vector<Announcement>>& result);

// Identifiers with surrounding white space removed, empty ones left out.
std::set<std::string> NormalizeDismissed(std::span<const std::string> ids);

// The announcement in the card.
struct CardState {
  bool displayed = false;
  Announcement item;
  bool open = false;  // wanted on screen; it animates out when cleared
};

// One frame's choice: a displayed announcement is refreshed from the feed, or closed when it was
// dismissed or left the feed; without one, the first not dismissed "critical" or "warning" entry,
// else the first not dismissed one, is chosen.
void RefreshCard(CardState& card, std::span<const Announcement> remote,
                 const std::set<std::string>& dismissed);

// The Markdown patterns reduced to plain text: links to their labels, line marks (headings,
// bullets, numbers, quotes) and emphasis marks removed, CR LF read as LF, trimmed.
std::string StripAnnouncementMarkdown(std::string_view text);
// The stripped text on one line (white space runs collapsed), at most 84 code points: a longer
// one is cut to 83 with trailing white space removed and "…" added.
std::string AnnouncementSummary(std::string_view text);
// The local date "YYYY-MM-DD" of an RFC 3339 time; empty when it does not parse.
std::string FormatAnnouncementDate(std::string_view text);

// The detail sheet's severity tag: its text (a catalogue key) and the kit's tint.
struct SeverityTag {
  std::string_view text;
  std::string_view tint;
};
SeverityTag SeverityTagOf(std::string_view severity);
// Whether the card offers an action: a link, or content to read in the sheet.
bool HasAction(const Announcement& a);

}  // namespace zuvi::announcements
