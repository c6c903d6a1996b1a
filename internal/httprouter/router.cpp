#include "internal/httprouter/router.h"

#include <algorithm>

#include "base/encoding.h"
#include "base/json.h"

namespace zuvi::httpd {
namespace {

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool IsParam(std::string_view seg) {
  return seg.size() >= 2 && seg.front() == '{' && seg.back() == '}';
}

std::vector<std::string> SplitPattern(std::string_view pattern) {
  std::vector<std::string> out;
  if (!pattern.empty() && pattern.front() == '/') pattern.remove_prefix(1);
  while (true) {
    size_t slash = pattern.find('/');
    out.emplace_back(pattern.substr(0, slash));
    if (slash == std::string_view::npos) break;
    pattern.remove_prefix(slash + 1);
  }
  return out;
}

bool Matches(const Route& r, const std::vector<std::string>& segments) {
  if (r.pattern.size() != segments.size()) return false;
  for (size_t i = 0; i < segments.size(); ++i) {
    if (IsParam(r.pattern[i])) {
      if (segments[i].empty()) return false;
    } else if (r.pattern[i] != segments[i]) {
      return false;
    }
  }
  return true;
}

// True when a is more specific than b: a literal at the first position where one of the two has
// a parameter and the other a literal.
bool MoreSpecific(const Route& a, const Route& b) {
  for (size_t i = 0; i < a.pattern.size() && i < b.pattern.size(); ++i) {
    bool pa = IsParam(a.pattern[i]), pb = IsParam(b.pattern[i]);
    if (pa != pb) return !pa;
  }
  return false;
}

}  // namespace

std::string Request::Query(std::string_view key) const {
  for (const auto& [k, v] : query) {
    if (k == key) return v;
  }
  return "";
}

std::vector<std::string> Request::QueryAll(std::string_view key) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : query) {
    if (k == key) out.push_back(v);
  }
  return out;
}

bool Request::HasQuery(std::string_view key) const {
  return std::any_of(query.begin(), query.end(), [&](const auto& kv) { return kv.first == key; });
}

std::string Request::HeaderValue(std::string_view name) const {
  for (const Header& h : headers) {
    if (EqualFold(h.name, name)) return h.value;
  }
  return "";
}

const std::string& Params::Get(std::string_view name) const {
  static const std::string kEmpty;
  for (const auto& [k, v] : values_) {
    if (k == name) return v;
  }
  return kEmpty;
}

void Router::Handle(std::string method, std::string_view pattern, Handler handler, Body body) {
  routes_.push_back(
      Route{std::move(method), SplitPattern(pattern), std::move(handler), nullptr, body});
}

void Router::HandleStream(std::string method, std::string_view pattern, StreamHandler handler,
                          Body body) {
  routes_.push_back(
      Route{std::move(method), SplitPattern(pattern), nullptr, std::move(handler), body});
}

Match Router::Find(std::string_view method, const std::vector<std::string>& segments) const {
  Match m;
  bool path_matched = false;
  for (const Route& r : routes_) {
    if (!Matches(r, segments)) continue;
    path_matched = true;
    if (r.method != method) continue;
    if (m.route == nullptr || MoreSpecific(r, *m.route)) m.route = &r;
  }
  if (m.route == nullptr) {
    m.status = path_matched ? 405 : 404;
    return m;
  }
  for (size_t i = 0; i < segments.size(); ++i) {
    const std::string& p = m.route->pattern[i];
    if (IsParam(p)) m.params.Add(p.substr(1, p.size() - 2), segments[i]);
  }
  m.status = 200;
  return m;
}

base::Result<std::string> PercentDecode(std::string_view s, bool plus_is_space) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      if (i + 2 >= s.size()) return base::Err("invalid percent escape");
      int hi = base::HexDigitValue(s[i + 1]), lo = base::HexDigitValue(s[i + 2]);
      if (hi < 0 || lo < 0) return base::Err("invalid percent escape");
      char d = static_cast<char>(hi * 16 + lo);
      if (d == '\0') return base::Err("encoded NUL in request target");
      out.push_back(d);
      i += 2;
    } else if (c == '+' && plus_is_space) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

base::Status ParseTarget(std::string_view target, Request& req) {
  if (target.empty() || target.front() != '/') return base::Err("request target is not a path");
  std::string_view path = target, query;
  if (size_t q = target.find('?'); q != std::string_view::npos) {
    path = target.substr(0, q);
    query = target.substr(q + 1);
    req.has_query = true;
  }
  if (size_t h = query.find('#'); h != std::string_view::npos) query = query.substr(0, h);
  path.remove_prefix(1);
  req.segments.clear();
  while (true) {
    size_t slash = path.find('/');
    ZUVI_ASSIGN_OR_RETURN(std::string seg, PercentDecode(path.substr(0, slash), false));
    req.segments.push_back(std::move(seg));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  req.query.clear();
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    if (!pair.empty()) {
      size_t eq = pair.find('=');
      ZUVI_ASSIGN_OR_RETURN(std::string k, PercentDecode(pair.substr(0, eq), true));
      std::string v;
      if (eq != std::string_view::npos) {
        ZUVI_ASSIGN_OR_RETURN(v, PercentDecode(pair.substr(eq + 1), true));
      }
      req.query.emplace_back(std::move(k), std::move(v));
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return {};
}

namespace {
struct ErrorBody {
  std::string error;
  std::string reason;
};
}  // namespace

}  // namespace zuvi::httpd

template <>
struct zuvi::base::json::Fields<zuvi::httpd::ErrorBody> {
  using E = zuvi::httpd::ErrorBody;
  static constexpr auto kList =
      FieldList{Field("error", &E::error), Field("reason", &E::reason, kOmitEmpty)};
};

namespace zuvi::httpd {

Response ErrorResponse(int status, std::string_view message, std::string_view reason) {
  ErrorBody body{std::string(message), std::string(reason)};
  base::Result<std::string> text = base::json::Marshal(body);
  return JsonResponse(text ? *text : std::string(R"({"error":"internal error"})"), status);
}

Response JsonResponse(std::string body, int status) {
  Response r;
  r.status = status;
  r.content_type = "application/json";
  r.body = std::move(body);
  return r;
}

}  // namespace zuvi::httpd
