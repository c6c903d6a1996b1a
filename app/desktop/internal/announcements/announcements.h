// The announcement feed of the release service: its endpoint, a fetch with a strict size and time
// budget that follows only safe redirects, and the validation of every entry before any of it is
// shown. It holds no state; which announcements the user dismissed is kept by the caller.
//
// Thread safety: every function may be called from any thread and concurrently with itself.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "internal/localapi/transport.h"

namespace zuvi::announcements {

inline const base::ErrorKind kErrInvalidEndpoint{"invalid announcements endpoint"};
inline const base::ErrorKind kErrUnsafeRedirect{"unsafe announcements redirect"};
inline const base::ErrorKind kErrFetch{"fetch announcements"};
inline const base::ErrorKind kErrStatus{"announcements returned HTTP status"};
inline const base::ErrorKind kErrRead{"cannot read announcements response"};
inline const base::ErrorKind kErrInvalidResponse{"invalid announcements response"};
inline const base::ErrorKind kErrInvalidFields{"invalid announcement fields"};
inline const base::ErrorKind kErrInvalidPublished{"invalid announcement publication time"};
inline const base::ErrorKind kErrInvalidEnds{"invalid announcement expiry time"};
inline const base::ErrorKind kErrInvalidAction{"invalid announcement actionUrl"};

// The environment variable that replaces the built-in endpoint.
inline constexpr std::string_view kEndpointEnv = "ZUVI_ANNOUNCEMENTS_URL";
inline constexpr std::string_view kBuiltInEndpoint = "https://releases.zuvi.app/announcements";
// The most body bytes read.
inline constexpr int64_t kMaxBodyBytes = 1 << 20;
inline constexpr int kMaxRequests = 5;

struct Announcement {
  std::string ID = {};
  std::string Severity = {};  // "info", "warning" or "critical"
  std::string Title = {};
  std::string Content = {};  // light Markdown
  std::string ActionURL = {};
  bool RequireAcknowledgement = false;
  std::string PublishedAt = {};            // RFC 3339
  std::optional<std::string> EndsAt = {};  // RFC 3339
  bool operator==(const Announcement&) const = default;
};

// How requests are made: the transport (which never follows redirects itself), the overall time
// limit and the check every redirect target passes.
struct Client {
  std::shared_ptr<api::Transport> transport;
  int64_t timeout_ms = 8000;
  // Whether a redirect to next may be followed after requests_made requests.
  std::function<base::Status(std::string_view next, int requests_made)> redirect;
};

// The system's certificate authorities, 8 s, and CheckFeedRedirect.
Client DefaultClient();
// DefaultClient over another transport (tests trust their own authority).
Client DefaultClientWith(std::shared_ptr<api::Transport> transport);

// kEndpointEnv, trimmed, when not empty; else kBuiltInEndpoint.
std::string DefaultEndpoint();

// https with a host and without user information; http only to 127.0.0.1, ::1 or localhost.
bool AllowedFeedURL(std::string_view url);
// https with a host and without user information, at most 2048 bytes.
bool AllowedActionURL(std::string_view url);
// Allowed while at most kMaxRequests requests were made and next passes AllowedFeedURL;
// otherwise kErrUnsafeRedirect.
base::Status CheckFeedRedirect(std::string_view next, int requests_made);

struct FetchRequest {
  std::string endpoint = {};  // empty: DefaultEndpoint()
  std::string target_version = {};
  std::string channel = {};  // sent only when "stable" or "alpha"
  std::string locale = {};
  // The application version named in the User-Agent; empty: this build's release version.
  std::string app_version = {};
};

// The validated announcements in feed order. client: nullptr for DefaultClient().
base::Result<std::vector<Announcement>> Fetch(const base::Context& ctx, const Client* client,
                                              const FetchRequest& request);

// The feed URL of a request: the endpoint's query with product, target_version, locale and
// channel set, keys in sorted order. Fails with kErrInvalidEndpoint.
base::Result<std::string> FeedRequestURL(const FetchRequest& request);

// Decodes and validates a feed document; one invalid entry fails the whole feed.
base::Result<std::vector<Announcement>> ParseResponse(std::string_view body);

}  // namespace zuvi::announcements
