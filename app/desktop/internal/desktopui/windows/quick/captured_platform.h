// The panel role's paste platform: the native platform, except that capturing the target gives
// the target the helper captured before it asked the role to open (or that capture's failure),
// never a capture of its own, which would find the panel itself.
//
// Thread safety: SetCaptured and ClearCaptured run on the UI thread between actions; the other
// operations follow the wrapped platform's rules.
#pragma once

#include <memory>

#include "app/desktop/internal/quickpanel/platform.h"
#include "base/error.h"

namespace zuvi::desktopui::quickpanel {

class CapturedPlatform final : public ::zuvi::quickpanel::Platform,
                               public ::zuvi::quickpanel::ForegroundHandoff,
                               public ::zuvi::quickpanel::PastePreparer {
 public:
  explicit CapturedPlatform(std::shared_ptr<::zuvi::quickpanel::Platform> native)
      : native_(std::move(native)) {}

  // The target of the current activation and its capture failure (none: ok).
  void SetCaptured(const ::zuvi::quickpanel::Target& target, base::Status capture_error);
  void ClearCaptured();
  ::zuvi::quickpanel::Platform& native() { return *native_; }

  base::Result<::zuvi::quickpanel::Target> Capture() override;
  base::Status Check(const ::zuvi::quickpanel::Target& target) override;
  base::Status Activate(const ::zuvi::quickpanel::Target& target) override;
  bool OwnsForeground() override;
  base::Result<bool> Ready(const ::zuvi::quickpanel::Target& target) override;
  base::Status Paste(const ::zuvi::quickpanel::Target& target) override;
  void Close() override { native_->Close(); }
  // False when the native platform has no foreground hand-off.
  bool ActivateBeforeHide() override;
  // Succeeds at once when the native platform needs no preparation.
  base::Status PreparePaste(const base::Context& ctx) override;

 private:
  std::shared_ptr<::zuvi::quickpanel::Platform> native_;
  ::zuvi::quickpanel::Target target_;
  base::Status capture_error_;
};

// The capture failure of an activation's error code: none for "", else the panel's error of that
// code (an unknown code means the target is unavailable).
base::Status CaptureFailureOfCode(const std::string& code);

}  // namespace zuvi::desktopui::quickpanel
