// Fetching web resources for link previews: HTTP and HTTPS only, redirects followed up to a
// limit, every connection (the first and each redirect's) checked against an address policy on
// the exact address it is about to connect to, a per-request time limit, a byte limit, no proxy.
//
// Thread safety: Fetch may be called from any thread; each call uses its own handle.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "internal/plugins/builtinpreview/address_policy.h"

namespace zuvi::builtinpreview {

inline const base::ErrorKind kErrAddressRefused{"link preview: address not allowed"};
inline const base::ErrorKind kErrFetchFailed{"link preview: fetch failed"};
inline const base::ErrorKind kErrFetchTimeout{"link preview: time limit passed"};
inline const base::ErrorKind kErrFetchTooLarge{"link preview: response too large"};

struct FetchOptions {
  const AddressPolicy* policy = &DefaultAddressPolicy();  // must outlive the call
  int64_t timeout_ms = 8000;
  size_t max_bytes = 1 << 20;
  long max_redirects = 5;
};

struct FetchResponse {
  std::string final_url;  // after redirects
  std::string content_type;
  std::string body;
};

// GETs url. Refuses a status other than 2xx (kErrFetchFailed), a connection to a refused address
// (kErrAddressRefused), a response over max_bytes (kErrFetchTooLarge) and one that takes longer
// than the time limit (kErrFetchTimeout); ends early when ctx ends.
base::Result<FetchResponse> Fetch(const base::Context& ctx, std::string_view url,
                                  const FetchOptions& options);

}  // namespace zuvi::builtinpreview
