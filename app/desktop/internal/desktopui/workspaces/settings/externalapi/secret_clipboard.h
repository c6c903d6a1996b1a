// Copies a secret (the access token) to the X11 clipboard together with the hint by which
// clipboard histories and sync leave it out, this program's own service included. It serves the
// copy from its own connection until another client takes the clipboard or the object goes.
//
//   auto clip = std::make_shared<externalapi::SecretClipboard>("");
//   base::Status st = clip->Copy(token);
//
// Thread safety: Copy may be called from any thread; it blocks for at most kCopyTimeoutMs.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/clipboard/x11_clipboard.h"

namespace zuvi::desktopui::externalapi {

class SecretClipboard {
 public:
  static constexpr int64_t kCopyTimeoutMs = 2'000;

  // display: "" for $DISPLAY; connects on the first Copy.
  explicit SecretClipboard(std::string display) : display_(std::move(display)) {}

  // Errors: the display cannot be reached (base::kErrUnsupported without one), the clipboard
  // could not be taken in time.
  base::Status Copy(std::string_view secret);

 private:
  std::mutex mu_;
  std::string display_;
  std::unique_ptr<platform::clipboard::X11Clipboard> board_;  // guarded by mu_
};

}  // namespace zuvi::desktopui::externalapi
