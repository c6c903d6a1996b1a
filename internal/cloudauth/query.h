// URL query strings and form bodies ("a=1&b=x+y"), encoded and decoded as browsers and the cloud
// service do: keys sorted on encoding, "+" for a space, %XX for every byte but letters, digits and
// "-_.~".
//
// Thread safety: values and pure functions.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zuvi::cloudauth {

struct QueryValues {
  std::vector<std::pair<std::string, std::string>> items;  // in the order given

  // The first value of key, or "".
  std::string First(std::string_view key) const;
  bool Has(std::string_view key) const;
};

// Pairs that do not decode (a bad %-escape) are skipped.
QueryValues ParseQuery(std::string_view query);
std::string EncodeQuery(std::vector<std::pair<std::string, std::string>> items);
std::string QueryEscape(std::string_view s);

}  // namespace zuvi::cloudauth
