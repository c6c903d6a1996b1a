// The sponsors list of the about page: where it comes from, which addresses may be fetched or
// opened, how the endpoint's answer is read, the fetches themselves, and the initials a chip
// shows without an avatar.
//
// The endpoint is the product website's, or the one ZUVI_SPONSORS_API_URL names. Plain http is
// accepted only on loopback and only on the origin of that variable's endpoint: the list comes
// from outside, and its avatar addresses and redirects must not reach other local services.
//
// Thread safety: every function may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/desktop/internal/desktopui/workspaces/about/state.h"
#include "base/context.h"
#include "base/error.h"
#include "internal/localapi/transport.h"

namespace zuvi::desktopui::about {

inline const base::ErrorKind kErrInvalidSponsorsEndpoint{"invalid sponsors endpoint"};
inline const base::ErrorKind kErrSponsorsStatus{"sponsors fetch failed"};
inline const base::ErrorKind kErrSponsorsTooLarge{"sponsors response exceeds limit"};
inline const base::ErrorKind kErrUnsafeRedirect{"unsafe redirect"};
inline const base::ErrorKind kErrInvalidAvatarURL{"invalid avatar URL"};
inline const base::ErrorKind kErrAvatarStatus{"avatar fetch failed"};
inline const base::ErrorKind kErrAvatarTooLarge{"avatar exceeds size limit"};
inline const base::ErrorKind kErrAvatarEmpty{"empty avatar"};
inline const base::ErrorKind kErrSponsorsResponse{"invalid sponsors response"};

inline constexpr std::string_view kSponsorsEndpointEnv = "ZUVI_SPONSORS_API_URL";
inline constexpr std::string_view kBuiltInSponsorsEndpoint = "https://zuvi.app/api/v1/sponsors";
inline constexpr int64_t kSponsorTimeoutMs = 8000;
inline constexpr int kMaxSponsorRedirects = 5;
inline constexpr size_t kMaxSponsorsBody = size_t(1) << 20;
inline constexpr size_t kMaxAvatarBody = size_t(2) << 20;
inline constexpr size_t kMaxSponsors = 64;

// The endpoint in effect and the one plain-http origin it allows ("http://127.0.0.1:8080"; empty
// unless the variable names a loopback http endpoint).
struct SponsorsEndpoint {
  std::string url;
  std::string loopback_origin;
};
SponsorsEndpoint SponsorsEndpointFromEnv();
// The endpoint of a variable's value (blank: the built-in one).
SponsorsEndpoint SponsorsEndpointOf(std::string_view env_value);

// https with a host, or http to 127.0.0.1, ::1 or localhost on exactly loopback_origin; never with
// user information.
bool AllowedSponsorURL(std::string_view url, std::string_view loopback_origin);
// The web link of a chip: http or https with a host and without user information.
bool AllowedExternalURL(std::string_view url);

// At most 64 sponsors with non-blank names, in order, names trimmed, a missing ID filled as
// "sponsor-<position among every received item>".
base::Result<std::vector<Sponsor>> ParseSponsorsJSON(std::string_view body);

// "?" for a blank name; two ASCII words give their first letters, one ASCII word its first two,
// upper-cased; otherwise the first character upper-cased ("?" when it is not valid UTF-8).
std::string SponsorInitials(std::string_view name);

// How the sponsor fetches are made: the transport (which never follows redirects itself), the
// limit on each fetch, and the endpoint whose loopback origin the URL rule allows.
struct SponsorClient {
  std::shared_ptr<api::Transport> transport;
  int64_t timeout_ms = kSponsorTimeoutMs;
  SponsorsEndpoint endpoint;
};
// The system's authorities, 8 s, the endpoint from the environment.
SponsorClient SponsorHTTPClient();

// The list; errors as the kinds above, or the transport's.
base::Result<std::vector<Sponsor>> FetchSponsorsHTTP(const base::Context& ctx,
                                                     const SponsorClient& client);
// One avatar's bytes (1 byte to 2 MiB).
base::Result<std::string> FetchSponsorAvatarHTTP(const base::Context& ctx,
                                                 const SponsorClient& client, std::string_view url);

}  // namespace zuvi::desktopui::about
