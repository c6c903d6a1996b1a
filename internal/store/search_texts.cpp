// The texts too large for the trigram index in the store: their rows and sketches, the tests of
// terms against them (the sketch, then a scan of the text), and the hits a search adds through
// them.

#include <algorithm>
#include <cstring>
#include <optional>
#include <set>

#include <fmt/format.h>

#include "internal/store/conn.h"
#include "internal/store/internal.h"
#include "internal/store/search_text.h"
#include "internal/store/store.h"

namespace zuvi::store::internal {
namespace {

// The cost charged per text besides its sketch's bytes.
constexpr int64_t kTextRowCost = 256;
constexpr size_t kBlockWords = kSketchBlockBytes / 8;

}  // namespace

base::Result<std::optional<std::string>> ItemsWithTexts(Conn& conn, const base::Context& ctx) {
  ZUVI_ASSIGN_OR_RETURN(Rows rows,
                        conn.Query(ctx, "SELECT DISTINCT item_seq FROM history_search_texts"));
  std::vector<int64_t> seqs;
  ZUVI_RETURN_IF_ERROR(ReadInt64s(rows, seqs));
  if (seqs.empty()) return std::nullopt;
  return JsonIds(seqs);
}

int64_t TextsCost(const std::vector<SearchText>& texts) {
  int64_t cost = 0;
  for (const SearchText& t : texts) {
    cost += kTextRowCost;
    for (const std::vector<uint64_t>& b : t.Sketch.bitmaps)
      cost += static_cast<int64_t>(8 * b.size());
  }
  return cost;
}

base::Status InsertTexts(Conn& conn, const base::Context& ctx, int64_t seq,
                         const std::vector<SearchText>& texts) {
  for (const SearchText& t : texts) {
    const db::BlobView levels(t.Sketch.levels.data(), t.Sketch.levels.size());
    const Value args[] = {V(seq), V(t.Part), V(t.Doc), V(t.Bytes), V(levels)};
    ZUVI_RETURN_IF_ERROR(conn.Exec(ctx,
                                   "INSERT INTO history_search_texts (item_seq, part, doc, bytes, "
                                   "levels) VALUES (?, ?, ?, ?, ?)",
                                   args));
    for (size_t n = 0; n < t.Sketch.bitmaps.size(); ++n) {
      const std::vector<uint64_t>& words = t.Sketch.bitmaps[n];
      for (size_t first = 0; first < words.size(); first += kBlockWords) {
        const size_t count = std::min(kBlockWords, words.size() - first);
        // A block without bits is not stored: a test that reads it finds none.
        if (std::all_of(words.begin() + static_cast<ptrdiff_t>(first),
                        words.begin() + static_cast<ptrdiff_t>(first + count),
                        [](uint64_t w) { return w == 0; })) {
          continue;
        }
        const db::BlobView bits(reinterpret_cast<const uint8_t*>(words.data() + first), 8 * count);
        const Value block_args[] = {
            V(seq), V(t.Part),
            V(SketchBlockKey(static_cast<int>(n) + 1, static_cast<int64_t>(first / kBlockWords))),
            V(bits)};
        ZUVI_RETURN_IF_ERROR(conn.Exec(ctx,
                                       "INSERT INTO history_search_sketch (item_seq, part, block, "
                                       "bits) VALUES (?, ?, ?, ?)",
                                       block_args));
      }
    }
  }
  return {};
}

base::Result<TextsByItem> LoadTexts(Conn& conn, const base::Context& ctx,
                                    std::span<const int64_t> seqs) {
  TextsByItem out;
  if (seqs.empty()) return out;
  const std::string list = JsonIds(seqs);
  const Value args[] = {V(list)};
  ZUVI_ASSIGN_OR_RETURN(Rows rows, conn.Query(ctx,
                                              "SELECT t.item_seq, t.part, t.doc, t.bytes, "
                                              "t.levels FROM json_each(?) j JOIN "
                                              "history_search_texts t ON t.item_seq = j.value "
                                              "ORDER BY t.item_seq, t.doc",
                                              args));
  ZUVI_RETURN_IF_ERROR(ForEachRow(rows, [&](const Rows& row) {
    StoredText t;
    t.part = static_cast<int>(row.Int64(1));
    t.doc = static_cast<int>(row.Int64(2));
    t.bytes = row.Int64(3);
    t.sketched = true;
    const std::vector<uint8_t> levels = row.Blob(4);
    std::copy_n(levels.begin(), std::min(levels.size(), t.levels.size()), t.levels.begin());
    out[row.Int64(0)].push_back(t);
  }));
  return out;
}

std::vector<StoredText> DerivedTexts(const HistoryItem& item) {
  std::vector<StoredText> out;
  for (const SearchText& t : item.SearchTexts) {
    StoredText s;
    s.part = t.Part;
    s.doc = t.Doc;
    s.bytes = t.Bytes;
    s.sketched = t.Sketched;
    if (t.Sketched) s.levels = t.Sketch.levels;
    out.push_back(s);
  }
  return out;
}

base::Result<std::vector<std::vector<std::string>>> TermsDocsLack(
    Conn& conn, const base::Context& ctx, std::span<const int64_t> seqs,
    std::span<const std::string> terms) {
  std::vector<std::vector<std::string>> lack(seqs.size());
  if (seqs.empty()) return lack;
  const std::string list = JsonIds(seqs);
  for (const std::string& term : terms) {
    const Value args[] = {V(list), V(term)};
    ZUVI_ASSIGN_OR_RETURN(Rows rows, conn.Query(ctx,
                                                "SELECT DISTINCT item_seq FROM "
                                                "history_search_docs WHERE item_seq IN (SELECT "
                                                "value FROM json_each(?)) AND instr(folded, ?) > 0",
                                                args));
    std::vector<int64_t> holding;
    ZUVI_RETURN_IF_ERROR(ReadInt64s(rows, holding));
    std::sort(holding.begin(), holding.end());
    for (size_t k = 0; k < seqs.size(); ++k) {
      if (!std::binary_search(holding.begin(), holding.end(), seqs[k])) lack[k].push_back(term);
    }
  }
  return lack;
}

TextTests::TextTests(Conn& conn, const base::Context& ctx, const TextOpener& open)
    : conn_(conn), ctx_(ctx), open_(open) {}

base::Status TextTests::Prefetch(std::span<const SketchAsk> asks) {
  std::string list = "[";
  for (const SketchAsk& a : asks) {
    if (!a.text->sketched) continue;
    std::vector<int64_t> keys;
    for (const std::string& term : a.terms) {
      const std::vector<int64_t> k = SketchBlocksFor(a.text->levels, term);
      keys.insert(keys.end(), k.begin(), k.end());
    }
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    for (int64_t key : keys) {
      if (blocks_.contains(BlockKey{a.seq, a.text->part, key})) continue;
      // Asked and not stored: a block without bits.
      blocks_[BlockKey{a.seq, a.text->part, key}] = std::nullopt;
      if (list.size() > 1) list += ',';
      list += fmt::format("[{},{},{}]", a.seq, a.text->part, key);
    }
  }
  if (list.size() == 1) return {};
  list += ']';
  const Value args[] = {V(list)};
  ZUVI_ASSIGN_OR_RETURN(Rows rows, conn_.Query(ctx_,
                                               "SELECT s.item_seq, s.part, s.block, s.bits FROM "
                                               "json_each(?) j CROSS JOIN history_search_sketch s "
                                               "ON s.item_seq = j.value ->> 0 AND s.part = j.value "
                                               "->> 1 AND s.block = j.value ->> 2",
                                               args));
  return ForEachRow(rows, [&](const Rows& row) {
    std::optional<std::array<uint64_t, kBlockWords>>& words =
        blocks_[BlockKey{row.Int64(0), static_cast<int>(row.Int64(1)), row.Int64(2)}];
    words.emplace();
    words->fill(0);
    const std::vector<uint8_t> bits = row.Blob(3);
    std::memcpy(words->data(), bits.data(), std::min(bits.size(), sizeof(*words)));
  });
}

base::Result<std::vector<bool>> TextTests::SketchAllows(int64_t seq, const StoredText& text,
                                                        std::span<const std::string> terms) {
  std::vector<bool> allowed(terms.size(), true);
  if (!text.sketched) return allowed;
  const SketchAsk ask{seq, &text, terms};
  ZUVI_RETURN_IF_ERROR(Prefetch(std::span<const SketchAsk>(&ask, 1)));
  const auto block = [&](int64_t key) -> const uint64_t* {
    auto it = blocks_.find(BlockKey{seq, text.part, key});
    return it == blocks_.end() || !it->second ? nullptr : it->second->data();
  };
  for (size_t k = 0; k < terms.size(); ++k) {
    allowed[k] = SketchMayHold(text.levels, terms[k], block);
  }
  return allowed;
}

base::Result<bool> TextTests::MayHoldAll(int64_t seq, const std::vector<StoredText>& texts,
                                         std::span<const std::string> terms) {
  std::vector<bool> any(terms.size(), false);
  for (const StoredText& t : texts) {
    ZUVI_ASSIGN_OR_RETURN(std::vector<bool> a, SketchAllows(seq, t, terms));
    for (size_t k = 0; k < terms.size(); ++k) any[k] = any[k] || a[k];
  }
  return std::all_of(any.begin(), any.end(), [](bool b) { return b; });
}

base::Status TextTests::Scan(const HistoryItem& item, const StoredText& text,
                             std::span<const std::string> terms) {
  std::vector<std::string> ask;
  for (const std::string& term : terms) {
    if (!known_.contains(Key{item.Seq, text.part, term})) ask.push_back(term);
  }
  if (ask.empty()) return {};
  ZUVI_ASSIGN_OR_RETURN(std::vector<bool> allowed, SketchAllows(item.Seq, text, ask));
  std::vector<std::string> scanned;
  for (size_t k = 0; k < ask.size(); ++k) {
    if (allowed[k]) {
      scanned.push_back(ask[k]);
    } else {
      known_[Key{item.Seq, text.part, ask[k]}] = TextFind{};
    }
  }
  if (scanned.empty()) return {};
  TextScan scan;
  scan.readable = false;
  scan.finds.resize(scanned.size());
  if (!open_ || text.part < 0 || static_cast<size_t>(text.part) >= item.Parts.size()) {
    // Without a way to read the text (or its part), the search cannot tell.
    return base::Err(kErrSearchIncomplete);
  }
  // A text that cannot be opened or read holds no term, as one that cannot be read when it is
  // indexed; the opener reports why.
  auto reader = open_(item.Parts[static_cast<size_t>(text.part)]);
  if (reader) {
    auto scanned_text = ScanText(*reader, text.bytes, scanned, /*check=*/!text.sketched);
    if (scanned_text) scan = std::move(*scanned_text);
  }
  ++scans_;
  for (size_t k = 0; k < scanned.size(); ++k) {
    known_[Key{item.Seq, text.part, scanned[k]}] = scan.finds[k];
  }
  if (ctx_.Done()) return ctx_.Err();
  return {};
}

base::Result<bool> TextTests::HoldAll(const HistoryItem& item, const std::vector<StoredText>& texts,
                                      std::span<const std::string> terms) {
  if (terms.empty()) return true;
  if (texts.empty()) return false;
  // The sketches first: a term that none of the texts may hold decides without a read.
  std::vector<std::vector<bool>> allowed;
  for (const StoredText& t : texts) {
    ZUVI_ASSIGN_OR_RETURN(std::vector<bool> a, SketchAllows(item.Seq, t, terms));
    allowed.push_back(std::move(a));
  }
  for (size_t k = 0; k < terms.size(); ++k) {
    bool any = false;
    for (size_t j = 0; j < texts.size(); ++j) any = any || allowed[j][k];
    if (!any) return false;
  }
  for (size_t k = 0; k < terms.size(); ++k) {
    bool held = false;
    for (size_t j = 0; j < texts.size() && !held; ++j) {
      if (!allowed[j][k]) continue;
      // Each text is read once for all the terms it may still hold.
      std::vector<std::string> open_terms;
      for (size_t m = k; m < terms.size(); ++m) {
        if (allowed[j][m]) open_terms.push_back(terms[m]);
      }
      ZUVI_RETURN_IF_ERROR(Scan(item, texts[j], open_terms));
      held = known_[Key{item.Seq, texts[j].part, terms[k]}].at > 0;
    }
    if (!held) return false;
  }
  return true;
}

base::Result<TextFind> TextTests::Find(const HistoryItem& item, const StoredText& text,
                                       const std::string& term) {
  const std::string one[] = {term};
  ZUVI_RETURN_IF_ERROR(Scan(item, text, one));
  return known_[Key{item.Seq, text.part, term}];
}

base::Result<TextReadAt> TextTests::Open(const HistoryItem& item, const StoredText& text) {
  if (!open_ || text.part < 0 || static_cast<size_t>(text.part) >= item.Parts.size()) {
    return base::Err(kErrSearchIncomplete);
  }
  return open_(item.Parts[static_cast<size_t>(text.part)]);
}

std::vector<int> DocOrder(size_t base_docs, const std::vector<StoredText>& texts) {
  std::vector<int> order;
  order.reserve(base_docs + texts.size());
  size_t next_doc = 0;
  size_t next_text = 0;
  while (next_doc < base_docs || next_text < texts.size()) {
    const bool text_now =
        next_text < texts.size() &&
        (next_doc >= base_docs || texts[next_text].doc <= static_cast<int>(order.size()));
    if (text_now) {
      order.push_back(-1 - static_cast<int>(next_text++));
    } else {
      order.push_back(static_cast<int>(next_doc++));
    }
  }
  return order;
}

}  // namespace zuvi::store::internal
