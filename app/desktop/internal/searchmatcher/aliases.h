// The fixed alias words of the built-in filter candidates, in the languages of the interface and
// in pinyin (full syllables and initials) and Japanese romanisation.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zuvi::searchmatcher {

struct CandidateAliasRow {
  std::string key;                 // the dimension, ":" and the candidate's unstripped value
  std::vector<std::string> words;  // in order
};

// The 29 rows, built once.
const std::vector<CandidateAliasRow>& SearchCandidateAliases();

// The folded words of the row of the candidate (empty words left out), in order; empty when the
// candidate has no row.
std::span<const std::string> FoldedCandidateAliases(std::string_view dimension,
                                                    std::string_view value);

}  // namespace zuvi::searchmatcher
