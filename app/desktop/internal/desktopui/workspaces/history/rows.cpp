#include "app/desktop/internal/desktopui/workspaces/history/rows.h"

#include <algorithm>
#include <set>

#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/live/entries.h"
#include "app/desktop/internal/desktopui/live/images/image.h"
#include "app/desktop/internal/desktopui/live/images/link_preview.h"
#include "app/desktop/internal/desktopui/live/tags.h"
#include "app/desktop/internal/desktopui/shared.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/widgets/previews/cards.h"
#include "app/desktop/internal/desktopui/widgets/previews/file_texts.h"
#include "app/desktop/internal/desktopui/widgets/previews/json_tree.h"
#include "app/desktop/internal/desktopui/workspaces/history/image_names.h"
#include "app/desktop/internal/desktopui/workspaces/history/state/state.h"
#include "app/desktop/internal/desktopui/workspaces/history/totals.h"
#include "base/text.h"

namespace zuvi::desktopui::history {
namespace {

constexpr std::string_view kToday = "今天";
constexpr std::string_view kYesterday = "昨天";
constexpr std::string_view kSep = " · ";

std::string_view FirstWord(std::string_view s) {
  s = base::TrimSpace(s);
  size_t end = 0;
  while (end < s.size() && s[end] != ' ' && s[end] != '\t' && s[end] != '\n') ++end;
  return s.substr(0, end);
}

std::vector<std::string_view> Lines(std::string_view s) {
  std::vector<std::string_view> out;
  while (true) {
    size_t nl = s.find('\n');
    out.push_back(s.substr(0, nl));
    if (nl == std::string_view::npos) break;
    s = s.substr(nl + 1);
  }
  return out;
}

// Every run of white space as one space.
std::string CollapseSpace(std::string_view s) {
  std::string out;
  bool space = false;
  for (char c : s) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      space = true;
      continue;
    }
    if (space && !out.empty()) out.push_back(' ');
    space = false;
    out.push_back(c);
  }
  return out;
}

std::string_view SourceText(const Entry& e) { return e.text.empty() ? e.preview : e.text; }

bool ShowsImage(const ViewState& v, const Entry& e) {
  return e.kind == kKindImage || (e.kind == kKindFile && ExpectImagePreview(v, e));
}

bool DetailsLoaded(const ViewState& v, const Entry& e) {
  return v.live && v.live->details.contains(e.id);
}

gui::Color Opaque(const builtinpreview::RGBColor& c) {
  return gui::Color{c.rgb[0], c.rgb[1], c.rgb[2], 255};
}

std::string QRTitle(const ViewState& v, const Entry& e) {
  return e.qr_preview.empty() ? std::string() : previews::QRPreviewTitle(v, e.qr_preview);
}

std::string CardTitle(const ViewState& v, const Entry& e) {
  std::string title = EntryTitle(v, e);
  if (e.color_preview) title = e.color_preview->Hex();
  if (e.json_preview) title = previews::JSONPreviewTitle(v, *e.json_preview);
  if (std::string qr = QRTitle(v, e); !qr.empty()) title = std::move(qr);
  return title;
}

}  // namespace

std::string EntryKindLabel(const ViewState& v, const Entry& e) {
  std::string_view key = KindName(e.kind);
  if (e.link_preview) key = "链接";
  if (!e.verification_code.empty()) key = "验证码";
  if (e.color_preview) key = "颜色";
  if (e.json_preview) key = "JSON";
  if (e.video_preview) key = "视频";
  return Tr(v, key);
}

namespace {

// A JSON item found by a search shows the member that matched; otherwise its summary alone.
std::string JSONMatchText(const ViewState& v, const Entry& e) {
  return previews::JSONMatchLabel(e.text, HistoryHighlightTerms(e, history::State(v).query));
}

std::string CardText(const ViewState& v, const Entry& e) {
  if (e.json_preview) return JSONMatchText(v, e);
  if (e.color_preview) return e.color_preview->Hex();
  return std::string(SourceText(e));
}

desktopkit::GridVideoPreview GridVideo(const ViewState& v, const builtinpreview::VideoPreview& p) {
  return desktopkit::GridVideoPreview{
      .Container = p.Container,
      .Duration = p.FormatDuration(),
      .Resolution = p.ResolutionTier(),
      .SpecLine = previews::VideoPreviewSpecLine(v, p),
      .RatioLabel = p.AspectLabel(),
      .Portrait = p.Portrait(),
      .Muted = p.HasAudio.has_value() && !*p.HasAudio,
  };
}

void FillLinkCard(const images::LinkPreviewInfo& link, desktopkit::GridItem& card) {
  card.LinkSite = link.siteName;
  card.LinkTitle = link.title;
  card.LinkDescription = link.description;
  card.LinkFavicon = link.favicon;
  card.LinkImage = images::Bitmap(link.thumbnail);
}

}  // namespace

