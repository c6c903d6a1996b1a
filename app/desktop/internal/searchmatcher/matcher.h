// Ranking of filter candidates (content types, tags, source devices, time ranges, file extensions,
// the favourites filter) against the word typed after a search operator, and the test whether a
// typed word names a candidate exactly. Pure functions apart from the process-wide pinyin cache;
// safe to call from any thread.
//
// Every function takes a candidate as four strings: its dimension ("type", "tag", "source",
// "time", "extension" or "favorite"), its value, its display label in the current language and a
// second label accepted as an alias (callers pass the candidate's stored, untranslated label);
// then the raw typed text.
#pragma once

#include <string_view>

#include "app/desktop/internal/searchmatcher/rank.h"

namespace zuvi::searchmatcher {

// Folded texts are compared byte by byte. The ranks:
//   10 nothing typed (every candidate matches)
//    0 the word equals the label, the value or the alias
//    1 the label starts with the word
//    2 the value or alias starts with it, an alias word equals it, or it spells the label's
//      pinyin exactly
//    3 an alias word starts with it
//    4 it is a pinyin prefix from the label's first syllable
//    5 the label, value or alias contains it
//    6 an alias word contains it (words of two bytes or more), or it is a pinyin prefix from a
//      later syllable
// The value is compared without a leading "builtin:" for tags and without one leading "." for
// extensions.
MatchRank MatchSearchCandidate(std::string_view dimension, std::string_view value,
                               std::string_view label, std::string_view alias,
                               std::string_view text);

// Whether text names the candidate exactly (its value, label or alias; for the favourites also
// "favorite", "favorites", "收藏" and "已收藏"), which turns a typed word into a condition.
// Alias words and pinyin never do.
bool IsExactCandidateCommit(std::string_view dimension, std::string_view value,
                            std::string_view label, std::string_view alias, std::string_view text);

}  // namespace zuvi::searchmatcher
