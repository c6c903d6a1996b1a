// A GET that follows redirects by hand, so that every hop is judged by the caller's rule before it
// is requested: the transport itself never follows one. Shared by the fetches of small documents
// from the product's website (the announcement feed, the sponsors list and avatars).
//
// Thread safety: may be called from any thread and concurrently with itself.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "internal/localapi/transport.h"

namespace zuvi::announcements {

// Whether a redirect to next may be followed after requests_made requests; an error refuses it
// and is the fetch's result.
using RedirectCheck = std::function<base::Status(std::string_view next, int requests_made)>;

struct CheckedGet {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers = {};
  // Given when a Location cannot be resolved against the URL that sent it, or names user
  // information.
  const base::ErrorKind* unresolvable = nullptr;
};

// Sends the GET and follows each redirect (301, 302, 303, 307, 308 with a Location) that check
// allows. Gives the first reply that is not such a redirect, its body unread; the caller closes
// it. Errors: the transport's, check's, or the unresolvable kind.
base::Result<std::unique_ptr<api::Response>> GetFollowingCheckedRedirects(
    const base::Context& ctx, api::Transport& transport, const CheckedGet& request,
    const RedirectCheck& check);

}  // namespace zuvi::announcements
