// The desktop's client of the service's clipboard bridge: the service owns clipboard access, so a
// history item is applied by asking the service, which writes the clipboard and answers with a
// mark naming what it wrote; before a paste the mark is checked once against the clipboard.
//
//   helper::DaemonClipboard clip(client);
//   auto [mark, err] = clip.Apply(ctx, id, /*plain=*/false);
//   if (err.ok() && clip.Matches(mark)) ... send the paste keystroke
//
// Failures come back as the quick panel's error values below, compared by identity.
//
// Thread safety: holds no mutable state; any thread, concurrently.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "app/desktop/internal/quickpanel/errors.h"
#include "base/context.h"
#include "base/error.h"
#include "internal/localapi/localapi.h"

namespace zuvi::helper {

// The quick panel's error values, shared with its controller.
inline const base::ErrorKind& kErrTargetUnavailable = quickpanel::kErrTargetUnavailable;
inline const base::ErrorKind& kErrTargetFocusChanged = quickpanel::kErrTargetFocusChanged;
inline const base::ErrorKind& kErrInputUnavailable = quickpanel::kErrInputUnavailable;
inline const base::ErrorKind& kErrNoPlainText = quickpanel::kErrNoPlainText;
inline const base::ErrorKind& kErrClipboardChanged = quickpanel::kErrClipboardChanged;
inline const base::ErrorKind& kErrSecureInput = quickpanel::kErrSecureInput;
inline const base::ErrorKind& kErrPermissionRequired = quickpanel::kErrPermissionRequired;
inline const base::ErrorKind& kErrUnsupportedSession = quickpanel::kErrUnsupportedSession;

// The error of a failure code of the apply route (unknown codes: target unavailable).
base::Error ClipboardFailure(std::string_view code);

// A desktop-side applier for a service that cannot reach the clipboard.
class ClipboardFallback {
 public:
  virtual ~ClipboardFallback() = default;
  virtual std::pair<std::string, base::Status> Apply(const base::Context& ctx,
                                                     const api::Client& client, std::string_view id,
                                                     bool plain, bool local_only) = 0;
  virtual bool Matches(std::string_view mark) = 0;
  virtual void Close() = 0;
};

class DaemonClipboard {
 public:
  explicit DaemonClipboard(api::Client daemon, std::shared_ptr<ClipboardFallback> fallback = {})
      : daemon_(std::move(daemon)), fallback_(std::move(fallback)) {}

  // (mark, error).
  std::pair<std::string, base::Status> Apply(const base::Context& ctx, std::string_view id,
                                             bool plain) const {
    return ApplyWith(ctx, daemon_, id, plain, false);
  }
  std::pair<std::string, base::Status> ApplyLocalOnly(const base::Context& ctx, std::string_view id,
                                                      bool plain) const {
    return ApplyWith(ctx, daemon_, id, plain, true);
  }
  // client: the caller's client, used only by the fallback.
  std::pair<std::string, base::Status> ApplyWith(const base::Context& ctx,
                                                 const api::Client& client, std::string_view id,
                                                 bool plain, bool local_only) const;
  // Whether the clipboard still carries mark; never fails (false instead). Bounded by 1 s of its
  // own, whatever the caller's deadline.
  bool Matches(std::string_view mark) const;
  void Close() const {
    if (fallback_) fallback_->Close();
  }

 private:
  api::Client daemon_;
  std::shared_ptr<ClipboardFallback> fallback_;
};

}  // namespace zuvi::helper
