// The watch waits for an error condition on a duplicate of each watched socket: the reactor reports
// a hang-up or a socket error that way, and readable bytes never complete such a wait. Every
// operation on a watched socket runs on the watch's thread, in the order it was asked for.
#include "app/service/internal/httpd/hangup_watch.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/post.hpp>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

namespace zuvi::httpd {

namespace asio = boost::asio;
using local = asio::local::stream_protocol;

struct HangupWatch::Entry {
  Entry(asio::io_context& io, std::function<void()> fn) : sock(io), on_hangup(std::move(fn)) {}
  local::socket sock;  // the duplicate
  std::function<void()> on_hangup;
  bool ended = false;  // on the watch's thread
};

struct HangupWatch::Impl {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  std::thread thread;
};

HangupWatch::HangupWatch(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

HangupWatch::~HangupWatch() {
  // What is still queued (the ends of the last watches) runs before the thread returns.
  impl_->work.reset();
  if (impl_->thread.joinable()) impl_->thread.join();
}

base::Result<std::unique_ptr<HangupWatch>> HangupWatch::Start() {
  auto impl = std::make_unique<Impl>();
  Impl* raw = impl.get();
  try {
    impl->thread = std::thread([raw] { raw->io.run(); });
  } catch (const std::system_error& e) {
    return base::Err(fmt::format("start the hang-up watch: {}", e.what()));
  }
  return std::unique_ptr<HangupWatch>(new HangupWatch(std::move(impl)));
}

base::Result<HangupWatch::Watching> HangupWatch::Watch(int fd, std::function<void()> on_hangup) {
  const int dup = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (dup < 0) return base::Err(fmt::format("watch a connection: {}", std::strerror(errno)));
  auto e = std::make_shared<Entry>(impl_->io, std::move(on_hangup));
  asio::post(impl_->io, [e, dup] {
    boost::system::error_code ec;
    e->sock.assign(local(), dup, ec);
    if (ec) {
      ::close(dup);
      return;
    }
    e->sock.async_wait(local::socket::wait_error, [e](const boost::system::error_code& err) {
      if (!err && !e->ended) e->on_hangup();
    });
  });
  return Watching(this, std::move(e));
}

HangupWatch::Watching& HangupWatch::Watching::operator=(Watching&& other) noexcept {
  if (this != &other) {
    End();
    watch_ = other.watch_;
    entry_ = std::move(other.entry_);
  }
  return *this;
}

HangupWatch::Watching::~Watching() { End(); }

void HangupWatch::Watching::End() {
  if (!entry_) return;
  asio::post(watch_->impl_->io, [e = std::move(entry_)] {
    e->ended = true;
    boost::system::error_code ignored;
    e->sock.close(ignored);
  });
}

}  // namespace zuvi::httpd
