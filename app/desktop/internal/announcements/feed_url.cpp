#include "app/desktop/internal/announcements/feed_url.h"

#include <algorithm>
#include <cctype>

namespace zuvi::announcements {

namespace {

bool SchemeChar(char c, bool first) {
  if (std::isalpha(static_cast<unsigned char>(c))) return true;
  return !first &&
         (std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.');
}

bool Hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  return (std::tolower(static_cast<unsigned char>(c)) - 'a') + 10;
}

// Whether s[i] (a "%") starts two hexadecimal digits.
bool EscapeAt(std::string_view s, size_t i) {
  return i + 2 < s.size() && Hex(s[i + 1]) && Hex(s[i + 2]);
}

bool ValidEscapes(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && !EscapeAt(s, i)) return false;
  }
  return true;
}

base::Result<std::string> Unescape(std::string_view s, bool plus_is_space) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      if (!EscapeAt(s, i)) {
        return base::Err("invalid URL escape \"" + std::string(s.substr(i, 3)) + "\"");
      }
      out += static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2]));
      i += 2;
    } else if (s[i] == '+' && plus_is_space) {
      out += ' ';
    } else {
      out += s[i];
    }
  }
  return out;
}

// Form-value escaping: letters, digits and "-_.~" stay, space becomes "+".
std::string EscapeForm(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

bool ValidIPv6(std::string_view h) {
  if (h.empty()) return false;
  int groups = 0;
  bool gap = false;
  size_t i = 0;
  if (h.starts_with("::")) {
    gap = true;
    i = 2;
    if (i == h.size()) return true;
  }
  while (i < h.size()) {
    size_t end = h.find(':', i);
    std::string_view g =
        h.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
    if (g.find('.') != std::string_view::npos && end == std::string_view::npos) {
      groups += 2;  // an IPv4 tail
    } else {
      if (g.empty() || g.size() > 4 || !std::all_of(g.begin(), g.end(), Hex)) return false;
      ++groups;
    }
    if (end == std::string_view::npos) break;
    if (end + 1 < h.size() && h[end + 1] == ':') {
      if (gap) return false;
      gap = true;
      i = end + 2;
      if (i == h.size()) break;
    } else {
      i = end + 1;
      if (i == h.size()) return false;
    }
  }
  return gap ? groups < 8 : groups == 8;
}

// Removes "." and ".." segments of an absolute path.
std::string RemoveDots(std::string_view path) {
  std::vector<std::string_view> out;
  size_t i = 0;
  const bool trailing = path.ends_with("/.") || path.ends_with("/..");
  while (i < path.size()) {
    size_t end = path.find('/', i + 1);
    std::string_view seg =
        path.substr(i + 1, end == std::string_view::npos ? std::string_view::npos : end - i - 1);
    if (seg == ".") {
    } else if (seg == "..") {
      if (!out.empty()) out.pop_back();
    } else {
      out.push_back(seg);
    }
    if (end == std::string_view::npos) break;
    i = end;
  }
  std::string r;
  for (std::string_view s : out) {
    r += '/';
    r += s;
  }
  if (trailing || r.empty()) r += '/';
  return r;
}

}  // namespace

std::string FeedURL::String() const {
  std::string s = scheme + "://";
  s += bracketed ? "[" + host + "]" : host;
  if (!port.empty()) s += ":" + port;
  s += path;
  if (query) s += "?" + *query;
  if (fragment) s += "#" + *fragment;
  return s;
}

