// Text items of 200 to 900 bytes of numbered words, each stored inline with its search document:
// the history the damage and recovery benchmarks build.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "internal/store/records.h"

namespace zuvi::bench {

// Item n's text: words and numbers up to 200 + n % 700 bytes.
inline std::string WordText(int n) {
  static constexpr std::string_view kWords[] = {"alpha", "bravo",   "charlie", "delta",
                                                "echo",  "foxtrot", "golf",    "hotel"};
  std::string out;
  const size_t len = 200 + static_cast<size_t>(n % 700);
  for (int k = 0; out.size() < len; ++k) {
    out += kWords[static_cast<size_t>((n * 7 + k) % 8)];
    out += ' ';
    out += std::to_string(n + k);
    out += ' ';
  }
  return out;
}

// The search documents the history derives from an item's inline parts.
inline void DeriveInlineSearchDocs(store::HistoryItem& item) {
  item.SearchDocs.clear();
  for (const store::HistoryPart& part : item.Parts) {
    const std::string text(part.Inline.begin(), part.Inline.end());
    item.SearchDocs.push_back(store::SearchDocument{text, text, "", ""});
  }
}

// Item n copied at now_ms + n, holding text inline, its search document ready.
inline store::HistoryItem WordTextItem(int n, int64_t now_ms, const std::string& text) {
  store::HistoryItem item;
  item.ID = "item-" + std::to_string(n);
  item.Kind = "text";
  item.OriginKind = "local_system";
  item.CreatedMs = item.UpdatedMs = now_ms + n;
  item.TotalBytes = static_cast<int64_t>(text.size());
  store::HistoryPart part;
  part.Kind = "rep";
  part.MIME = "text/plain";
  part.Size = static_cast<int64_t>(text.size());
  part.Inline.assign(text.begin(), text.end());
  item.Parts.push_back(std::move(part));
  DeriveInlineSearchDocs(item);
  item.SearchReady = true;
  return item;
}

}  // namespace zuvi::bench
