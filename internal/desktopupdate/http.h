// The HTTP side of the update sources: GET requests over the local API's URL transport with the
// update redirect rule checked at every hop (redirects are followed here, never by the transport).
//
// Thread safety: the functions may be called from any thread; a reply belongs to its caller.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "internal/desktopupdate/desktopupdate.h"
#include "internal/localapi/transport.h"

namespace zuvi::desktopupdate::internal {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Fetched {
  std::unique_ptr<api::Response> reply;
  // The first redirect of the chain came from the release service's mirror.
  bool mirror = false;
};

// The transport in settings, or the shared default.
std::shared_ptr<api::Transport> TransportOf(const Settings& settings);
// "RiraDeriDide/<release version>".
std::string UserAgent(const Settings& settings);

// Sends GET url with headers and follows redirects under CheckUpdateRedirect. A refused redirect
// fails with kErrUnsafeRedirect (the mirror flag is then irrelevant); a transport failure is
// returned as the transport gave it, together with the mirror flag seen so far in *mirror.
base::Result<Fetched> Get(const base::Context& ctx, const Settings& settings, std::string url,
                          const Headers& headers, bool* mirror);

// GET of a small document: the URL rule, the 120 s limit and status 200 required.
base::Result<std::unique_ptr<api::Response>> GetDocument(const base::Context& ctx,
                                                         const Settings& settings,
                                                         const std::string& url);

}  // namespace zuvi::desktopupdate::internal
