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

// The readers of the stored documents' texts a page's previews read, each opened on its first
// use and moved from row to row.
class DocReaders {
 public:
  DocReaders(Conn& conn, const base::Context& ctx) : conn_(conn), ctx_(ctx) {}
  base::Result<ReadAtFn> Folded(int64_t id) { return At(folded_, "folded", id); }
  base::Result<ReadAtFn> Body(int64_t id) { return At(body_, "body", id); }

 private:
  base::Result<ReadAtFn> At(std::optional<db::BlobReader>& r, const Sql& column, int64_t id) {
    if (r) {
      ZUVI_RETURN_IF_ERROR(r->Reopen(id));
    } else {
      ZUVI_ASSIGN_OR_RETURN(
          db::BlobReader opened,
          db::BlobReader::Open(ctx_, conn_.raw(), "history_search_docs", column, id));
      r.emplace(std::move(opened));
    }
    return ReadingFrom(*r);
  }

  Conn& conn_;
  const base::Context& ctx_;
  std::optional<db::BlobReader> folded_;
  std::optional<db::BlobReader> body_;
};

base::Result<std::string> DocKind(Conn& conn, const base::Context& ctx, int64_t id) {
  const Value kind_args[] = {V(id)};
  ZUVI_ASSIGN_OR_RETURN(
      Rows kind,
      conn.Query(ctx, "SELECT doc_kind FROM history_search_docs WHERE id = ?", kind_args));
  ZUVI_ASSIGN_OR_RETURN(bool found, kind.Next());
  return found ? kind.Text(0) : std::string();
}

// The preview of a large text whose match begins at character pos (0 or less: none), read from
// the point the scan gave (see TextFind) instead of its start. A text that cannot be read has
// none (its opener tells why).
base::Result<std::string> TextPreview(TextTests& tests, const HistoryItem& item,
                                      const StoredText& text, const TextFind& find) {
  auto reader = tests.Open(item, text);
  if (!reader) {
    if (reader.error().Is(kErrSearchIncomplete)) return base::Err(std::move(reader).error());
    return std::string();
  }
  if (find.at <= 0 || find.from_byte == 0) return PreviewAt(*reader, std::max<int64_t>(find.at, 0));
  const int64_t from = find.from_byte;
  const ReadAtFn shifted = [read = *reader, from](int64_t offset, std::span<char> out) {
    return read(offset + from, out);
  };
  return PreviewAt(shifted, find.at - find.from_chars);
}

// The document or text a preview comes from: the first entry of order (see DocOrder) that holds
// term, else the first; pos is where term begins in a chosen document, find where in a chosen
// text. doc_at gives where term begins in the document of an entry (0 when it does not hold it).
struct Choice {
  int entry = 0;
  int64_t pos = 0;
  TextFind find;
};
template <typename DocAt>
base::Result<Choice> ChooseDoc(const std::vector<int>& order, std::string_view term,
                               const std::vector<StoredText>& texts, TextTests& tests,
                               const HistoryItem& item, DocAt&& doc_at) {
  Choice c{order.front(), term.empty() ? 1 : 0, TextFind{}};
  if (term.empty()) return c;
  const std::string term_text(term);
  for (const int entry : order) {
    if (entry < 0) {
      ZUVI_ASSIGN_OR_RETURN(TextFind f,
                            tests.Find(item, texts[static_cast<size_t>(-1 - entry)], term_text));
      if (f.at > 0) return Choice{entry, 0, f};
      continue;
    }
    ZUVI_ASSIGN_OR_RETURN(int64_t at, doc_at(entry));
    if (at > 0) return Choice{entry, at, TextFind{}};
  }
  return c;
}

// Sets hit's preview from the chosen text; true when the choice is a text.
base::Result<bool> TextChosen(const Choice& c, const std::vector<StoredText>& texts,
                              TextTests& tests, SearchHit& hit) {
  if (c.entry >= 0) return false;
  ZUVI_ASSIGN_OR_RETURN(
      hit.Preview, TextPreview(tests, hit.Item, texts[static_cast<size_t>(-1 - c.entry)], c.find));
  hit.MatchKind = "base";
  return true;
}

