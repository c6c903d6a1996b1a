#include "app/desktop/internal/desktopui/workspaces/about/sponsors.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include <fmt/format.h>

#include "app/desktop/internal/announcements/feed_url.h"
#include "base/json.h"
#include "base/text.h"

namespace zuvi::desktopui::about {

namespace {

using announcements::FeedURL;
using announcements::ParseFeedURL;

bool LoopbackHost(std::string_view host) {
  return host == "127.0.0.1" || host == "::1" || host == "localhost";
}

std::string LowerASCII(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// scheme://host:port with the default port written out, so that two spellings of one origin
// compare equal.
std::string OriginOf(const FeedURL& u) {
  std::string port = u.port.empty() ? (u.scheme == "https" ? "443" : "80") : u.port;
  std::string host = LowerASCII(u.host);
  return u.scheme + "://" + (u.bracketed ? "[" + host + "]" : host) + ":" + port;
}

// A string member: absent or null gives empty, another kind fails the decode.
bool StringMember(const base::json::Value& item, std::string_view key, std::string& out) {
  const base::json::Value* v = item.Find(key);
  if (v == nullptr || v->is_null()) return true;
  if (v->kind() != base::json::Value::Kind::kString) return false;
  out = v->string_value();
  return true;
}

bool AllASCII(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string UpperASCII(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return out;
}

std::vector<std::string_view> Words(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    size_t start = i;
    while (i < s.size() && !std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

}  // namespace

SponsorsEndpoint SponsorsEndpointOf(std::string_view env_value) {
  std::string_view v = base::TrimSpace(env_value);
  if (v.empty()) return {.url = std::string(kBuiltInSponsorsEndpoint)};
  SponsorsEndpoint e{.url = std::string(v)};
  base::Result<FeedURL> u = ParseFeedURL(v);
  if (u && !u->has_userinfo && u->scheme == "http" && LoopbackHost(u->host)) {
    e.loopback_origin = OriginOf(*u);
  }
  return e;
}

SponsorsEndpoint SponsorsEndpointFromEnv() {
  const char* env = std::getenv(std::string(kSponsorsEndpointEnv).c_str());
  return SponsorsEndpointOf(env ? env : "");
}

bool AllowedSponsorURL(std::string_view url, std::string_view loopback_origin) {
  base::Result<FeedURL> u = ParseFeedURL(base::TrimSpace(url));
  if (!u || u->has_userinfo) return false;
  if (u->scheme == "https") return !u->host.empty();
  return u->scheme == "http" && LoopbackHost(u->host) && !loopback_origin.empty() &&
         OriginOf(*u) == loopback_origin;
}

bool AllowedExternalURL(std::string_view url) {
  base::Result<FeedURL> u = ParseFeedURL(base::TrimSpace(url));
  if (!u || u->has_userinfo || u->host.empty()) return false;
  return u->scheme == "https" || u->scheme == "http";
}

base::Result<std::vector<Sponsor>> ParseSponsorsJSON(std::string_view body) {
  using Kind = base::json::Value::Kind;
  base::Result<base::json::Value> doc = base::json::Parse(body);
  if (!doc) return base::Err(base::WrapAs(kErrSponsorsResponse, doc.error(), "sponsors"));
  if (doc->kind() != Kind::kObject) return base::Err(kErrSponsorsResponse);
  if (const base::json::Value* count = doc->Find("count"); count && !count->is_null()) {
    if (count->kind() != Kind::kNumber || !count->ToInt64()) return base::Err(kErrSponsorsResponse);
  }
  std::vector<Sponsor> out;
  const base::json::Value* items = doc->Find("items");
  if (items == nullptr || items->is_null()) return out;
  if (items->kind() != Kind::kArray) return base::Err(kErrSponsorsResponse);
  // The whole list decodes before any of it is kept, as one bad entry fails the answer.
  std::vector<Sponsor> received;
  for (const base::json::Value& item : items->items()) {
    Sponsor s;
    if (item.is_null()) {
      received.push_back(s);
      continue;
    }
    if (item.kind() != Kind::kObject || !StringMember(item, "id", s.ID) ||
        !StringMember(item, "name", s.Name) || !StringMember(item, "url", s.URL) ||
        !StringMember(item, "since", s.Since) || !StringMember(item, "note", s.Note) ||
        !StringMember(item, "avatar", s.Avatar) || !StringMember(item, "tier", s.Tier)) {
      return base::Err(kErrSponsorsResponse);
    }
    received.push_back(std::move(s));
  }
  for (size_t i = 0; i < received.size() && out.size() < kMaxSponsors; ++i) {
    Sponsor& s = received[i];
    s.Name = std::string(base::TrimSpace(s.Name));
    if (s.Name.empty()) continue;
    if (s.ID.empty()) s.ID = fmt::format("sponsor-{}", i);
    out.push_back(std::move(s));
  }
  return out;
}

std::string SponsorInitials(std::string_view name) {
  name = base::TrimSpace(name);
  if (name.empty()) return "?";
  if (AllASCII(name)) {
    std::vector<std::string_view> words = Words(name);
    if (words.size() >= 2) return UpperASCII(std::string{words[0][0], words[1][0]});
    return UpperASCII(name.size() < 2 ? name : name.substr(0, 2));
  }
  int32_t i = 0;
  UChar32 c = 0;
  U8_NEXT(reinterpret_cast<const uint8_t*>(name.data()), i, static_cast<int32_t>(name.size()), c);
  if (c < 0) return "?";
  c = u_toupper(c);
  char buf[U8_MAX_LENGTH];
  int32_t n = 0;
  UBool error = false;
  U8_APPEND(reinterpret_cast<uint8_t*>(buf), n, U8_MAX_LENGTH, c, error);
  if (error) return "?";
  return std::string(buf, static_cast<size_t>(n));
}

}  // namespace zuvi::desktopui::about
