// The previews of search hits: the text around the first match of the search's first term.

#include <algorithm>
#include <cstring>
#include <optional>
#include <tuple>

#include "internal/store/conn.h"
#include "internal/store/internal.h"
#include "internal/store/store.h"
#include "internal/store/text_window.h"

namespace zuvi::store::internal {
namespace {

// The characters of a preview, and how many of them come before the match.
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

// The preview of a text whose match begins at character pos (1-based): kPreviewChars characters
// from kPreviewLeadIn before it, so that the match shows near the start of a row. A start inside
// a word moves back to the word's beginning (the text's own beginning counts) when that is at
// most kPreviewLeadIn further back, so that a link or a word is not shown cut ("ttps://"); a
// preview that still begins after the text's start begins with "…". One read of the value.
base::Result<std::string> PreviewAt(const ReadAtFn& read, int64_t pos) {
  const int64_t from = std::max<int64_t>(1, pos - kPreviewLeadIn);
  const int64_t back = std::max<int64_t>(1, from - kPreviewLeadIn);
  ZUVI_ASSIGN_OR_RETURN(std::string text, CharWindow(read, back, from - back + kPreviewChars));
  size_t at = ByteOfChar(text, from - back);
  if (at > 0) {
    const size_t space = text.find_last_of(" \t\r\n", at - 1);
    if (space != std::string::npos) {
      at = space + 1;
    } else if (back == 1) {
      at = 0;
    }
  }
  const bool cut = back > 1 || at > 0;
  // The shown characters are cut out of the window where they lie.
  text.resize(
      at + ByteOfChar(std::string_view(text).substr(at), cut ? kPreviewChars - 1 : kPreviewChars));
  if (cut) text.replace(0, at, kPreviewCut);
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
