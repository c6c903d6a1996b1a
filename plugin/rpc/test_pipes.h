// Test helper: two connected ByteStreams over a pair of real pipes.
#pragma once

#include <memory>
#include <utility>

#include "platform/process.h"
#include "plugin/rpc/conn.h"

namespace zuvi::plugin::rpc::testing {

class PipeStream final : public ByteStream {
 public:
  PipeStream(std::unique_ptr<platform::PipeReader> r, std::unique_ptr<platform::PipeWriter> w)
      : r_(std::move(r)), w_(std::move(w)) {}
  base::Result<size_t> Read(std::span<uint8_t> buf) override { return r_->Read(buf); }
  base::Status Write(std::span<const uint8_t> data) override { return w_->Write(data); }
  base::Status Close() override {
    (void)r_->Close();
    return w_->Close();
  }
  InputFds Input() const override {
    if (!ready_) return {};
    return {r_->fd(), r_->closed_fd()};
  }
  base::Result<size_t> TryRead(std::span<uint8_t> buf) override { return r_->TryRead(buf); }
  // Off: the connection reads with Read only, as over a stream without a descriptor.
  void set_ready(bool ready) { ready_ = ready; }

 private:
  std::unique_ptr<platform::PipeReader> r_;
  std::unique_ptr<platform::PipeWriter> w_;
  bool ready_ = true;
};

inline std::pair<std::shared_ptr<PipeStream>, std::shared_ptr<PipeStream>> StreamPair() {
  platform::Pipe a = std::move(*platform::MakePipe());
  platform::Pipe b = std::move(*platform::MakePipe());
  return {std::make_shared<PipeStream>(std::move(a.reader), std::move(b.writer)),
          std::make_shared<PipeStream>(std::move(b.reader), std::move(a.writer))};
}

}  // namespace zuvi::plugin::rpc::testing
