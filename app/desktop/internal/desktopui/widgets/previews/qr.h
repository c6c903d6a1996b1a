// Whether a decoded QR text is a web link the card may offer to open.
//
// Thread safety: pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zuvi::desktopui::previews {

struct QRLink {
  std::string url;   // the link as shown and checked, which is the link opened
  std::string host;  // without the port, an IPv6 address without its brackets
};

// An http(s) link with a host and without a user name before it; none for anything else.
std::optional<QRLink> QRLinkOf(std::string_view text);

}  // namespace zuvi::desktopui::previews
