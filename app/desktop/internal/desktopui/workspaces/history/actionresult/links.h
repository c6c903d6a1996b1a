// The one checked way to accept and open web links that actions and previews produce: which
// texts count as a link, which links a phone on the network could open (and so get a QR code),
// and handing a link to the desktop's default browser.
//
// Thread safety: the checks are pure; OpenSystemURL may be called from any thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/desktop/internal/desktopui/widgets/qrcode/qrcode.h"
#include "base/error.h"
#include "platform/desktop_open.h"

namespace zuvi::desktopui::actionresult {

inline constexpr std::string_view kOnlyHTTP = "only http and https URLs are supported";
inline constexpr size_t kMaxScannableURL = 1024;
inline constexpr size_t kMediumLevelMaxURL = 512;
inline constexpr int kQRImagePx = 512;

// text without surrounding white space when it is a single absolute http or https link with a
// host (the scheme in any case), else empty.
std::string ValidHTTPURL(std::string_view text);

// The valid link when a phone on the network could open it: at most 1024 bytes and not naming
// this machine (localhost, *.localhost, a loopback or an unspecified address); else empty.
std::string QRScannableURL(std::string_view text);

// Level M up to 512 bytes, L beyond (a longer link needs the room).
qrcode::Level ActionQRLevel(std::string_view url);

// The QR code of a scannable link, at least 512 pixels across; none for any other text.
std::shared_ptr<const gui::Image> EncodeActionQRImage(std::string_view text);

// Starts the desktop's default handler (xdg-open with the link as its one argument, no shell)
// without waiting for it.
base::Status OpenSystemURL(std::string_view url, const platform::DesktopSession& session = {});

// Opens a valid link through opener when there is one, else OpenSystemURL.
using URLOpener = std::function<base::Status(std::string_view url)>;
base::Status OpenExternalURL(const URLOpener& opener, std::string_view url);

}  // namespace zuvi::desktopui::actionresult