// The preview of an item with large texts, chosen as Previews chooses one: among its base
// documents (the texts at their places) and then its other documents, the first that holds term,
// else the first.
base::Status PreviewWithTexts(Conn& conn, const base::Context& ctx, std::string_view term,
                              std::vector<PageDoc> list, const std::vector<StoredText>& texts,
                              TextTests& tests, DocReaders& readers, SearchHit& hit) {
  std::sort(list.begin(), list.end(), [](const PageDoc& a, const PageDoc& b) {
    return std::tuple(!a.base, a.id) < std::tuple(!b.base, b.id);
  });
  const size_t bases = static_cast<size_t>(
      std::count_if(list.begin(), list.end(), [](const PageDoc& d) { return d.base; }));
  std::vector<int> order = DocOrder(bases, texts);
  for (size_t k = bases; k < list.size(); ++k) order.push_back(static_cast<int>(k));
  ZUVI_ASSIGN_OR_RETURN(
      Choice c,
      ChooseDoc(order, term, texts, tests, hit.Item, [&](int entry) -> base::Result<int64_t> {
        const PageDoc& doc = list[static_cast<size_t>(entry)];
        if (doc.at >= 0) return doc.at;
        ZUVI_ASSIGN_OR_RETURN(ReadAtFn folded, readers.Folded(doc.id));
        return FirstMatch(folded, term);
      }));
  ZUVI_ASSIGN_OR_RETURN(bool text, TextChosen(c, texts, tests, hit));
  if (text) return {};
  const int chosen = c.entry;
  const int64_t pos = c.pos;
  const PageDoc& doc = list[static_cast<size_t>(chosen)];
  ZUVI_ASSIGN_OR_RETURN(ReadAtFn body, readers.Body(doc.id));
  ZUVI_ASSIGN_OR_RETURN(hit.Preview, PreviewAt(body, pos));
  if (doc.base) {
    hit.MatchKind = "base";
  } else {
    ZUVI_ASSIGN_OR_RETURN(hit.MatchKind, DocKind(conn, ctx, doc.id));
  }
  return {};
}

}  // namespace

base::Status Previews(Conn& conn, const base::Context& ctx, std::string_view term, PageDocs& docs,
                      std::vector<HistoryItem>& items, std::vector<SearchHit>& hits,
                      TextTests* tests) {
  hits.clear();
  hits.reserve(items.size());
  if (items.empty()) return {};
  TextsByItem texts;
  if (tests != nullptr) {
    std::vector<int64_t> seqs;
    seqs.reserve(items.size());
    for (const HistoryItem& item : items) seqs.push_back(item.Seq);
    ZUVI_ASSIGN_OR_RETURN(texts, LoadTexts(conn, ctx, seqs));
  }
  DocReaders readers(conn, ctx);
  for (size_t k = 0; k < items.size(); ++k) {
    SearchHit& hit = hits.emplace_back();
    hit.Item = std::move(items[k]);
    auto d = docs.find(hit.Item.Seq);
    if (auto t = texts.find(hit.Item.Seq); t != texts.end()) {
      ZUVI_RETURN_IF_ERROR(PreviewWithTexts(conn, ctx, term,
                                            d == docs.end() ? std::vector<PageDoc>() : d->second,
                                            t->second, *tests, readers, hit));
      continue;
    }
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
        ZUVI_ASSIGN_OR_RETURN(ReadAtFn folded, readers.Folded(doc.id));
        ZUVI_ASSIGN_OR_RETURN(pos, FirstMatch(folded, term));
      }
      if (pos > 0) {
        chosen = &doc;
        break;
      }
    }
    ZUVI_ASSIGN_OR_RETURN(ReadAtFn body, readers.Body(chosen->id));
    ZUVI_ASSIGN_OR_RETURN(hit.Preview, PreviewAt(body, pos));
    if (chosen->base) {
      hit.MatchKind = "base";
    } else {
      ZUVI_ASSIGN_OR_RETURN(hit.MatchKind, DocKind(conn, ctx, chosen->id));
    }
  }
  return {};
}

base::Result<SearchHit> UnreadyHit(UnreadyItem& u, std::string_view term, TextTests& tests) {
  SearchHit hit;
  const std::vector<SearchDocument> docs = std::move(u.item.SearchDocs);
  const std::vector<StoredText> texts = DerivedTexts(u.item);
  hit.Item = std::move(u.item);
  hit.Item.SearchDocs.clear();
  hit.Item.SearchTexts.clear();
  for (HistoryPart& part : hit.Item.Parts) part.Inline.clear();
  if (docs.empty() && texts.empty()) return hit;
  // The derived documents with the texts at their places, then the stored ones.
  std::vector<int> order = DocOrder(u.derived, texts);
  for (size_t k = u.derived; k < docs.size(); ++k) order.push_back(static_cast<int>(k));
  ZUVI_ASSIGN_OR_RETURN(Choice c, ChooseDoc(order, term, texts, tests, hit.Item, [&](int entry) {
                          return FirstMatch(ReadingText(docs[static_cast<size_t>(entry)].Folded),
                                            term);
                        }));
  ZUVI_ASSIGN_OR_RETURN(bool text, TextChosen(c, texts, tests, hit));
  if (text) return hit;
  const int chosen = c.entry;
  const int64_t pos = c.pos;
  const SearchDocument& doc = docs[static_cast<size_t>(chosen)];
  ZUVI_ASSIGN_OR_RETURN(hit.Preview, PreviewAt(ReadingText(doc.Text), pos));
  hit.MatchKind = static_cast<size_t>(chosen) < u.derived ? std::string("base") : doc.Kind;
  return hit;
}

}  // namespace zuvi::store::internal