base::Result<FeedURL> ParseFeedURL(std::string_view text) {
  for (unsigned char c : text) {
    if (c <= ' ' || c == 0x7f) return base::Err("invalid control character or space in URL");
  }
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return base::Err("missing protocol scheme");
  for (size_t i = 0; i < colon; ++i) {
    if (!SchemeChar(text[i], i == 0))
      return base::Err("first path segment in URL cannot contain colon");
  }
  FeedURL u;
  u.scheme.assign(text.substr(0, colon));
  std::transform(u.scheme.begin(), u.scheme.end(), u.scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  std::string_view rest = text.substr(colon + 1);
  if (!rest.starts_with("//")) return base::Err("URL has no authority");
  rest.remove_prefix(2);
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
    if (!ValidEscapes(rest.substr(hash + 1))) return base::Err("invalid URL escape in fragment");
    u.fragment.emplace(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (size_t q = rest.find('?'); q != std::string_view::npos) {
    u.query.emplace(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  const size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  if (slash != std::string_view::npos) u.path.assign(rest.substr(slash));
  if (!ValidEscapes(u.path)) return base::Err("invalid URL escape in path");
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
    u.has_userinfo = true;
    authority.remove_prefix(at + 1);
  }
  std::string_view port;
  if (authority.starts_with("[")) {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return base::Err("missing ']' in host");
    std::string_view inside = authority.substr(1, close - 1);
    if (size_t zone = inside.find('%'); zone != std::string_view::npos)
      inside = inside.substr(0, zone);
    if (!ValidIPv6(inside)) return base::Err("invalid IPv6 host");
    u.bracketed = true;
    u.host.assign(authority.substr(1, close - 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty() && !after.starts_with(":")) return base::Err("invalid port after host");
    port = after.empty() ? after : after.substr(1);
  } else {
    const size_t pc = authority.rfind(':');
    u.host.assign(authority.substr(0, pc));
    if (pc != std::string_view::npos) port = authority.substr(pc + 1);
    for (char c : u.host) {
      if (c == '[' || c == ']' || c == '<' || c == '>' || c == '"' || c == '\\' || c == '^' ||
          c == '`' || c == '{' || c == '|' || c == '}') {
        return base::Err("invalid character in host name");
      }
    }
    if (u.host.find('%') != std::string::npos) {
      base::Result<std::string> h = Unescape(u.host, false);
      if (!h) return base::Err(h.error());
    }
  }
  if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return base::Err("invalid port \":" + std::string(port) + "\" after host");
  }
  u.port.assign(port);
  return u;
}

base::Result<QueryPairs> ParseQuery(std::string_view query) {
  QueryPairs out;
  while (!query.empty()) {
    const size_t amp = query.find('&');
    std::string_view part = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (part.empty()) continue;
    if (part.find(';') != std::string_view::npos)
      return base::Err("invalid semicolon separator in query");
    const size_t eq = part.find('=');
    base::Result<std::string> k = Unescape(part.substr(0, eq), true);
    if (!k) return base::Err(k.error());
    base::Result<std::string> v =
        Unescape(eq == std::string_view::npos ? std::string_view() : part.substr(eq + 1), true);
    if (!v) return base::Err(v.error());
    out.emplace_back(std::move(*k), std::move(*v));
  }
  return out;
}

void SetQuery(QueryPairs& pairs, std::string_view name, std::string_view value) {
  std::erase_if(pairs, [&](const auto& p) { return p.first == name; });
  pairs.emplace_back(name, value);
}

std::string EncodeQuery(QueryPairs pairs) {
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out;
  for (const auto& [k, v] : pairs) {
    if (!out.empty()) out += '&';
    out += EscapeForm(k) + "=" + EscapeForm(v);
  }
  return out;
}

base::Result<FeedURL> ResolveReference(const FeedURL& base, std::string_view ref) {
  // An absolute reference ("scheme:") stands alone.
  const size_t colon = ref.find(':');
  const size_t first_delim = ref.find_first_of("/?#");
  if (colon != std::string_view::npos && colon > 0 &&
      (first_delim == std::string_view::npos || colon < first_delim)) {
    return ParseFeedURL(ref);
  }
  if (ref.starts_with("//")) return ParseFeedURL(base.scheme + ":" + std::string(ref));
  for (unsigned char c : ref) {
    if (c <= ' ' || c == 0x7f) return base::Err("invalid control character or space in URL");
  }
  FeedURL u = base;
  u.fragment.reset();
  std::string_view r = ref;
  std::optional<std::string> fragment;
  if (size_t hash = r.find('#'); hash != std::string_view::npos) {
    fragment.emplace(r.substr(hash + 1));
    r = r.substr(0, hash);
  }
  std::optional<std::string> query;
  if (size_t q = r.find('?'); q != std::string_view::npos) {
    query.emplace(r.substr(q + 1));
    r = r.substr(0, q);
  }
  if (r.empty()) {
    if (query) u.query = query;
  } else {
    std::string path;
    if (r.starts_with("/")) {
      path.assign(r);
    } else {
      const size_t last = base.path.rfind('/');
      path = (last == std::string::npos ? std::string("/") : base.path.substr(0, last + 1)) +
             std::string(r);
    }
    u.path = RemoveDots(path);
    u.query = query;
  }
  u.fragment = fragment;
  return ParseFeedURL(u.String());
}

}  // namespace zuvi::announcements
