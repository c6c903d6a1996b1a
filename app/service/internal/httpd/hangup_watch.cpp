// The watch registers each watched socket with a reactor of its own (besides the connection's) and
// waits there for an error condition: the reactor reports a hang-up or a socket error that way,
// and readable bytes never complete such a wait. The watch starts and ends on the calling thread;
// only the wait's completion runs on the watch's thread, and it touches nothing but its entry's
// flag and callback.
#include "app/service/internal/httpd/hangup_watch.h"

#include <fmt/format.h>

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <system_error>
#include <thread>

namespace zuvi::httpd {

namespace asio = boost::asio;
using local = asio::local::stream_protocol;

struct HangupWatch::Entry {
  Entry(asio::io_context& io, std::function<void()> fn) : sock(io), on_hangup(std::move(fn)) {}
  // Holds the watched descriptor without owning it: released, never closed.
  local::socket sock;
  std::function<void()> on_hangup;
  std::atomic<bool> ended{false};
};

struct HangupWatch::Impl {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  std::thread thread;
};

HangupWatch::HangupWatch(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

HangupWatch::~HangupWatch() {
  // The completions of the last watches' waits run before the thread returns.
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
  auto e = std::make_shared<Entry>(impl_->io, std::move(on_hangup));
  boost::system::error_code ec;
  e->sock.assign(local(), fd, ec);
  if (ec) return base::Err(fmt::format("watch a connection: {}", ec.message()));
  e->sock.async_wait(local::socket::wait_error, [e](const boost::system::error_code& err) {
    if (!err && !e->ended.load()) e->on_hangup();
  });
  return Watching(std::move(e));
}

HangupWatch::Watching& HangupWatch::Watching::operator=(Watching&& other) noexcept {
  if (this != &other) {
    End();
    entry_ = std::move(other.entry_);
  }
  return *this;
}

HangupWatch::Watching::~Watching() { End(); }

void HangupWatch::Watching::End() {
  if (!entry_) return;
  entry_->ended = true;
  // Leaves the watch's reactor at once and cancels the wait; the descriptor stays open.
  boost::system::error_code ignored;
  entry_->sock.release(ignored);
  entry_.reset();
}

}  // namespace zuvi::httpd