std::vector<desktopkit::ListGroup> HistoryGroups(const ViewState& v,
                                                 const std::vector<Entry>& entries) {
  std::vector<desktopkit::ListGroup> groups;
  std::vector<int64_t> days;  // a moment of each group's day
  for (const Entry& e : entries) {
    std::string_view word = FirstWord(e.date);
    if (groups.empty() || groups.back().ID != word) {
      groups.push_back(desktopkit::ListGroup{.ID = std::string(word)});
      days.push_back(e.created_at);
    }
    ++groups.back().Count;
  }
  // The window may cut the groups at its ends: the history goes on before or after it.
  const bool before = v.live && v.live->window_offset > 0;
  const bool after = v.live && !v.live->cursor.empty();
  for (size_t i = 0; i < groups.size(); ++i) {
    desktopkit::ListGroup& g = groups[i];
    const bool edge = (i == 0 && before) || (i + 1 == groups.size() && after);
    g.Trailing = GroupTotal(v, g.Count, days[i], edge);
    g.Title = Tr(v, g.ID);
  }
  return groups;
}

std::string TimeText(std::string_view date) {
  for (std::string_view word : {kToday, kYesterday}) {
    std::string prefix = std::string(word) + " ";
    if (date.starts_with(prefix)) return std::string(date.substr(prefix.size()));
  }
  return std::string(date);
}

std::string ListRowExcerpt(std::string_view title, const Entry& e) {
  std::string_view src = SourceText(e);
  std::string_view t = base::TrimSpace(title);
  switch (e.kind) {
    case kKindImage:
      return {};
    case kKindCode: {
      std::string out;
      for (std::string_view line : Lines(src)) {
        line = base::TrimSpace(line);
        if (line.empty()) continue;
        if (!out.empty()) out.push_back(' ');
        out.append(line);
      }
      return out == t ? std::string() : out;
    }
    case kKindFile:
    case kKindFolder: {
      std::string out;
      for (std::string_view line : Lines(src)) {
        line = base::TrimSpace(line);
        if (line.empty() || line == t) continue;
        if (!out.empty()) out.append(", ");
        out.append(line);
      }
      return out;
    }
    default: {
      std::string_view s = base::TrimSpace(src);
      if (s.empty() || s == t) return {};
      if (!t.empty() && s.starts_with(t)) {
        s = base::TrimSpace(s.substr(t.size()));
        if (s.empty()) return {};
      }
      return CollapseSpace(s);
    }
  }
}

TitleExcerpt ListRowTitleExcerpt(const ViewState& v, const Entry& e) {
  TitleExcerpt out;
  out.title = EntryTitle(v, e);
  out.excerpt = ListRowExcerpt(out.title, e);
  if (e.kind == kKindFolder && e.folder) {
    std::string note = Tr(v, FolderNote(*e.folder));
    out.excerpt = out.excerpt.empty() ? note : out.excerpt + ", " + note;
  }
  if (const images::LinkPreviewInfo* link = e.link_preview.get()) {
    if (!link->title.empty()) out.title = link->title;
    std::string_view text = base::TrimSpace(e.text);
    if (!link->description.empty()) {
      out.excerpt = link->description;
    } else if (!text.empty() && text != out.title) {
      out.excerpt = std::string(text);
    }
  }
  if (!e.verification_code.empty()) {
    out.title = e.verification_code;
    out.excerpt = ListRowExcerpt(e.verification_code, e);
  }
  if (e.color_preview) out = {e.color_preview->Hex(), ""};
  if (e.json_preview) out = {previews::JSONPreviewTitle(v, *e.json_preview), JSONMatchText(v, e)};
  if (std::string qr = QRTitle(v, e); !qr.empty()) out = {std::move(qr), ""};
  if (e.video_preview) out.excerpt = previews::VideoPreviewExcerpt(v, *e.video_preview);
  if (e.archive_preview) out.excerpt = previews::ArchivePreviewExcerpt(v, *e.archive_preview);
  if (e.table_preview) out.excerpt = previews::TablePreviewExcerpt(v, *e.table_preview);
  return out;
}

