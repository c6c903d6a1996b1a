// How well a candidate matches a typed word: a small rank, lower is better.
#pragma once

namespace zuvi::searchmatcher {

// Ranks of real matches run from 0 (the word equals the label, value or alias) to 6; see
// MatchSearchCandidate for the scale.
inline constexpr int kRankEmptyQuery = 10;  // nothing typed: everything matches
inline constexpr int kRankNoMatch = 999;    // internal; a result never carries it with matches set

struct MatchRank {
  int rank = kRankNoMatch;
  bool matches = false;

  bool operator==(const MatchRank&) const = default;
};

}  // namespace zuvi::searchmatcher
