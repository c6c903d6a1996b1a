// A label's pinyin segments: for each position, the alternative readings that typed Latin letters
// may match. A segment holds the readings of one Han character or one run of ASCII letters and
// digits; each reading is a non-empty string of lower-case ASCII letters and digits.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zuvi::searchmatcher {

using PinyinSegment = std::vector<std::string>;
using PinyinSegmentList = std::vector<PinyinSegment>;

// Segmentation stops before a character once this many segments exist; since one Han character
// can close a pending ASCII run and add its own segment, a list can hold one more.
inline constexpr size_t kPinyinSegmentStop = 32;

// True when text holds a character of the Han script.
bool ContainsHan(std::string_view text);

// The segments of label (taken as given, not folded); empty when it has no Han character. Lists
// are cached process-wide per label, so repeated calls for the same label are cheap; the cache is
// safe to use from several threads.
std::shared_ptr<const PinyinSegmentList> PinyinSegments(std::string_view label);

// Segments and caches every label of labels that PinyinSegments has not cached yet, as it would;
// for a thread that has just read a catalogue of candidates, so that the first keystroke ranking
// them finds their segments ready. Returns how many labels it segmented.
size_t PreparePinyinSegments(std::span<const std::string> labels);

// Whether the segments of label are cached (a label without a Han character needs none).
bool PinyinSegmentsReady(std::string_view label);

}  // namespace zuvi::searchmatcher
