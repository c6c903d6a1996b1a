#include "app/p2p/addresses.h"

#include <algorithm>

namespace zuvi::p2p {
namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool AnyAddress(std::string_view host) { return host.empty() || host == "0.0.0.0" || host == "::"; }

bool LinkLocalV6(std::string_view address) {
  return address.size() >= 4 && (address.substr(0, 4) == "fe80" || address.substr(0, 4) == "FE80");
}

}  // namespace

std::vector<Endpoint> ParseAddressList(std::string_view text) {
  std::vector<Endpoint> out;
  while (!text.empty()) {
    const size_t comma = text.find(',');
    const std::string_view entry = Trim(text.substr(0, comma));
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    std::optional<std::pair<std::string, uint16_t>> hp = platform::SplitHostPort(entry);
    if (!hp || hp->first.empty() || hp->second == 0) continue;
    Endpoint e{hp->first, hp->second};
    if (std::find(out.begin(), out.end(), e) == out.end()) out.push_back(std::move(e));
  }
  return out;
}

std::string FormatAddressList(const std::vector<Endpoint>& endpoints) {
  std::string out;
  for (const Endpoint& e : endpoints) {
    const std::string entry = platform::JoinHostPort(e.host, e.port);
    const size_t need = out.size() + (out.empty() ? 0 : 1) + entry.size();
    if (need > kMaxAddressText) break;
    if (!out.empty()) out.push_back(',');
    out += entry;
  }
  return out;
}

std::vector<Endpoint> UsableEndpoints(const std::vector<platform::NetInterface>& interfaces,
                                      std::string_view listen_host, uint16_t port) {
  std::vector<Endpoint> out;
  if (!AnyAddress(listen_host)) {
    out.push_back(Endpoint{std::string(listen_host), port});
    return out;
  }
  const bool v6 = listen_host == "::";
  for (const platform::NetInterface& nif : interfaces) {
    if (!nif.up || nif.loopback) continue;
    for (const std::string& prefix : nif.prefixes) {
      const std::string address = prefix.substr(0, prefix.find('/'));
      const bool is_v6 = address.find(':') != std::string::npos;
      if (is_v6 && (!v6 || LinkLocalV6(address))) continue;
      Endpoint e{address, port};
      if (std::find(out.begin(), out.end(), e) == out.end()) out.push_back(std::move(e));
    }
  }
  return out;
}

}  // namespace zuvi::p2p
