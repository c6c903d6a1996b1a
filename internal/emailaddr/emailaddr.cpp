#include "internal/emailaddr/emailaddr.h"

#include <re2/re2.h>

namespace zuvi::emailaddr {
namespace {

const RE2& LoosePattern() {
  static const RE2 re(R"([A-Za-z0-9._%+\-]+@[A-Za-z0-9.\-]+)");
  return re;
}

const RE2& StrictPattern() {
  static const RE2 re(
      R"(^[A-Za-z0-9_%+\-]+(?:\.[A-Za-z0-9_%+\-]+)*@(?:[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?\.)+[A-Za-z]{2,63}$)");
  return re;
}

constexpr size_t kMaxAddress = 254;
constexpr size_t kMaxLocal = 64;

}  // namespace

bool isCandidateRune(char32_t r) {
  return (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z') || (r >= '0' && r <= '9') || r == '.' ||
         r == '_' || r == '%' || r == '+' || r == '-' || r == '@';
}

std::string First(std::string_view text, bool whole) {
  if (!whole) {
    // Candidate characters are all ASCII, so dropping bytes from the end never splits a rune.
    size_t end = text.size();
    while (end > 0 && isCandidateRune(static_cast<unsigned char>(text[end - 1]))) --end;
    text = text.substr(0, end);
  }
  const RE2& loose = LoosePattern();
  size_t pos = 0;
  while (pos < text.size()) {
    re2::StringPiece match;
    if (!loose.Match(text, pos, text.size(), RE2::UNANCHORED, &match, 1)) return {};
    size_t start = static_cast<size_t>(match.data() - text.data());
    size_t end = start + match.size();
    bool at_before = start > 0 && text[start - 1] == '@';
    bool at_after = end < text.size() && text[end] == '@';
    if (!at_before && !at_after) {
      std::string_view candidate = text.substr(start, match.size());
      if (!candidate.empty() && candidate.back() == '.') candidate.remove_suffix(1);
      size_t at = candidate.find('@');
      if (candidate.size() <= kMaxAddress && at != std::string_view::npos && at <= kMaxLocal &&
          RE2::FullMatch(candidate, StrictPattern())) {
        return std::string(candidate);
      }
    }
    pos = end > pos ? end : pos + 1;
  }
  return {};
}

}  // namespace zuvi::emailaddr
