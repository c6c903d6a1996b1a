// The sponsor fetches over HTTP: one GET per list or avatar under its own time limit, every
// redirect judged by the sponsor URL rule, bodies read only up to their cap.
#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "app/desktop/internal/announcements/redirects.h"
#include "app/desktop/internal/desktopui/workspaces/about/sponsors.h"
#include "base/io.h"
#include "base/text.h"
#include "internal/releaseinfo/releaseinfo.h"

namespace zuvi::desktopui::about {

namespace {

std::string UserAgent() { return "RiraDeriDide/" + std::string(releaseinfo::Version()); }

announcements::RedirectCheck RedirectRule(std::string loopback_origin) {
  return [origin = std::move(loopback_origin)](std::string_view next,
                                               int requests_made) -> base::Status {
    if (requests_made > kMaxSponsorRedirects || !AllowedSponsorURL(next, origin)) {
      return base::Err(kErrUnsafeRedirect);
    }
    return {};
  };
}

// The body of a 200 reply to url, at most max bytes (more fails with too_large).
base::Result<std::string> Get(const base::Context& ctx, const SponsorClient& client,
                              std::string url,
                              std::vector<std::pair<std::string, std::string>> headers, size_t max,
                              const base::ErrorKind& status_kind, std::string_view status_text,
                              const base::ErrorKind& too_large) {
  auto [budget, cancel] = base::WithTimeout(ctx, std::min(client.timeout_ms, kSponsorTimeoutMs));
  ZUVI_ASSIGN_OR_RETURN(
      std::unique_ptr<api::Response> reply,
      announcements::GetFollowingCheckedRedirects(budget, *client.transport,
                                                  {.url = std::move(url),
                                                   .headers = std::move(headers),
                                                   .unresolvable = &kErrUnsafeRedirect},
                                                  RedirectRule(client.endpoint.loopback_origin)));
  if (reply->status != 200) {
    const int status = reply->status;
    reply->Close();
    return base::Err(status_kind, fmt::format("{}: {}", status_text, status));
  }
  base::Result<std::string> body = base::ReadAll(*reply, max);
  reply->Close();
  if (!body) {
    if (body.error().Is(base::kErrTooLarge)) return base::Err(too_large);
    return base::Err(body.error());
  }
  return body;
}

}  // namespace

SponsorClient SponsorHTTPClient() {
  return SponsorClient{.transport = api::NewURLTransport(),
                       .timeout_ms = kSponsorTimeoutMs,
                       .endpoint = SponsorsEndpointFromEnv()};
}

base::Result<std::vector<Sponsor>> FetchSponsorsHTTP(const base::Context& ctx,
                                                     const SponsorClient& client) {
  const std::string& url = client.endpoint.url;
  if (!AllowedSponsorURL(url, client.endpoint.loopback_origin)) {
    return base::Err(kErrInvalidSponsorsEndpoint);
  }
  ZUVI_ASSIGN_OR_RETURN(
      std::string body,
      Get(ctx, client, std::string(base::TrimSpace(url)),
          {{"Accept", "application/json"}, {"User-Agent", UserAgent()}}, kMaxSponsorsBody,
          kErrSponsorsStatus, "sponsors fetch failed", kErrSponsorsTooLarge));
  return ParseSponsorsJSON(body);
}

base::Result<std::string> FetchSponsorAvatarHTTP(const base::Context& ctx,
                                                 const SponsorClient& client,
                                                 std::string_view url) {
  if (!AllowedSponsorURL(url, client.endpoint.loopback_origin)) {
    return base::Err(kErrInvalidAvatarURL);
  }
  ZUVI_ASSIGN_OR_RETURN(
      std::string body,
      Get(ctx, client, std::string(base::TrimSpace(url)), {{"User-Agent", UserAgent()}},
          kMaxAvatarBody, kErrAvatarStatus, "avatar fetch failed", kErrAvatarTooLarge));
  if (body.empty()) return base::Err(kErrAvatarEmpty);
  return body;
}

}  // namespace zuvi::desktopui::about
