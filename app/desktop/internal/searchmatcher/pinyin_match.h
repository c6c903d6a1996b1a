// Typed Latin letters against a label's pinyin segments: whole syllables, initials, or a mix, as
// in "wenjian", "wj" or "wjian" for 文件.
#pragma once

#include <cstddef>
#include <string_view>

#include "app/desktop/internal/searchmatcher/pinyin_segments.h"
#include "app/desktop/internal/searchmatcher/rank.h"

namespace zuvi::searchmatcher {

// Longer queries are never matched by pinyin.
inline constexpr size_t kMaxPinyinQueryBytes = 48;

// True when every byte of query is a lower-case ASCII letter or a digit (the only queries pinyin
// matching considers).
bool IsPinyinQuery(std::string_view query);

// The rank of a folded query against segments: 2 when it spells them exactly from the first, 4
// when it is a prefix from the first, 6 when a prefix from a later one. No match without
// segments, for an empty query, for one longer than kMaxPinyinQueryBytes and for one with a byte
// other than a-z and 0-9.
MatchRank MatchPinyinSegments(const PinyinSegmentList& segments, std::string_view query);

// Whether query consumes segments index to the last exactly, each one by a whole reading or by
// its initial letter.
bool MatchPinyinExact(const PinyinSegmentList& segments, size_t index, std::string_view query);

// Whether query is spelled from segment index on the same way, but may end inside a reading and
// need not reach the last segment.
bool MatchPinyinPrefix(const PinyinSegmentList& segments, size_t index, std::string_view query);

}  // namespace zuvi::searchmatcher
