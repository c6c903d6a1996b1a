// The previews of search hits: the text around the first match of the search's first term.

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <span>
#include <tuple>

#include "base/text.h"
#include "internal/store/conn.h"
#include "internal/store/internal.h"
#include "internal/store/store.h"
#include "internal/store/text_window.h"

namespace zuvi::store::internal {
namespace {

// The characters of a preview, and at most how many of them come before the match.
constexpr int64_t kPreviewChars = 512;
constexpr int64_t kPreviewLeadIn = 24;
constexpr std::string_view kPreviewCut = "…";

// The byte of text where its n-th character (0-based, counted as CharWindow counts them) begins;
// the text's size when it has fewer.
size_t ByteOfChar(std::string_view text, int64_t n) {
  size_t i = 0;
  // Eight bytes at a time while the character sought lies past them: their characters are the
  // bytes that do not continue one.
  constexpr uint64_t kHigh = 0x8080808080808080ULL;
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t w = 0;
    std::memcpy(&w, text.data() + i, sizeof w);
    const int64_t starts = 8 - CountByteMarks(w & ~(w << 1) & kHigh);
    if (starts > n) break;
    n -= starts;
  }
  for (; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xc0) == 0x80) continue;
    if (n-- == 0) return i;
  }
  return i;
}

// Which of the characters before a match a cut preview begins with. r holds the character its
// ellipsis stands for, then the ones after it up to the match's first. The first after the
// ellipsis, unless it continues the word of the one before (a word shown cut, "ttps://") or is a
// blank: then the next word's start, never an earlier character, so that the match stays near the
// row's start. That is the first character after a blank, else (in a link or a path) the first
// letter after a sign; when the match lies in the cut word itself there is none to move to.
size_t PreviewFirstShown(std::span<const char32_t> r) {
  const auto word = [&](size_t i) { return base::IsWordRune(r[i]); };
  const auto blank = [&](size_t i) { return base::IsSpace(r[i]); };
  if (r.size() < 2 || !((word(0) && word(1)) || blank(1))) return 1;
  for (size_t k = 2; k < r.size(); ++k) {
    if (blank(k - 1) && !blank(k)) return k;
  }
  for (size_t k = 2; k < r.size(); ++k) {
    if (!word(k - 1) && word(k)) return k;
  }
  return 1;
}

// The preview of a text whose match begins at character pos (1-based): kPreviewChars characters
// beginning at most kPreviewLeadIn before the match, so that the match shows near the start of a
// row. A match that close to the text's start shows the text from its start; otherwise the
// preview begins with "…" in place of the first of those characters and moves on from there to a
// word's start (PreviewFirstShown). One read of the value.
base::Result<std::string> PreviewAt(const ReadAtFn& read, int64_t pos) {
  if (pos <= kPreviewLeadIn + 1) return CharWindow(read, 1, kPreviewChars);
  // From the character the ellipsis stands for to the last one a preview beginning at the match
  // would show.
  ZUVI_ASSIGN_OR_RETURN(std::string text,
                        CharWindow(read, pos - kPreviewLeadIn, kPreviewLeadIn + kPreviewChars - 1));
  // The characters up to the match's first, each with the byte it begins at; one that is not
  // valid UTF-8 counts as a sign.
  std::array<char32_t, kPreviewLeadIn + 1> runes{};
  std::array<size_t, kPreviewLeadIn + 1> bytes{};
  size_t count = 0;
  for (size_t i = 0; i < text.size() && count < runes.size();) {
    size_t next = i + 1;
    while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xc0) == 0x80) ++next;
    const base::DecodedRune d = base::DecodeRune(std::string_view(text).substr(i, next - i));
    runes[count] = d.size == next - i ? d.rune : base::kRuneError;
    bytes[count] = i;
    ++count;
    i = next;
  }
  const size_t first = PreviewFirstShown(std::span<const char32_t>(runes.data(), count));
  const size_t at = first < count ? bytes[first] : text.size();
  // The shown characters are cut out of the window where they lie.
  text.resize(at + ByteOfChar(std::string_view(text).substr(at), kPreviewChars - 1));
  text.replace(0, at, kPreviewCut);
  return text;
}

}  // namespace

