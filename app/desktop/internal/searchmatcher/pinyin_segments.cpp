#include "app/desktop/internal/searchmatcher/pinyin_segments.h"

#include <unicode/uscript.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <utility>

#include "app/desktop/internal/searchmatcher/pinyin_table.h"
#include "base/text.h"

namespace zuvi::searchmatcher {
namespace {

bool IsHan(char32_t c) {
  UErrorCode status = U_ZERO_ERROR;
  return uscript_getScript(static_cast<UChar32>(c), &status) == USCRIPT_HAN && U_SUCCESS(status);
}

bool IsAsciiAlnum(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

PinyinSegment SplitReadings(std::string_view readings) {
  PinyinSegment out;
  while (!readings.empty()) {
    const size_t space = std::min(readings.find(' '), readings.size());
    const std::string_view reading = readings.substr(0, space);
    if (!reading.empty() && std::find(out.begin(), out.end(), reading) == out.end()) {
      out.emplace_back(reading);
    }
    readings.remove_prefix(std::min(space + 1, readings.size()));
  }
  return out;
}

PinyinSegmentList Segment(std::string_view label) {
  PinyinSegmentList out;
  std::string run;
  auto close_run = [&] {
    if (run.empty()) return;
    out.push_back(PinyinSegment{std::move(run)});
    run.clear();
  };
  for (auto [rune, offset, size] : base::Runes(label)) {
    if (out.size() >= kPinyinSegmentStop) break;
    if (IsAsciiAlnum(rune)) {
      run.push_back(base::AsciiLower(static_cast<char>(rune)));
    } else if (IsHan(rune)) {
      close_run();
      if (PinyinSegment readings = SplitReadings(HanReadings(rune)); !readings.empty()) {
        out.push_back(std::move(readings));
      }
    } else {
      close_run();
    }
  }
  close_run();
  return out;
}

struct StringHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// Labels to their segments. Entries are added or replaced, never removed: the labels are those of
// the filter candidates, a set that grows slowly over a session.
class SegmentCache {
 public:
  std::shared_ptr<const PinyinSegmentList> Find(std::string_view label) const {
    std::shared_lock lock(mu_);
    auto it = map_.find(label);
    return it == map_.end() ? nullptr : it->second;
  }

  void Store(std::string_view label, std::shared_ptr<const PinyinSegmentList> segments) {
    std::unique_lock lock(mu_);
    map_.insert_or_assign(std::string(label), std::move(segments));
  }

  // Stores all of them under one hold of the lock.
  void StoreAll(
      std::vector<std::pair<std::string_view, std::shared_ptr<const PinyinSegmentList>>>& entries) {
    std::unique_lock lock(mu_);
    for (auto& [label, segments] : entries) {
      map_.insert_or_assign(std::string(label), std::move(segments));
    }
  }

 private:
  mutable std::shared_mutex mu_;
  std::unordered_map<std::string, std::shared_ptr<const PinyinSegmentList>, StringHash,
                     std::equal_to<>>
      map_;
};

SegmentCache& Cache() {
  static SegmentCache cache;
  return cache;
}

}  // namespace

bool ContainsHan(std::string_view text) {
  if (std::all_of(text.begin(), text.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return false;
  }
  for (auto [rune, offset, size] : base::Runes(text)) {
    if (rune >= 0x80 && IsHan(rune)) return true;
  }
  return false;
}

std::shared_ptr<const PinyinSegmentList> PinyinSegments(std::string_view label) {
  static const std::shared_ptr<const PinyinSegmentList> kNone =
      std::make_shared<const PinyinSegmentList>();
  if (!ContainsHan(label)) return kNone;
  if (auto cached = Cache().Find(label)) return cached;
  auto segments = std::make_shared<const PinyinSegmentList>(Segment(label));
  Cache().Store(label, segments);
  return segments;
}

size_t PreparePinyinSegments(std::span<const std::string> labels) {
  std::vector<std::pair<std::string_view, std::shared_ptr<const PinyinSegmentList>>> fresh;
  for (const std::string& label : labels) {
    if (!ContainsHan(label) || Cache().Find(label)) continue;
    fresh.emplace_back(label, std::make_shared<const PinyinSegmentList>(Segment(label)));
  }
  const size_t n = fresh.size();
  if (n > 0) Cache().StoreAll(fresh);
  return n;
}

bool PinyinSegmentsReady(std::string_view label) {
  return !ContainsHan(label) || Cache().Find(label) != nullptr;
}

}  // namespace zuvi::searchmatcher
