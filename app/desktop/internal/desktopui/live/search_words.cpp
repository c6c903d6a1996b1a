#include "app/desktop/internal/desktopui/live/search_words.h"

#include <cstdint>

#include "base/text.h"

namespace zuvi::desktopui {
namespace {

struct Rune {
  char32_t r;
  size_t offset, size;
};

std::vector<Rune> RunesOf(std::string_view text) {
  std::vector<Rune> out;
  for (auto [r, offset, size] : base::Runes(text)) out.push_back({r, offset, size});
  return out;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// n hexadecimal digits of s at i; -1 when any is missing.
int64_t Hex(std::string_view s, size_t i, size_t n) {
  if (i + n > s.size()) return -1;
  int64_t v = 0;
  for (size_t k = 0; k < n; ++k) {
    int d = HexValue(s[i + k]);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

// The content of a double-quoted literal with C-style escapes; nothing when text is not one, or
// when it would decode to something other than UTF-8 text (an escape past U+10FFFF, a surrogate,
// or bytes that do not form characters).
std::optional<std::string> DoubleQuoted(std::string_view text) {
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') return std::nullopt;
  std::string_view in = text.substr(1, text.size() - 2);
  std::string out;
  for (size_t i = 0; i < in.size();) {
    char c = in[i];
    if (c == '"' || c == '\n' || c == '\r') return std::nullopt;
    if (c != '\\') {
      out += c;
      ++i;
      continue;
    }
    if (i + 1 >= in.size()) return std::nullopt;  // the escape would take the closing quote
    char e = in[i + 1];
    i += 2;
    switch (e) {
      case 'a':
        out += '\a';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'v':
        out += '\v';
        break;
      case '\\':
        out += '\\';
        break;
      case '"':
        out += '"';
        break;
      case 'x': {
        int64_t v = Hex(in, i, 2);
        if (v < 0) return std::nullopt;
        out += static_cast<char>(v);
        i += 2;
        break;
      }
      case 'u':
      case 'U': {
        size_t n = e == 'u' ? 4 : 8;
        int64_t v = Hex(in, i, n);
        if (v < 0 || !base::ValidRune(static_cast<char32_t>(v)) || v > base::kMaxRune) {
          return std::nullopt;
        }
        base::AppendRune(out, static_cast<char32_t>(v));
        i += n;
        break;
      }
      default: {
        if (e < '0' || e > '7' || i + 2 > in.size()) return std::nullopt;
        int v = e - '0';
        for (size_t k = 0; k < 2; ++k) {
          char d = in[i + k];
          if (d < '0' || d > '7') return std::nullopt;
          v = v * 8 + (d - '0');
        }
        if (v > 0377) return std::nullopt;
        out += static_cast<char>(v);
        i += 2;
      }
    }
  }
  if (!base::ValidUTF8(out)) return std::nullopt;
  return out;
}

std::string ResolveBackslashes(std::string_view text) {
  std::string out;
  std::vector<Rune> runes = RunesOf(text);
  for (size_t i = 0; i < runes.size(); ++i) {
    if (runes[i].r == '\\' && i + 1 < runes.size()) ++i;
    out.append(text.substr(runes[i].offset, runes[i].size));
  }
  return out;
}

}  // namespace

std::string_view SearchFieldLabel(std::string_view dimension) {
  if (dimension == "favorite") return kFavoriteFieldLabel;
  for (const SearchDimension& d : kSearchDimensions) {
    if (d.name == dimension) return d.label;
  }
  return {};
}

std::vector<SearchWord> SearchWords(std::string_view text) {
  std::vector<Rune> runes = RunesOf(text);
  std::vector<SearchWord> out;
  size_t i = 0;
  while (i < runes.size()) {
    while (i < runes.size() && base::IsSpace(runes[i].r)) ++i;
    if (i >= runes.size()) break;
    size_t start = i;
    char32_t quote = 0;
    bool committed = false;
    while (i < runes.size()) {
      char32_t r = runes[i].r;
      if (r == '\\' && i + 1 < runes.size()) {
        i += 2;
      } else if (quote != 0) {
        if (r == quote) quote = 0;
        ++i;
      } else if (r == '"' || r == '\'') {
        quote = r;
        ++i;
      } else if (base::IsSpace(r)) {
        committed = true;
        break;
      } else {
        ++i;
      }
    }
    size_t from = runes[start].offset;
    size_t to = i < runes.size() ? runes[i].offset : text.size();
    SearchWord w;
    w.start = static_cast<int>(start);
    w.end = static_cast<int>(i);
    w.raw = std::string(text.substr(from, to - from));
    w.committed = committed;
    char first = w.raw.front();
    if (first != '"' && first != '\'' && first != '\\') {
      std::string lower = base::AsciiLower(w.raw);
      for (const SearchDimension& d : kSearchDimensions) {
        if (!lower.starts_with(d.prefix)) continue;
        w.dimension = std::string(d.name);
        w.partial = LiteralSearchWord(std::string_view(w.raw).substr(d.prefix.size()));
        break;
      }
      // A path such as /usr/bin is text, not a type.
      if (w.dimension == "type" && w.partial.find_first_of("/\\") != std::string::npos) {
        w.dimension.clear();
        w.partial.clear();
      }
    }
    out.push_back(std::move(w));
  }
  return out;
}

std::string LiteralSearchWord(std::string_view raw) {
  if (!raw.empty() && raw.front() == '"') {
    if (std::optional<std::string> decoded = DoubleQuoted(raw)) return *decoded;
  }
  if (raw.size() >= 2 && raw.front() == '\'' && raw.back() == '\'') {
    raw = raw.substr(1, raw.size() - 2);
  }
  return ResolveBackslashes(raw);
}

std::optional<SearchWord> ActiveSearchWord(std::string_view text, int start, int end) {
  for (SearchWord& w : SearchWords(text)) {
    if (!w.dimension.empty() && w.start <= start && end <= w.end) return std::move(w);
  }
  return std::nullopt;
}

std::string SliceRunes(std::string_view text, int from, int to) {
  std::string out;
  int i = 0;
  for (auto [r, offset, size] : base::Runes(text)) {
    if (i >= from && i < to) out.append(text.substr(offset, size));
    ++i;
  }
  return out;
}

int RuneLength(std::string_view text) { return static_cast<int>(base::RuneCount(text)); }

}  // namespace zuvi::desktopui
