#include "internal/nativeboard/nativeboard.h"

namespace zuvi::nativeboard {
namespace {

namespace pc = platform::clipboard;

class X11Access final : public Access {
 public:
  explicit X11Access(std::unique_ptr<pc::X11Reader> reader) : reader_(std::move(reader)) {}
  uint64_t Changes() override { return reader_->Changes(); }
  base::Result<std::optional<pc::OwnerState>> Owner(const base::Context& ctx,
                                                    bool with_source) override {
    return reader_->Owner(ctx, with_source);
  }
  base::Result<std::vector<std::string>> Targets(const base::Context& ctx) override {
    return reader_->Targets(ctx);
  }
  base::Result<std::vector<uint8_t>> Read(const base::Context& ctx, std::string_view target,
                                          size_t max_bytes) override {
    return reader_->Read(ctx, target, max_bytes);
  }

 private:
  std::unique_ptr<pc::X11Reader> reader_;
};

base::Result<std::unique_ptr<Access>> OpenX11(const std::string& display) {
  auto reader = pc::X11Reader::Open(display);
  if (!reader) return base::Err(base::Wrap(std::move(reader).error(), "clipboard"));
  return std::unique_ptr<Access>(new X11Access(std::move(*reader)));
}

}  // namespace

base::Result<Board> Board::New(std::string display) {
  // The session check: a display this process can read the selection on.
  if (!OpenX11(display)) return base::Err(kErrSessionUnavailable);
  return Board([display] { return OpenX11(display); });
}

}  // namespace zuvi::nativeboard
