#include "app/desktop/internal/announcements/redirects.h"

#include "app/desktop/internal/announcements/feed_url.h"

namespace zuvi::announcements {

namespace {

bool IsRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

base::Result<std::unique_ptr<api::Response>> GetFollowingCheckedRedirects(
    const base::Context& ctx, api::Transport& transport, const CheckedGet& request,
    const RedirectCheck& check) {
  std::string current = request.url;
  for (int made = 0;;) {
    api::Request req{"GET", current, std::nullopt, request.headers};
    ZUVI_ASSIGN_OR_RETURN(std::unique_ptr<api::Response> reply, transport.RoundTrip(ctx, req));
    ++made;
    const std::string location = IsRedirect(reply->status) ? reply->Header("Location") : "";
    if (location.empty()) return reply;
    reply->Close();
    base::Result<FeedURL> base_url = ParseFeedURL(current);
    base::Result<FeedURL> next =
        base_url ? ResolveReference(*base_url, location) : base::Result<FeedURL>(base_url);
    // The written-back URL drops user information, so the check could not see it: a target
    // that carries any is refused here.
    if (!next || next->has_userinfo) {
      if (request.unresolvable) return base::Err(*request.unresolvable);
      if (!next) return base::Err(next.error());
      return base::Err("redirect target carries user information");
    }
    const std::string next_text = next->String();
    if (check) ZUVI_RETURN_IF_ERROR(check(next_text, made));
    current = next_text;
  }
}

}  // namespace zuvi::announcements