std::string ListRowMeta(const ViewState& v, const Entry& e, std::string_view source_name,
                        bool has_source_icon) {
  std::string meta;
  if (!e.source_app_name.empty()) {
    meta = has_source_icon ? std::string(source_name) + std::string(kSep) + e.source_app_name
                           : e.source_app_name + std::string(kSep) + std::string(source_name);
  } else {
    meta = std::string(source_name);
  }
  // The size closes the line, whichever application the item came from.
  if (!e.size.empty()) meta += std::string(kSep) + LocalNumber(v, e.size);
  // Each typed preview's word goes in front of the ones before it.
  auto prefix = [&](bool applies, std::string_view word) {
    if (applies) meta = Tr(v, word) + std::string(kSep) + meta;
  };
  prefix(!e.verification_code.empty(), "验证码");
  prefix(e.color_preview != nullptr, "颜色");
  prefix(e.video_preview != nullptr, "视频");
  prefix(e.archive_preview != nullptr, "压缩包");
  prefix(e.table_preview != nullptr, "表格");
  return meta;
}

std::string GridCardMeta(const ViewState& v, const Entry& e, std::string_view source_name) {
  std::string meta(source_name);
  if (!e.size.empty() && e.kind != kKindImage) meta += std::string(kSep) + LocalNumber(v, e.size);
  return meta;
}

std::vector<std::string> HistoryHighlightTerms(const Entry& e, std::string_view query) {
  std::vector<std::string> terms;
  std::set<std::string> seen;
  auto add = [&](std::string_view term) {
    term = base::TrimSpace(term);
    if (term.empty()) return;
    if (seen.insert(base::CaseFold(term)).second) terms.emplace_back(term);
  };
  if (!e.highlights.empty()) {
    std::string_view text = e.preview.empty() ? std::string_view(e.title) : e.preview;
    // Byte offset of every code point, and the end.
    std::vector<size_t> at;
    for (size_t i = 0; i < text.size(); ++i) {
      if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) at.push_back(i);
    }
    const int64_t n = static_cast<int64_t>(at.size());
    at.push_back(text.size());
    for (const HighlightRange& r : e.highlights) {
      int64_t start = r.start >= 1 ? r.start : 0;
      int64_t end = std::min(r.end, n);
      if (start < end) add(text.substr(at[start], at[end] - at[start]));
    }
  }
  if (terms.empty() && !base::TrimSpace(query).empty()) {
    std::string_view q = query;
    while (!q.empty()) {
      std::string_view word = FirstWord(q);
      size_t skip = q.find(word) + word.size();
      q = q.substr(std::min(skip, q.size()));
      if (word.empty()) break;
      if (word.starts_with('#') || word.starts_with('@') || word.starts_with('/') ||
          word.find(':') != std::string_view::npos) {
        continue;
      }
      size_t a = word.find_first_not_of("\"' ");
      size_t b = word.find_last_not_of("\"' ");
      if (a == std::string_view::npos) continue;
      add(word.substr(a, b - a + 1));
    }
  }
  return terms;
}

std::string SourceName(const ViewState& v, std::string_view source) {
  std::string origin = HistoryOriginLabel(v, source, "");
  if (!origin.empty()) return origin;
  if (v.live) {
    if (auto it = v.live->catalogue.find("source"); it != v.live->catalogue.end()) {
      for (const HistorySearchCandidate& c : it->second) {
        if (c.value == source && !c.label.empty()) return c.label;
      }
    }
  }
  if (source == "external") return Tr(v, "外部来源");
  for (const Device& d : LiveRoster(v).devices) {
    if (d.id == source || d.device_id == source) return d.DisplayName();
  }
  return Tr(v, "已移除设备");
}

std::string HistorySourceName(const ViewState& v, const Entry& e) {
  // The names of sync plugins come with the plugin catalogue; until it names the backend the
  // entry came through, the entry's own source stands.
  return SourceName(v, e.source);
}

bool ExpectImagePreview(const ViewState& v, const Entry& e) {
  if (e.kind == kKindImage || e.picture || e.image) return true;
  if (e.kind != kKindFile) return false;
  if (v.live) {
    if (auto it = v.live->items.find(e.id); it != v.live->items.end()) {
      const auto& parts = it->second.parts;
      int files = 0;
      const api::HistoryPart* file = nullptr;
      for (const api::HistoryPart& p : parts) {
        if (p.kind == "file") {
          ++files;
          file = &p;
        }
      }
      if (files != 1 || parts.size() != 1 || file->size > kImagePreviewMaxBytes) return false;
    }
  }
  std::string_view name = base::TrimSpace(SourceText(e));
  if (name.empty()) name = base::TrimSpace(e.title);
  if (name.empty() || name.find('\n') != std::string_view::npos) return false;
  return IsImageFilename(name);
}

