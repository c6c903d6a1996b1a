#include "internal/rendezvous/client.h"

#include <algorithm>
#include <cmath>

#include "base/json.h"

namespace zuvi::rendezvous {

namespace {

struct CreateAnswer {
  std::string code;
  double expires_at_ms = 0;
};
struct ResolveAnswer {
  std::string ticket;
};

}  // namespace
}  // namespace zuvi::rendezvous

namespace zuvi::base::json {
template <>
struct Fields<rendezvous::CreateAnswer> {
  static constexpr auto kList = FieldList{
      Field("code", &rendezvous::CreateAnswer::code),
      Field("expiresAtMs", &rendezvous::CreateAnswer::expires_at_ms),
  };
};
template <>
struct Fields<rendezvous::ResolveAnswer> {
  static constexpr auto kList = FieldList{Field("ticket", &rendezvous::ResolveAnswer::ticket)};
};
}  // namespace zuvi::base::json

namespace zuvi::rendezvous {

namespace {

// The first JSON value of text (leading white space skipped), or none when text ends before the
// value does. Only the bytes of that value are then parsed, as a streaming decoder would read them.
std::optional<std::string_view> FirstValue(std::string_view text) {
  const std::optional<size_t> end = base::json::FirstValueLength(text, false);
  if (!end) return std::nullopt;
  const size_t start = text.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos || start >= *end) return std::nullopt;
  return text.substr(start, *end - start);
}

std::string Body(std::string_view key, std::string_view value) {
  std::string out = "{";
  base::json::AppendString(out, key);
  out.push_back(':');
  base::json::AppendString(out, value);
  out.push_back('}');
  return out;
}

struct ReasonName {
  const base::ErrorKind* kind;
  std::string_view name;
};
constexpr std::array<ReasonName, 5> kReasons = {{
    {&kErrExpired, "expired"},
    {&kErrInvalid, "invalid"},
    {&kErrIncomplete, "incomplete"},
    {&kErrRateLimited, "rate-limited"},
    {&kErrUnavailable, "unavailable"},
}};

bool IsLoopbackHost(std::string_view host) {
  if (host == "localhost") return true;
  if (host == "[::1]") return true;
  // 127.0.0.0/8 in dotted decimal.
  if (!host.starts_with("127.")) return false;
  int parts = 0;
  size_t i = 0;
  while (i <= host.size()) {
    size_t j = host.find('.', i);
    if (j == std::string_view::npos) j = host.size();
    const std::string_view p = host.substr(i, j - i);
    if (p.empty() || p.size() > 3 || (p.size() > 1 && p[0] == '0')) return false;
    int v = 0;
    for (char c : p) {
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    if (v > 255) return false;
    ++parts;
    i = j + 1;
  }
  return parts == 4;
}

}  // namespace

std::string_view Reason(const base::Error& err) {
  for (const ReasonName& r : kReasons) {
    if (err.Is(*r.kind)) return r.name;
  }
  return {};
}

bool AcceptableBaseURL(std::string_view url) {
  std::string_view rest;
  bool https = false;
  if (url.starts_with("https://")) {
    https = true;
    rest = url.substr(8);
  } else if (url.starts_with("http://")) {
    rest = url.substr(7);
  } else {
    return false;
  }
  const size_t end = rest.find_first_of("/?#");
  const std::string_view authority = rest.substr(0, end);
  // No credentials in the URL, and no characters a URL parser could read another way.
  if (authority.empty() || authority.find('@') != std::string_view::npos ||
      authority.find('\\') != std::string_view::npos) {
    return false;
  }
  for (char c : url) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return false;
  }
  std::string_view host = authority;
  if (host.starts_with('[')) {
    const size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    const std::string_view after = host.substr(close + 1);
    if (!after.empty() && !after.starts_with(':')) return false;
    host = host.substr(0, close + 1);
  } else if (const size_t colon = host.find(':'); colon != std::string_view::npos) {
    host = host.substr(0, colon);
  }
  if (host.empty()) return false;
  return https || IsLoopbackHost(host);
}

