#include "app/service/internal/daemon/clipboard.h"

namespace zuvi::daemon {
namespace {

class NoClipboard final : public ClipboardSource {
 public:
  bool Available() const override { return false; }
  base::Status Watch(const base::Context&, const std::function<void(clip::Snapshot)>&) override {
    return base::Err(kErrClipboardUnsupported);
  }
  base::Result<std::string> Apply(const base::Context&, const clip::Snapshot&) override {
    return base::Err(kErrClipboardUnsupported);
  }
  bool Matches(std::string_view) const override { return false; }
};

}  // namespace

std::unique_ptr<ClipboardSource> NewNoClipboard() { return std::make_unique<NoClipboard>(); }

}  // namespace zuvi::daemon
