#include "app/desktop/internal/searchmatcher/pinyin_match.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace zuvi::searchmatcher {
namespace {

// Both tests are tabulated instead of recursing: the rest of the query at byte offset `at`, tried
// from segment i, depends only on (i, at), and the segments are swept from the last to the first,
// keeping one row (over `at`) for segment i + 1 and one for i. Taking a one-letter reading whole
// and taking its initial lead to the same cell, which plain recursion explores twice: for 33
// one-letter segments that is 2^33 calls, here 34 rows of at most 49 cells.
enum class Mode { kExact, kPrefix };

class Sweep {
 public:
  Sweep(std::string_view query, std::span<uint8_t> next, std::span<uint8_t> current)
      : query_(query), next_(next), current_(current) {}

  // Row of the past-the-end segment: only the empty rest matches, in either mode.
  void Start() {
    std::fill(next_.begin(), next_.end(), 0);
    next_[query_.size()] = 1;
  }

  // Turns the row of the following segment into the row of `segment`; returns whether the whole
  // query matches from it.
  bool Step(const PinyinSegment& segment, Mode mode) {
    const size_t len = query_.size();
    current_[len] = mode == Mode::kPrefix ? 1 : 0;
    for (size_t at = 0; at < len; ++at) current_[at] = Cell(segment, mode, at) ? 1 : 0;
    std::swap(next_, current_);
    return next_[0] != 0;
  }

 private:
  bool Cell(const PinyinSegment& segment, Mode mode, size_t at) const {
    const std::string_view rest = query_.substr(at);
    for (const std::string& reading : segment) {
      if (reading.empty()) continue;
      if (mode == Mode::kPrefix && std::string_view(reading).starts_with(rest)) return true;
      if (rest.starts_with(reading) && next_[at + reading.size()] != 0) return true;
      if (rest[0] == reading[0] && next_[at + 1] != 0) return true;
    }
    return false;
  }

  std::string_view query_;
  std::span<uint8_t> next_;
  std::span<uint8_t> current_;
};

// Row storage: on the stack for the queries the matcher takes, on the heap beyond.
class Rows {
 public:
  explicit Rows(size_t query_size) : size_(query_size + 1) {
    if (size_ > kInline) heap_.resize(2 * size_);
  }
  std::span<uint8_t> first() { return Data().first(size_); }
  std::span<uint8_t> second() { return Data().subspan(size_, size_); }

 private:
  static constexpr size_t kInline = kMaxPinyinQueryBytes + 1;
  std::span<uint8_t> Data() { return heap_.empty() ? std::span<uint8_t>(inline_) : heap_; }

  size_t size_;
  std::array<uint8_t, 2 * kInline> inline_{};
  std::vector<uint8_t> heap_;
};

// Sweeps from the last segment down to `index` and returns the cell (index, 0). When
// `later_start` is given, it is set when the query also matches from some segment after index.
bool Run(const PinyinSegmentList& segments, size_t index, std::string_view query, Mode mode,
         bool* later_start = nullptr) {
  Rows rows(query.size());
  Sweep sweep(query, rows.first(), rows.second());
  sweep.Start();
  bool result = query.empty();
  for (size_t i = segments.size(); i > index; --i) {
    result = sweep.Step(segments[i - 1], mode);
    if (later_start != nullptr && i - 1 > index && result) *later_start = true;
  }
  return result;
}

}  // namespace

bool IsPinyinQuery(std::string_view query) {
  return std::all_of(query.begin(), query.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
}

bool MatchPinyinExact(const PinyinSegmentList& segments, size_t index, std::string_view query) {
  if (index > segments.size()) return false;
  return Run(segments, index, query, Mode::kExact);
}

bool MatchPinyinPrefix(const PinyinSegmentList& segments, size_t index, std::string_view query) {
  if (query.empty()) return true;
  if (index >= segments.size()) return false;
  return Run(segments, index, query, Mode::kPrefix);
}

MatchRank MatchPinyinSegments(const PinyinSegmentList& segments, std::string_view query) {
  if (segments.empty() || query.empty() || query.size() > kMaxPinyinQueryBytes ||
      !IsPinyinQuery(query)) {
    return {};
  }
  if (Run(segments, 0, query, Mode::kExact)) return {2, true};
  bool later = false;
  if (Run(segments, 0, query, Mode::kPrefix, &later)) return {4, true};
  if (later) return {6, true};
  return {};
}

}  // namespace zuvi::searchmatcher
