// A ByteStream over a pair of pipes, one read and one written: a child process's stdout and
// stdin on the host side, the process's own stdin and stdout on the plugin side. It offers its
// descriptors, so a connection over it reads without blocking (ByteStream::Input).
//
//   auto stream = std::make_shared<rpc::PipeStream>(proc.shared_stdout(), proc.shared_stdin());
//
// Thread safety: as the pipes: one reader and any number of writers at a time.
#pragma once

#include <memory>
#include <utility>

#include "platform/process.h"
#include "plugin/rpc/conn.h"

namespace zuvi::plugin::rpc {

class PipeStream : public ByteStream {
 public:
  PipeStream(std::shared_ptr<platform::PipeReader> r, std::shared_ptr<platform::PipeWriter> w)
      : r_(std::move(r)), w_(std::move(w)) {}
  base::Result<size_t> Read(std::span<uint8_t> buf) override { return r_->Read(buf); }
  base::Status Write(std::span<const uint8_t> data) override { return w_->Write(data); }
  // Closes the read end, then the write end; the write end's result is returned.
  base::Status Close() override {
    (void)r_->Close();
    return w_->Close();
  }
  InputFds Input() const override {
    if (!offer_input_) return {};
    return {r_->fd(), r_->closed_fd()};
  }
  base::Result<size_t> TryRead(std::span<uint8_t> buf) override { return r_->TryRead(buf); }
  // A pipe's Write holds the pipe's lock until all of the data is written.
  bool WholeWrites() const override { return true; }
  // For tests: with false, the connection reads with blocking reads, as over a stream that has
  // no descriptors. Set before the connection starts.
  void set_offer_input(bool offer) { offer_input_ = offer; }

 private:
  std::shared_ptr<platform::PipeReader> r_;
  std::shared_ptr<platform::PipeWriter> w_;
  bool offer_input_ = true;
};

}  // namespace zuvi::plugin::rpc
