// A small reader of absolute URLs for the feed's own rules. A general-purpose parser normalises
// (adds "/", rewrites short IPv4 forms, accepts an empty authority), which these rules must see as
// written; this one only splits and checks.
//
// Thread safety: pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace zuvi::announcements {

struct FeedURL {
  std::string scheme;  // lower case
  bool has_userinfo = false;
  std::string host;  // IPv6 without its brackets
  bool bracketed = false;
  std::string port;  // digits; empty when none
  std::string path;
  std::optional<std::string> query;  // after "?", undecoded
  std::optional<std::string> fragment;

  // The URL written back, query and fragment included.
  std::string String() const;
};

// scheme ":" "//" [userinfo "@"] host [":" port] path ["?" query] ["#" fragment]. Fails on a
// missing or malformed scheme, a missing "//", control characters or spaces, a port that is not
// all digits, an unclosed or invalid bracketed host, and invalid percent escapes.
base::Result<FeedURL> ParseFeedURL(std::string_view text);

// The query's pairs, percent escapes and "+" decoded; fails on an invalid escape.
using QueryPairs = std::vector<std::pair<std::string, std::string>>;
base::Result<QueryPairs> ParseQuery(std::string_view query);
// Sets name (replacing every pair of that name) and returns the pairs encoded with their keys in
// sorted order (stable for repeated keys), values escaped as form values.
void SetQuery(QueryPairs& pairs, std::string_view name, std::string_view value);
std::string EncodeQuery(QueryPairs pairs);

// Resolves a Location value against the URL that answered with it.
base::Result<FeedURL> ResolveReference(const FeedURL& base, std::string_view ref);

}  // namespace zuvi::announcements
