#include "app/desktop/internal/desktopui/windows/quick/captured_platform.h"

#include "app/desktop/internal/quickpanel/errors.h"

namespace zuvi::desktopui::quickpanel {

using ::zuvi::quickpanel::Target;

void CapturedPlatform::SetCaptured(const Target& target, base::Status capture_error) {
  target_ = target;
  capture_error_ = std::move(capture_error);
}

void CapturedPlatform::ClearCaptured() {
  target_ = Target{};
  capture_error_ = {};
}

base::Result<Target> CapturedPlatform::Capture() {
  if (!capture_error_) return base::Err(capture_error_.error());
  return target_;
}

base::Status CapturedPlatform::Check(const Target& target) { return native_->Check(target); }
base::Status CapturedPlatform::Activate(const Target& target) { return native_->Activate(target); }
bool CapturedPlatform::OwnsForeground() { return native_->OwnsForeground(); }
base::Result<bool> CapturedPlatform::Ready(const Target& target) { return native_->Ready(target); }
base::Status CapturedPlatform::Paste(const Target& target) { return native_->Paste(target); }

bool CapturedPlatform::ActivateBeforeHide() {
  auto* handoff = dynamic_cast<::zuvi::quickpanel::ForegroundHandoff*>(native_.get());
  return handoff != nullptr && handoff->ActivateBeforeHide();
}

base::Status CapturedPlatform::PreparePaste(const base::Context& ctx) {
  auto* preparer = dynamic_cast<::zuvi::quickpanel::PastePreparer*>(native_.get());
  return preparer != nullptr ? preparer->PreparePaste(ctx) : base::Status{};
}

base::Status CaptureFailureOfCode(const std::string& code) {
  if (code.empty()) return {};
  return base::Err(::zuvi::quickpanel::ErrorOfFailureCode(code));
}

}  // namespace zuvi::desktopui::quickpanel