desktopkit::ImageSource PictureImages::Of(const Entry& e) {
  if (!e.picture) return e.image;
  const HistoryImage* key = e.picture.get();
  if (auto it = made_.find(key); it != made_.end()) return it->second.second;
  desktopkit::ImageSource img = e.image;
  const HistoryImage& pic = *e.picture;
  if (pic.width > 0 && pic.height > 0 &&
      pic.rgba.size() == static_cast<size_t>(pic.width) * static_cast<size_t>(pic.height) * 4) {
    auto made = gui::Image::FromRgba(e.picture->width, e.picture->height, e.picture->rgba);
    if (made) img = *made;
  }
  made_[key] = {e.picture, img};
  return img;
}

void PictureImages::Keep(const std::vector<Entry>& entries) {
  std::set<const HistoryImage*> live;
  for (const Entry& e : entries) {
    if (e.picture) live.insert(e.picture.get());
  }
  std::erase_if(made_, [&](const auto& kv) { return !live.contains(kv.first); });
}

std::vector<desktopkit::GridTag> TagChipsOf(const ViewState& v, const Entry& e) {
  std::vector<desktopkit::GridTag> out;
  for (const std::string& id : e.tags) {
    if (id == "favorite") continue;
    const TagInfo* t = FindTag(v, id);
    out.push_back(desktopkit::GridTag{.Label = TagLabel(v, id),
                                      .Color = t ? t->color : std::string(kUserTagColor)});
  }
  return out;
}

desktopkit::ItemListItem BuildListRow(const ViewState& v, const Entry& e,
                                      const desktopkit::ImageSource& image) {
  TitleExcerpt te = ListRowTitleExcerpt(v, e);
  std::string source = HistorySourceName(v, e);
  std::string time = TimeText(e.date);
  desktopkit::ItemListItem row{
      .ID = e.id,
      .Title = std::move(te.title),
      .Subtitle = source + std::string(kSep) + time,
      .Monospace = !e.verification_code.empty() || e.color_preview,
      .Highlight = HistoryHighlightTerms(e, history::State(v).query),
      .CardRow = true,
      .Excerpt = std::move(te.excerpt),
      .ExcerptKind = static_cast<desktopkit::ContentKind>(e.kind),
      .Time = time,
      .Meta = ListRowMeta(v, e, source, false),
      .SourceAppName = e.source_app_name,
      .SourceAppIcon = e.source_app_icon,
      .Kind = static_cast<desktopkit::ContentKind>(e.kind),
      .KindLabel = EntryKindLabel(v, e),
      .Pinned = e.pinned,
      .Tags = TagChipsOf(v, e),
      .CopyLabel = Tr(v, "复制"),
  };
  if (e.color_preview) row.ColorSwatch = Opaque(*e.color_preview);
  if (e.video_preview) row.VideoBadge = e.video_preview->Container;
  if (ShowsImage(v, e)) {
    row.Image = image;
    row.ImageLoading = !image && (e.kind == kKindImage || !DetailsLoaded(v, e));
  }
  return row;
}

desktopkit::GridItem BuildGridCard(const ViewState& v, const Entry& e,
                                   const desktopkit::ImageSource& image) {
  std::string source = HistorySourceName(v, e);
  std::string meta = GridCardMeta(v, e, source);
  if (std::string qr = QRTitle(v, e); !qr.empty()) meta = qr + std::string(kSep) + meta;
  desktopkit::GridItem card{
      .ID = e.id,
      .Title = CardTitle(v, e),
      .Subtitle = source + std::string(kSep) + DisplayDate(v, e.date),
      .Kind = static_cast<desktopkit::ContentKind>(e.kind),
      .KindLabel = EntryKindLabel(v, e),
      .Text = CardText(v, e),
      .Time = TimeText(e.date),
      .Meta = std::move(meta),
      .SourceAppName = e.source_app_name,
      .SourceAppIcon = e.source_app_icon,
      .Pinned = e.pinned,
      .Tags = TagChipsOf(v, e),
      .Highlight = HistoryHighlightTerms(e, history::State(v).query),
      .VerificationCode = e.verification_code,
      .CopyLabel = Tr(v, "复制"),
      .PinLabel = Tr(v, "切换收藏"),
  };
  if (e.color_preview) card.ColorSwatch = Opaque(*e.color_preview);
  if (e.video_preview) card.VideoPreview = GridVideo(v, *e.video_preview);
  if (e.link_preview) FillLinkCard(*e.link_preview, card);
  if (e.kind == kKindFolder && e.folder) {
    for (size_t i = 0; i < e.folder->names.size(); ++i) {
      card.FileLines.push_back(NamesFile(*e.folder, i));
    }
  }
  if (ShowsImage(v, e)) {
    if (!image) card.ImageLoading = e.kind == kKindImage || !DetailsLoaded(v, e);
  }
  return card;
}

}  // namespace zuvi::desktopui::history
