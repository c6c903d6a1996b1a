// GET requests of the update sources with per-hop redirect checks.
#include <curl/curl.h>

#include <fmt/format.h>

#include "internal/desktopupdate/http.h"
#include "internal/releaseinfo/releaseinfo.h"

namespace zuvi::desktopupdate::internal {

namespace {

bool IsRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Resolves a Location value against the URL that answered with it.
base::Result<std::string> Resolve(const std::string& base, const std::string& ref) {
  CURLU* u = curl_url();
  if (u == nullptr) return base::Err(kErrUnsafeRedirect);
  std::string out;
  if (curl_url_set(u, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
      curl_url_set(u, CURLUPART_URL, ref.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    char* text = nullptr;
    if (curl_url_get(u, CURLUPART_URL, &text, 0) == CURLUE_OK && text != nullptr) out = text;
    curl_free(text);
  }
  curl_url_cleanup(u);
  if (out.empty()) return base::Err(kErrUnsafeRedirect);
  return out;
}

}  // namespace

std::shared_ptr<api::Transport> TransportOf(const Settings& settings) {
  if (settings.transport) return settings.transport;
  static const std::shared_ptr<api::Transport> shared = api::NewURLTransport();
  return shared;
}

std::string UserAgent(const Settings& settings) {
  return "RiraDeriDide/" + (settings.release_version.empty() ? std::string(releaseinfo::Version())
                                                             : settings.release_version);
}

base::Result<Fetched> Get(const base::Context& ctx, const Settings& settings, std::string url,
                          const Headers& headers, bool* mirror) {
  std::shared_ptr<api::Transport> transport = TransportOf(settings);
  Fetched out;
  int made = 0;
  for (;;) {
    api::Request req{"GET", url, std::nullopt, headers};
    req.headers.emplace_back("User-Agent", UserAgent(settings));
    base::Result<std::unique_ptr<api::Response>> reply = transport->RoundTrip(ctx, req);
    ++made;
    if (!reply) return base::Err(reply.error());
    std::unique_ptr<api::Response> r = std::move(*reply);
    const std::string location = IsRedirect(r->status) ? r->Header("Location") : std::string();
    if (location.empty()) {
      out.reply = std::move(r);
      return out;
    }
    if (made == 1 && r->Header("X-Vemra-Release-Source") == "mirror") {
      out.mirror = true;
      if (mirror != nullptr) *mirror = true;
    }
    r->Close();
    base::Result<std::string> next = Resolve(url, location);
    if (!next) return base::Err(next.error());
    ZUVI_RETURN_IF_ERROR(CheckUpdateRedirect(*next, made));
    url = std::move(*next);
  }
}

base::Result<std::unique_ptr<api::Response>> GetDocument(const base::Context& ctx,
                                                         const Settings& settings,
                                                         const std::string& url) {
  if (!AllowedURL(url)) return base::Err(kErrNotHTTPS);
  auto [c, cancel] = base::WithTimeout(ctx, settings.document_ms);
  base::Result<Fetched> got = Get(c, settings, url, {}, nullptr);
  if (!got) return base::Err(got.error());
  if (got->reply->status != 200) {
    const int status = got->reply->status;
    got->reply->Close();
    return base::Err(base::Error(kErrHTTPStatus, fmt::format("update HTTP status {}", status)));
  }
  return std::move(got->reply);
}

}  // namespace zuvi::desktopupdate::internal
