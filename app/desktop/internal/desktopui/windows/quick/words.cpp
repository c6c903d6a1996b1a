#include "app/desktop/internal/desktopui/windows/quick/words.h"

#include <array>
#include <utility>

#include "base/text.h"

namespace zuvi::desktopui::quickpanel {
namespace {

struct Prefix {
  std::string_view text;
  std::string_view dimension;
};
constexpr std::array<Prefix, 5> kPrefixes{
    {{"/", "type"}, {"#", "tag"}, {"@", "source"}, {"on:", "time"}, {"ext:", "extension"}}};

bool IsQuote(char32_t r) { return r == U'"' || r == U'\''; }

// The word's text with its quotes removed and its escapes resolved.
std::string Unquote(std::string_view raw) {
  std::string out;
  char32_t quote = 0;
  bool escaped = false;
  for (auto [r, offset, size] : base::Runes(raw)) {
    (void)offset;
    (void)size;
    if (escaped) {
      base::AppendRune(out, r);
      escaped = false;
    } else if (r == U'\\') {
      escaped = true;
    } else if (quote != 0 && r == quote) {
      quote = 0;
    } else if (quote == 0 && IsQuote(r)) {
      quote = r;
    } else {
      base::AppendRune(out, r);
    }
  }
  return out;
}

void Classify(PanelWord& w) {
  if (w.raw.empty()) return;
  char first = w.raw.front();
  if (first == '"' || first == '\'' || first == '\\') return;
  std::string lower = base::AsciiLower(w.raw);
  for (const Prefix& p : kPrefixes) {
    if (!lower.starts_with(p.text)) continue;
    std::string_view rest = std::string_view(w.raw).substr(p.text.size());
    // A path is not a type filter.
    if (p.dimension == "type" && rest.find_first_of("/\\") != std::string_view::npos) return;
    w.dimension = p.dimension;
    w.partial = Unquote(rest);
    return;
  }
}

}  // namespace

std::vector<PanelWord> PanelWords(std::string_view text) {
  std::vector<PanelWord> words;
  PanelWord cur;
  bool in_word = false;
  char32_t quote = 0;
  bool escaped = false;
  int at = 0;
  size_t word_begin = 0;
  auto finish = [&](size_t byte_end, int end, bool committed) {
    cur.end = end;
    cur.raw = std::string(text.substr(word_begin, byte_end - word_begin));
    cur.committed = committed;
    Classify(cur);
    words.push_back(std::move(cur));
    cur = PanelWord{};
    in_word = false;
  };
  for (auto [r, offset, size] : base::Runes(text)) {
    (void)size;
    bool space = base::IsSpace(r) && quote == 0 && !escaped;
    if (space) {
      if (in_word) finish(offset, at, true);
    } else {
      if (!in_word) {
        in_word = true;
        cur.start = at;
        word_begin = offset;
      }
      if (escaped) {
        escaped = false;
      } else if (r == U'\\') {
        escaped = true;
      } else if (quote != 0 && r == quote) {
        quote = 0;
      } else if (quote == 0 && IsQuote(r)) {
        quote = r;
      }
    }
    ++at;
  }
  if (in_word) finish(text.size(), at, false);
  return words;
}

int RuneLength(std::string_view s) { return static_cast<int>(base::RuneCount(s)); }

size_t RuneOffset(std::string_view s, int at) {
  if (at <= 0) return 0;
  int i = 0;
  for (auto [r, offset, size] : base::Runes(s)) {
    (void)r;
    (void)size;
    if (i == at) return offset;
    ++i;
  }
  return s.size();
}

std::string CutRunes(std::string_view s, int start, int end) {
  size_t a = RuneOffset(s, start);
  size_t b = RuneOffset(s, end);
  if (b < a) b = a;
  std::string out(s.substr(0, a));
  out += s.substr(b);
  return out;
}

std::string Trimmed(std::string_view s) { return std::string(base::TrimSpace(s)); }

}  // namespace zuvi::desktopui::quickpanel
