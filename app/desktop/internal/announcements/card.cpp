#include "app/desktop/internal/announcements/card.h"

#include <re2/re2.h>

#include "app/desktop/internal/announcements/times.h"
#include "base/rfc3339.h"
#include "base/text.h"

namespace zuvi::announcements {

namespace {

const Announcement* Find(std::span<const Announcement> remote, std::string_view id) {
  for (const Announcement& a : remote) {
    if (a.ID == id) return &a;
  }
  return nullptr;
}

bool Blank(std::string_view s) { return base::TrimSpace(s).empty(); }

bool Space(char32_t r) {
  return r == ' ' || r == '\t' || r == '\n' || r == '\r' || r == '\v' || r == '\f' || r == 0x85 ||
         r == 0xA0 || r == 0x1680 || (r >= 0x2000 && r <= 0x200A) || r == 0x2028 || r == 0x2029 ||
         r == 0x202F || r == 0x205F || r == 0x3000;
}

}  // namespace

bool FetchDue(const FeedState& s, std::string_view locale, std::string_view channel,
              int64_t now_ms) {
  if (s.fetch_in_flight) return false;
  return !(s.remote_loaded && locale == s.fetch_locale && channel == s.fetch_channel &&
           now_ms - s.last_fetch_ms < kRefetchMs);
}

void StartFetch(FeedState& s, std::string_view locale, std::string_view channel, int64_t now_ms) {
  s.fetch_in_flight = true;
  s.fetch_locale = locale;
  s.fetch_channel = channel;
  s.last_fetch_ms = now_ms;
}

bool ApplyFetch(FeedState& s, std::string_view locale, std::string_view channel,
                const base::Result<std::vector<Announcement>>& result) {
  s.fetch_in_flight = false;
  if (locale != s.fetch_locale || channel != s.fetch_channel) return false;
  s.remote_loaded = true;
  if (result) s.remote = *result;
  return true;
}

std::set<std::string> NormalizeDismissed(std::span<const std::string> ids) {
  std::set<std::string> out;
  for (const std::string& id : ids) {
    std::string_view t = base::TrimSpace(id);
    if (!t.empty()) out.emplace(t);
  }
  return out;
}

void RefreshCard(CardState& card, std::span<const Announcement> remote,
                 const std::set<std::string>& dismissed) {
  if (card.displayed) {
    if (dismissed.contains(card.item.ID)) {
      card.open = false;
    } else if (const Announcement* fresh = Find(remote, card.item.ID)) {
      card.item = *fresh;
    } else {
      card.open = false;  // it leaves with its old content
    }
    return;
  }
  const Announcement* chosen = nullptr;
  for (const Announcement& a : remote) {
    if (dismissed.contains(a.ID)) continue;
    if (a.Severity == "critical" || a.Severity == "warning") {
      chosen = &a;
      break;
    }
    if (chosen == nullptr) chosen = &a;
  }
  if (chosen == nullptr) return;
  card.displayed = true;
  card.item = *chosen;
  card.open = true;
}

std::string StripAnnouncementMarkdown(std::string_view text) {
  static const RE2 kLink(R"(\[([^\]]+)\]\([^)]+\))");
  static const RE2 kLineMark(R"((?m)^\s{0,3}(?:#{1,6}\s+|[-*+]\s+|\d+\.\s+|>\s+))");
  static const RE2 kEmphasis(R"(\*\*|__|`|\*)");
  std::string s(text);
  RE2::GlobalReplace(&s, "\r\n", "\n");
  RE2::GlobalReplace(&s, kLink, R"(\1)");
  RE2::GlobalReplace(&s, kLineMark, "");
  RE2::GlobalReplace(&s, kEmphasis, "");
  return std::string(base::TrimSpace(s));
}

std::string AnnouncementSummary(std::string_view text) {
  const std::string plain = StripAnnouncementMarkdown(text);
  if (plain.empty()) return plain;
  std::u32string runes;
  bool in_space = false;
  for (size_t i = 0; i < plain.size();) {
    base::DecodedRune r = base::DecodeRune(std::string_view(plain).substr(i));
    i += r.size;
    if (Space(r.rune)) {
      if (!in_space) runes.push_back(U' ');
      in_space = true;
    } else {
      runes.push_back(r.rune);
      in_space = false;
    }
  }
  if (runes.size() > 84) {
    runes.resize(83);
    while (!runes.empty() && Space(runes.back())) runes.pop_back();
    runes.push_back(U'…');
  }
  std::string out;
  for (char32_t r : runes) base::AppendRune(out, r);
  return out;
}

std::string FormatAnnouncementDate(std::string_view text) {
  std::optional<int64_t> t = base::ParseRFC3339(base::TrimSpace(text));
  return t ? LocalDate(*t) : std::string();
}

SeverityTag SeverityTagOf(std::string_view severity) {
  if (severity == "critical") return {"重要公告", "red"};
  if (severity == "warning") return {"注意事项", "orange"};
  return {"发布公告", "blue"};
}

bool HasAction(const Announcement& a) { return !a.ActionURL.empty() || !Blank(a.Content); }

}  // namespace zuvi::announcements
