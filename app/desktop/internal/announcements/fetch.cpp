// The feed's endpoint, URL rules, request and validation.
#include <cstdlib>
#include <utility>

#include <fmt/format.h>

#include "app/desktop/internal/announcements/announcements.h"
#include "app/desktop/internal/announcements/feed_url.h"
#include "app/desktop/internal/announcements/redirects.h"
#include "base/io.h"
#include "base/json.h"
#include "base/rfc3339.h"
#include "base/text.h"
#include "internal/releaseinfo/releaseinfo.h"

namespace zuvi::announcements {

namespace {

std::string_view Trim(std::string_view s) { return base::TrimSpace(s); }

// Reads a string member: absent or null gives empty; any other kind fails.
bool StringMember(const base::json::Value& entry, std::string_view key, std::string& out) {
  const base::json::Value* v = entry.Find(key);
  if (v == nullptr || v->is_null()) return true;
  if (v->kind() != base::json::Value::Kind::kString) return false;
  out = v->string_value();
  return true;
}

base::Result<Announcement> Decode(const base::json::Value& entry) {
  using Kind = base::json::Value::Kind;
  if (entry.kind() != Kind::kObject) return base::Err(kErrInvalidResponse);
  Announcement a;
  if (!StringMember(entry, "id", a.ID) || !StringMember(entry, "severity", a.Severity) ||
      !StringMember(entry, "title", a.Title) || !StringMember(entry, "content", a.Content) ||
      !StringMember(entry, "actionUrl", a.ActionURL) ||
      !StringMember(entry, "publishedAt", a.PublishedAt)) {
    return base::Err(kErrInvalidResponse);
  }
  if (const base::json::Value* v = entry.Find("requireAcknowledgement"); v && !v->is_null()) {
    if (v->kind() != Kind::kBool) return base::Err(kErrInvalidResponse);
    a.RequireAcknowledgement = v->bool_value();
  }
  if (const base::json::Value* v = entry.Find("endsAt"); v && !v->is_null()) {
    if (v->kind() != Kind::kString) return base::Err(kErrInvalidResponse);
    a.EndsAt = v->string_value();
  }
  return a;
}

base::Status Validate(Announcement& a) {
  a.ID = std::string(Trim(a.ID));
  a.Title = std::string(Trim(a.Title));
  a.ActionURL = std::string(Trim(a.ActionURL));
  if (a.ID.empty() || a.Title.empty() ||
      (a.Severity != "info" && a.Severity != "warning" && a.Severity != "critical")) {
    return base::Err(kErrInvalidFields);
  }
  if (!base::ParseRFC3339(a.PublishedAt)) return base::Err(kErrInvalidPublished);
  if (a.EndsAt && !base::ParseRFC3339(*a.EndsAt)) return base::Err(kErrInvalidEnds);
  if (!a.ActionURL.empty() && !AllowedActionURL(a.ActionURL)) return base::Err(kErrInvalidAction);
  return {};
}

bool LoopbackHost(std::string_view host) {
  return host == "127.0.0.1" || host == "::1" || host == "localhost";
}

// The release version without a build number ("1.2.3" of "1.2.3-build.7").
std::string VersionWithoutBuild(std::string_view v) {
  return std::string(v.substr(0, v.find("-build.")));
}

}  // namespace

std::string DefaultEndpoint() {
  const char* env = std::getenv(std::string(kEndpointEnv).c_str());
  std::string_view v = env ? Trim(env) : std::string_view();
  return v.empty() ? std::string(kBuiltInEndpoint) : std::string(v);
}

bool AllowedFeedURL(std::string_view url) {
  base::Result<FeedURL> u = ParseFeedURL(Trim(url));
  if (!u || u->has_userinfo || u->host.empty()) return false;
  if (u->scheme == "https") return true;
  return u->scheme == "http" && LoopbackHost(u->host);
}

bool AllowedActionURL(std::string_view url) {
  url = Trim(url);
  if (url.size() > 2048) return false;
  base::Result<FeedURL> u = ParseFeedURL(url);
  return u && !u->has_userinfo && !u->host.empty() && u->scheme == "https";
}

base::Status CheckFeedRedirect(std::string_view next, int requests_made) {
  if (requests_made > kMaxRequests || !AllowedFeedURL(next)) return base::Err(kErrUnsafeRedirect);
  return {};
}

Client DefaultClientWith(std::shared_ptr<api::Transport> transport) {
  return Client{
      .transport = std::move(transport), .timeout_ms = 8000, .redirect = CheckFeedRedirect};
}

Client DefaultClient() { return DefaultClientWith(api::NewURLTransport()); }

base::Result<std::string> FeedRequestURL(const FetchRequest& r) {
  const std::string endpoint = r.endpoint.empty() ? DefaultEndpoint() : r.endpoint;
  if (!AllowedFeedURL(endpoint)) return base::Err(kErrInvalidEndpoint);
  base::Result<FeedURL> u = ParseFeedURL(Trim(endpoint));
  if (!u)
    return base::Err(base::WrapAs(kErrInvalidEndpoint, u.error(), kErrInvalidEndpoint.text()));
  base::Result<QueryPairs> q = ParseQuery(u->query.value_or(""));
  if (!q)
    return base::Err(base::WrapAs(kErrInvalidEndpoint, q.error(), kErrInvalidEndpoint.text()));
  SetQuery(*q, "product", "desktop");
  if (std::string_view v = Trim(r.target_version); !v.empty()) SetQuery(*q, "target_version", v);
  if (std::string_view l = Trim(r.locale); !l.empty()) SetQuery(*q, "locale", l);
  if (r.channel == "stable" || r.channel == "alpha") SetQuery(*q, "channel", r.channel);
  u->query = EncodeQuery(std::move(*q));
  return u->String();
}

base::Result<std::vector<Announcement>> Fetch(const base::Context& ctx, const Client* client,
                                              const FetchRequest& request) {
  base::Result<std::string> url = FeedRequestURL(request);
  if (!url) return base::Err(url.error());
  const Client fallback = client ? Client{} : DefaultClient();
  const Client& c = client ? *client : fallback;
  // One budget for every hop and the body.
  auto [budget, cancel] = base::WithTimeout(ctx, std::min<int64_t>(c.timeout_ms, 8000));
  const std::string agent =
      "RiraDeriDide/" + VersionWithoutBuild(request.app_version.empty() ? releaseinfo::Version()
                                                                        : request.app_version);
  auto fetch_error = [](const base::Error& cause) {
    return base::Err(base::WrapAs(kErrFetch, cause, kErrFetch.text()));
  };
  base::Result<std::unique_ptr<api::Response>> got = GetFollowingCheckedRedirects(
      budget, *c.transport,
      {.url = *url,
       .headers = {{"Accept", "application/json"}, {"User-Agent", agent}},
       .unresolvable = &kErrUnsafeRedirect},
      c.redirect);
  if (!got) return fetch_error(got.error());
  std::unique_ptr<api::Response> reply = std::move(*got);
  if (reply->status != 200) {
    const int status = reply->status;
    reply->Close();
    return base::Err(kErrStatus, fmt::format("announcements returned HTTP {}", status));
  }
  base::Result<std::string> body = base::ReadAll(*reply, static_cast<size_t>(kMaxBodyBytes));
  reply->Close();
  if (!body) return base::Err(kErrRead);
  return ParseResponse(*body);
}

base::Result<std::vector<Announcement>> ParseResponse(std::string_view body) {
  base::Result<base::json::Value> doc = base::json::Parse(body);
  if (!doc || doc->kind() != base::json::Value::Kind::kObject)
    return base::Err(kErrInvalidResponse);
  const base::json::Value* list = doc->Find("announcements");
  if (list == nullptr || list->kind() != base::json::Value::Kind::kArray) {
    return base::Err(kErrInvalidResponse);
  }
  std::vector<Announcement> out;
  for (const base::json::Value& entry : list->items()) {
    base::Result<Announcement> a = Decode(entry);
    if (!a) return base::Err(a.error());
    out.push_back(std::move(*a));
  }
  for (Announcement& a : out) ZUVI_RETURN_IF_ERROR(Validate(a));
  return out;
}

}  // namespace zuvi::announcements
