#include "app/desktop/internal/quickpanel/unsupported_platform.h"

namespace zuvi::quickpanel {

namespace {

class UnsupportedPlatform : public Platform {
 public:
  base::Result<Target> Capture() override { return base::Err(kErrUnsupportedSession); }
  base::Status Check(const Target&) override { return base::Err(kErrUnsupportedSession); }
  base::Status Activate(const Target&) override { return base::Err(kErrUnsupportedSession); }
  bool OwnsForeground() override { return false; }
  base::Result<bool> Ready(const Target&) override { return base::Err(kErrUnsupportedSession); }
  base::Status Paste(const Target&) override { return base::Err(kErrUnsupportedSession); }
};

}  // namespace

std::unique_ptr<Platform> NewUnsupportedPlatform() {
  return std::make_unique<UnsupportedPlatform>();
}

}  // namespace zuvi::quickpanel
