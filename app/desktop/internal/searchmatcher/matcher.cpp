#include "app/desktop/internal/searchmatcher/matcher.h"

#include <algorithm>
#include <string>

#include "app/desktop/internal/searchmatcher/aliases.h"
#include "app/desktop/internal/searchmatcher/fold.h"
#include "app/desktop/internal/searchmatcher/pinyin_match.h"
#include "app/desktop/internal/searchmatcher/pinyin_segments.h"

namespace zuvi::searchmatcher {
namespace {

std::string_view ComparableValue(std::string_view dimension, std::string_view value) {
  if (dimension == "tag" && value.starts_with("builtin:")) {
    value.remove_prefix(std::string_view("builtin:").size());
  } else if (dimension == "extension" && value.starts_with('.')) {
    value.remove_prefix(1);
  }
  return value;
}

bool Contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

void Lower(int& rank, int to) { rank = std::min(rank, to); }

void LowerByPinyin(int& rank, std::string_view label, std::string_view query) {
  const MatchRank pinyin = MatchPinyinSegments(*PinyinSegments(label), query);
  if (pinyin.matches) Lower(rank, pinyin.rank);
}

}  // namespace

MatchRank MatchSearchCandidate(std::string_view dimension, std::string_view value,
                               std::string_view label, std::string_view alias,
                               std::string_view text) {
  const std::string q = FoldSearchText(text);
  if (q.empty()) return {kRankEmptyQuery, true};
  const std::string l = FoldSearchText(label);
  // Callers often pass the same text as label and alias.
  const std::string a = alias == label ? l : FoldSearchText(alias);
  const std::string v = FoldSearchText(ComparableValue(dimension, value));

  int rank = (q == l || q == v || (!a.empty() && q == a)) ? 0 : kRankNoMatch;
  if (!l.empty() && l.starts_with(q)) Lower(rank, 1);
  if (!v.empty() && v.starts_with(q)) Lower(rank, 2);
  if (!a.empty() && a.starts_with(q)) Lower(rank, 2);

  for (const std::string& word : FoldedCandidateAliases(dimension, value)) {
    if (word == q) {
      Lower(rank, 2);
    } else if (word.starts_with(q)) {
      Lower(rank, 3);
    } else if (q.size() >= 2 && Contains(word, q)) {
      Lower(rank, 6);
    }
  }

  if (IsPinyinQuery(q)) {
    LowerByPinyin(rank, label, q);
    if (!alias.empty() && alias != label) LowerByPinyin(rank, alias, q);
  }

  for (const std::string* s : {&l, &v, &a}) {
    if (rank >= 6 && !s->empty() && Contains(*s, q)) rank = 5;
  }
  if (rank == kRankNoMatch) return {};
  return {rank, true};
}

bool IsExactCandidateCommit(std::string_view dimension, std::string_view value,
                            std::string_view label, std::string_view alias, std::string_view text) {
  const std::string q = FoldSearchText(text);
  if (q.empty()) return false;
  if (FoldSearchText(ComparableValue(dimension, value)) == q) return true;
  if (FoldSearchText(label) == q) return true;
  if (!alias.empty() && FoldSearchText(alias) == q) return true;
  if (dimension == "favorite") {
    for (std::string_view word : {"favorite", "favorites", "收藏", "已收藏"}) {
      if (FoldSearchText(word) == q) return true;
    }
  }
  return false;
}

}  // namespace zuvi::searchmatcher