base::Result<Client> Client::New(std::string_view url, std::shared_ptr<HttpClient> http) {
  while (url.ends_with('/')) url.remove_suffix(1);
  if (!http) return base::Err("rendezvous: no HTTP client");
  if (!AcceptableBaseURL(url)) {
    return base::Err("rendezvous: the service URL must be https, or http to a loopback host");
  }
  return Client(std::string(url), std::move(http));
}

int64_t LocalDeadline(int64_t start_ms, int64_t now_ms, int64_t server_expiry_ms) {
  const int64_t left = std::clamp(server_expiry_ms - now_ms, kMinCodeLifeMs, kMaxCodeLifeMs);
  return std::min(now_ms + left, start_ms + kMaxCodeLifeMs);
}

base::Result<std::string> Client::Post(const base::Context& ctx, std::string_view route,
                                       const std::string& body, bool want_answer) const {
  const std::string target = url_ + std::string(route);
  auto resp = http_->Post(ctx, target, "application/json", body, want_answer ? kMaxAnswerBytes : 0);
  if (!resp) {
    if (ctx.Done()) return base::Err(ctx.Err().error());
    return base::Err(kErrUnavailable);
  }
  switch (resp->status) {
    case 200:
      break;
    case 400:
      return base::Err(kErrIncomplete);
    case 404:
    case 409:
      return base::Err(kErrExpired);
    case 429:
      return base::Err(kErrRateLimited);
    default:
      return base::Err(kErrUnavailable);
  }
  if (!want_answer) return std::string();
  const auto value = FirstValue(resp->body);
  if (!value) return base::Err(kErrUnavailable);
  return std::string(*value);
}

base::Result<Code> Client::Create(const base::Context& ctx, const Ticket& ticket) const {
  return CreateRaw(ctx, Encode(ticket));
}

base::Result<Code> Client::CreateRaw(const base::Context& ctx, std::string_view ticket_json) const {
  const int64_t start = ctx.clock().Now();
  ZUVI_ASSIGN_OR_RETURN(std::string answer,
                        Post(ctx, "/v1/web-pairings", Body("ticket", ticket_json), true));
  auto decoded = base::json::Unmarshal<CreateAnswer>(answer);
  if (!decoded) return base::Err(kErrUnavailable);
  auto code = NormalizeCode(decoded->code);
  if (!code || !(decoded->expires_at_ms > 0) || !std::isfinite(decoded->expires_at_ms)) {
    return base::Err(kErrUnavailable);
  }
  const int64_t now = ctx.clock().Now();
  // Cut to a whole count; an expiry beyond any representable time is simply far away.
  const double server = std::trunc(decoded->expires_at_ms);
  const int64_t server_ms = server >= 9.2e18 ? INT64_MAX / 2 : static_cast<int64_t>(server);
  return Code{std::move(*code), LocalDeadline(start, now, server_ms)};
}

base::Result<std::string> Client::ResolveRaw(const base::Context& ctx,
                                             std::string_view typed) const {
  auto code = NormalizeCode(typed);
  if (!code) return base::Err(kErrIncomplete);
  ZUVI_ASSIGN_OR_RETURN(std::string answer,
                        Post(ctx, "/v1/web-pairings/resolve", Body("code", *code), true));
  auto decoded = base::json::Unmarshal<ResolveAnswer>(answer);
  if (!decoded) return base::Err(kErrUnavailable);
  return std::move(decoded->ticket);
}

base::Result<Ticket> Client::Resolve(const base::Context& ctx, std::string_view typed) const {
  ZUVI_ASSIGN_OR_RETURN(std::string json, ResolveRaw(ctx, typed));
  auto ticket = ParseTicket(json);
  if (!ticket) return base::Err(kErrInvalid);
  return std::move(*ticket);
}

void Client::Consume(const base::Context& ctx, std::string_view typed) const {
  auto code = NormalizeCode(typed);
  if (!code) return;
  (void)Post(ctx, "/v1/web-pairings/consume", Body("code", *code), false);
}

}  // namespace zuvi::rendezvous
