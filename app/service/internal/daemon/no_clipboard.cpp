#include "app/service/internal/daemon/clipboard.h"

namespace zuvi::daemon {
namespace {

class NoClipboard final : public ClipboardSource {
 public:
  bool Available() const override { return false; }
  engine::HostCapabilities Capabilities() const override {
    engine::HostCapabilities caps;
    caps.observe = std::string(engine::abilities::kUnsupported);
    caps.apply = std::string(engine::abilities::kUnsupported);
    return caps;
  }
  base::Status Watch(const base::Context&, const ChangeHandler&) override {
    return base::Err(kErrClipboardUnsupported);
  }
  base::Status Apply(const base::Context&, const clip::Snapshot&, std::string_view) override {
    return base::Err(kErrClipboardUnsupported);
  }
  bool Matches(std::string_view) const override { return false; }
};

}  // namespace

std::unique_ptr<ClipboardSource> NewNoClipboard() { return std::make_unique<NoClipboard>(); }

}  // namespace zuvi::daemon
