#include "app/desktop/internal/searchmatcher/pinyin_match.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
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

  // Turns the row of the following segment into the row of `segment`, computing only the cells
  // from `lo` to `hi` (the others cannot be reached or cannot match); returns the cell at 0.
  bool Step(const PinyinSegment& segment, Mode mode, size_t lo, size_t hi) {
    const size_t len = query_.size();
    std::fill(current_.begin(), current_.end(), 0);
    current_[len] = mode == Mode::kPrefix ? 1 : 0;
    for (size_t at = lo; at <= hi && at < len; ++at) current_[at] = Cell(segment, mode, at) ? 1 : 0;
    std::swap(next_, current_);
    return next_[0] != 0;
  }

 private:
  bool Cell(const PinyinSegment& segment, Mode mode, size_t at) const {
    const std::string_view rest = query_.substr(at);
    for (const std::string& reading : segment) {
      // Each way on needs the reading's initial next; taking only the initial is the cheapest.
      if (reading.empty() || reading[0] != rest[0]) continue;
      if (next_[at + 1] != 0) return true;
      if (mode == Mode::kPrefix && std::string_view(reading).starts_with(rest)) return true;
      if (rest.starts_with(reading) && next_[at + reading.size()] != 0) return true;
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

size_t Longest(const PinyinSegment& segment) {
  size_t longest = 0;
  for (const std::string& reading : segment) longest = std::max(longest, reading.size());
  return longest;
}

// Sweeps from the last segment down to `index` and returns the cell (index, 0). When
// `later_start` is given, it is set when the query also matches from some segment after index.
//
// Each segment consumes at least one byte and at most its longest reading, which bounds the cells
// worth computing in a row: no way from segment index reaches a byte beyond the longest readings
// before it, and an exact match must leave a byte for each segment still to come but no more
// than their longest readings can take.
bool Run(const PinyinSegmentList& segments, size_t index, std::string_view query, Mode mode,
         bool* later_start = nullptr) {
  const size_t n = segments.size();
  const size_t len = query.size();
  size_t total = 0;
  for (size_t i = index; i < n; ++i) total += Longest(segments[i]);

  Rows rows(len);
  Sweep sweep(query, rows.first(), rows.second());
  sweep.Start();
  bool result = query.empty();
  size_t from_here = 0;  // longest readings of the segments from i on
  for (size_t i = n; i-- > index;) {
    from_here += Longest(segments[i]);
    const size_t before = total - from_here;
    size_t lo = 0;
    size_t hi = std::min(len, before);
    if (mode == Mode::kExact) {
      const size_t left = n - i;
      lo = std::max(i - index, len > from_here ? len - from_here : 0);
      if (len < left) {
        lo = len + 1;  // nothing fits
      } else {
        hi = std::min(hi, len - left);
      }
    }
    result = sweep.Step(segments[i], mode, lo, hi);
    if (later_start != nullptr && i > index && result) *later_start = true;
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
