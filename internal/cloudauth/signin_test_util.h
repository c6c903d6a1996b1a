// A test "browser" for the sign-in: it follows the authorization URL as a user would (GET the
// stand-in's form, submit Allow or Deny, follow the redirect to the loopback callback) and keeps
// the page it landed on.
#pragma once

#include <regex>
#include <string>
#include <vector>

#include "base/context.h"
#include "internal/cloudauth/http_client.h"
#include "internal/cloudauth/query.h"

namespace zuvi::cloudauth::signin_test {

struct LandedPage {
  int status = 0;
  std::string body;
  std::string cache_control;
  std::string content_type;
  std::string callback_url;  // where the sign-in page sent the browser
};

inline std::string HtmlUnescape(std::string s) {
  const std::pair<const char*, const char*> kEntities[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&#34;", "\""}, {"&#39;", "'"}, {"&amp;", "&"}};
  for (const auto& [from, to] : kEntities) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + 1)) {
      s.replace(at, std::string_view(from).size(), to);
    }
  }
  return s;
}

// decision: "allow" or "deny". The authorization URL's own host serves the form.
inline base::Result<LandedPage> FollowSignIn(const std::string& auth_url,
                                             const std::string& decision) {
  auto http = NewCurlHttpClient(10'000);
  const auto ctx = base::Context::Background();
  HttpRequest get;
  get.url = auth_url;
  ZUVI_ASSIGN_OR_RETURN(HttpResponse form, http->Do(ctx, get));
  if (form.status != 200) return base::Err("sign-in page answered " + std::to_string(form.status));
  std::vector<std::pair<std::string, std::string>> fields;
  const std::regex input(R"re(<input type="hidden" name="([a-z_]+)" value="([^"]*)">)re");
  for (auto it = std::sregex_iterator(form.body.begin(), form.body.end(), input);
       it != std::sregex_iterator(); ++it) {
    fields.emplace_back((*it)[1].str(), HtmlUnescape((*it)[2].str()));
  }
  fields.emplace_back("account", "ann@example.com");
  fields.emplace_back("decision", decision);
  HttpRequest post;
  post.method = "POST";
  post.url = auth_url.substr(0, auth_url.find('?'));
  post.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  post.body = EncodeQuery(fields);
  ZUVI_ASSIGN_OR_RETURN(HttpResponse redirect, http->Do(ctx, post));
  if (redirect.status != 302) {
    return base::Err("form answered " + std::to_string(redirect.status));
  }
  LandedPage page;
  page.callback_url = redirect.Header("Location");
  HttpRequest follow;
  follow.url = page.callback_url;
  ZUVI_ASSIGN_OR_RETURN(HttpResponse landed, http->Do(ctx, follow));
  page.status = landed.status;
  page.body = landed.body;
  page.cache_control = landed.Header("Cache-Control");
  page.content_type = landed.Header("Content-Type");
  return page;
}

}  // namespace zuvi::cloudauth::signin_test