base::Status Previews(Conn& conn, const base::Context& ctx, std::string_view term, PageDocs& docs,
                      std::vector<HistoryItem>& items, std::vector<SearchHit>& hits) {
  hits.clear();
  hits.reserve(items.size());
  if (items.empty()) return {};
  std::optional<db::BlobReader> folded;
  std::optional<db::BlobReader> body;
  // A reader moved to the row, or opened on the first use.
  auto at = [&](std::optional<db::BlobReader>& r, const Sql& column, int64_t id) -> base::Status {
    if (r) return r->Reopen(id);
    ZUVI_ASSIGN_OR_RETURN(db::BlobReader opened,
                          db::BlobReader::Open(ctx, conn.raw(), "history_search_docs", column, id));
    r.emplace(std::move(opened));
    return {};
  };
  for (size_t k = 0; k < items.size(); ++k) {
    SearchHit& hit = hits.emplace_back();
    hit.Item = std::move(items[k]);
    auto d = docs.find(hit.Item.Seq);
    if (d == docs.end()) continue;
    std::vector<PageDoc>& list = d->second;
    std::sort(list.begin(), list.end(), [](const PageDoc& a, const PageDoc& b) {
      return std::tuple(!a.base, a.id) < std::tuple(!b.base, b.id);
    });
    const PageDoc* chosen = &list.front();
    int64_t pos = 0;
    for (const PageDoc& doc : list) {
      if (term.empty()) {
        pos = 1;
        break;
      }
      if (doc.at >= 0) {
        pos = doc.at;
      } else {
        ZUVI_RETURN_IF_ERROR(at(folded, "folded", doc.id));
        ZUVI_ASSIGN_OR_RETURN(pos, FirstMatch(ReadingFrom(*folded), term));
      }
      if (pos > 0) {
        chosen = &doc;
        break;
      }
    }
    ZUVI_RETURN_IF_ERROR(at(body, "body", chosen->id));
    ZUVI_ASSIGN_OR_RETURN(hit.Preview, PreviewAt(ReadingFrom(*body), pos));
    if (chosen->base) {
      hit.MatchKind = "base";
    } else {
      const Value kind_args[] = {V(chosen->id)};
      ZUVI_ASSIGN_OR_RETURN(
          Rows kind,
          conn.Query(ctx, "SELECT doc_kind FROM history_search_docs WHERE id = ?", kind_args));
      ZUVI_ASSIGN_OR_RETURN(bool found, kind.Next());
      if (found) hit.MatchKind = kind.Text(0);
    }
  }
  return {};
}

base::Result<SearchHit> UnreadyHit(UnreadyItem& u, std::string_view term) {
  SearchHit hit;
  const std::vector<SearchDocument> docs = std::move(u.item.SearchDocs);
  hit.Item = std::move(u.item);
  hit.Item.SearchDocs.clear();
  for (HistoryPart& part : hit.Item.Parts) part.Inline.clear();
  if (docs.empty()) return hit;
  size_t chosen = 0;
  int64_t pos = 1;
  if (!term.empty()) {
    pos = 0;
    for (size_t k = 0; k < docs.size() && pos == 0; ++k) {
      ZUVI_ASSIGN_OR_RETURN(pos, FirstMatch(ReadingText(docs[k].Folded), term));
      if (pos > 0) chosen = k;
    }
  }
  ZUVI_ASSIGN_OR_RETURN(hit.Preview, PreviewAt(ReadingText(docs[chosen].Text), pos));
  hit.MatchKind = chosen < u.derived ? std::string("base") : docs[chosen].Kind;
  return hit;
}

}  // namespace zuvi::store::internal
