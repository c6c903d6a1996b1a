// The only file that sees Boost.Beast and Asio (besides the parser it reads with and the hang-up
// watch): the socket and the writes.
#include "app/service/internal/httpd/server.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>
#include <filesystem>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <thread>

#include "app/service/internal/httpd/hangup_watch.h"
#include "base/log.h"
#include "internal/httprouter/request_parser.h"
#include "platform/unix_socket.h"

namespace zuvi::httpd {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

// The refusal of a body larger than limit, with the limit as the caller reads it.
std::string BodyTooLarge(size_t limit) {
  constexpr size_t kMiB = size_t{1} << 20, kKiB = size_t{1} << 10;
  const std::string bound = limit % kMiB == 0   ? fmt::format("{} MiB", limit / kMiB)
                            : limit % kKiB == 0 ? fmt::format("{} KiB", limit / kKiB)
                                                : fmt::format("{} bytes", limit);
  return fmt::format("request body too large: this request takes at most {}", bound);
}

using local = asio::local::stream_protocol;
using Clock = std::chrono::steady_clock;

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

struct Conn {
  asio::io_context io;
  local::socket sock{io};
  std::thread thread;
  std::atomic<bool> finished{false};
  bool woken = false;  // set on the io thread by Stop, a context's end or an eviction
  // Waiting for (the rest of) a request's head, since idle_since_ns; written by the connection's
  // thread, read by the accepting one to choose whom to close for room.
  std::atomic<bool> idle{true};
  std::atomic<int64_t> idle_since_ns{0};
  bool evicted = false;  // guarded by the server's mu
};

// The share of the in-flight body budget one request holds, given back when it is done.
class BodyShare {
 public:
  BodyShare(std::atomic<size_t>& pool, size_t max) : pool_(pool), max_(max) {}
  BodyShare(const BodyShare&) = delete;
  BodyShare& operator=(const BodyShare&) = delete;
  ~BodyShare() { pool_.fetch_sub(held_); }

  bool Take(size_t n) {
    size_t cur = pool_.load();
    do {
      if (n > max_ || cur > max_ - n) return false;
    } while (!pool_.compare_exchange_weak(cur, cur + n));
    held_ += n;
    return true;
  }

 private:
  std::atomic<size_t>& pool_;
  const size_t max_;
  size_t held_ = 0;
};

std::string StatusLine(int status) {
  auto r = http::obsolete_reason(static_cast<http::status>(status));
  std::string_view reason(r.data(), r.size());
  if (reason.empty() || reason == "<unknown-status>") reason = "Unknown";
  return fmt::format("HTTP/1.1 {} {}\r\n", status, reason);
}

// Runs c's io until done() holds, ms pass or the connection is woken (Stop, an eviction); then
// cancels every operation on the socket and returns done() once they have completed.
template <typename Pred>
bool RunUntil(Conn& c, int64_t ms, Pred done) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  c.io.restart();
  while (!done() && !c.woken) {
    if (c.io.run_one_until(deadline) == 0) break;
  }
  // While bytes stream in, a composed read may have its next step queued rather than waiting on
  // the socket when it is cancelled; that step starts another read, which the next round cancels.
  while (!done()) {
    beast::error_code ignored;
    c.sock.cancel(ignored);
    c.io.restart();
    if (c.io.run_one_for(std::chrono::milliseconds(20)) == 0 && c.io.stopped()) break;
  }
  return done();
}

// Writes all of data; false when the peer is gone or does not read in time.
bool WriteAll(Conn& c, std::string_view data, int64_t timeout_ms) {
  bool finished = false;
  beast::error_code ec;
  asio::async_write(c.sock, asio::buffer(data.data(), data.size()),
                    [&](beast::error_code e, size_t) {
                      ec = e;
                      finished = true;
                    });
  if (!RunUntil(c, timeout_ms, [&] { return finished; })) return false;
  return !ec;
}

// After an answer sent before the whole request was read, the peer may still be sending the
// rest: closing at once would reset the connection under it, and a client that writes before it
// reads would see a failed send instead of the answer. So the answer is ended (the peer reads it
// and then the connection's end) and what the peer still sends is read and dropped until it
// closes, up to max_bytes and for at most ms. The connection counts as idle meanwhile, first to
// make room for new ones.
void DrainBeforeClose(Conn& c, size_t max_bytes, int64_t ms) {
  beast::error_code ignored;
  c.sock.shutdown(local::socket::shutdown_send, ignored);
  c.idle_since_ns = NowNs();
  c.idle = true;
  std::array<char, 16 * 1024> scratch;
  size_t dropped = 0;
  bool closed = false;
  std::function<void()> read_more = [&] {
    c.sock.async_read_some(asio::buffer(scratch), [&](beast::error_code ec, size_t n) {
      dropped += n;
      if (ec || dropped >= max_bytes) {
        closed = true;
        return;
      }
      read_more();
    });
  };
  read_more();
  RunUntil(c, ms, [&] { return closed; });
}

std::string Serialize(const Response& r, bool keep_alive) {
  std::string out = StatusLine(r.status);
  if (!r.content_type.empty()) out += fmt::format("Content-Type: {}\r\n", r.content_type);
  for (const Header& h : r.headers) out += fmt::format("{}: {}\r\n", h.name, h.value);
  out += fmt::format("Content-Length: {}\r\n", r.body.size());
  out += keep_alive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
  out += r.body;
  return out;
}

class ConnStream final : public Stream {
 public:
  ConnStream(Conn& c, const Limits& limits) : c_(c), limits_(limits) {}
  // A read still pending refers to this object: end it before going away.
  ~ConnStream() override {
    if (!read_pending_) return;
    beast::error_code ignored;
    c_.sock.cancel(ignored);
    c_.io.restart();
    while (read_pending_ && c_.io.run_one() != 0) {
    }
  }

  base::Status Begin(int status, const std::vector<Header>& headers,
                     int64_t content_length) override {
    if (begun_) return base::Err("reply already begun");
    begun_ = true;
    chunked_ = content_length < 0;
    std::string head = StatusLine(status);
    for (const Header& h : headers) head += fmt::format("{}: {}\r\n", h.name, h.value);
    head += chunked_ ? std::string("Transfer-Encoding: chunked\r\n")
                     : fmt::format("Content-Length: {}\r\n", content_length);
    head += "Connection: close\r\n\r\n";
    return Send(head);
  }

  base::Status Write(std::string_view data) override {
    if (!begun_ || ended_) return base::Err("reply not open");
    if (data.empty()) return {};
    if (!chunked_) return Send(data);
    std::string chunk = fmt::format("{:x}\r\n", data.size());
    chunk.append(data);
    chunk += "\r\n";
    return Send(chunk);
  }

  base::Status End(const std::vector<Header>& trailers) override {
    if (!begun_ || ended_) return base::Err("reply not open");
    ended_ = true;
    if (!chunked_) return {};
    std::string tail = "0\r\n";
    for (const Header& h : trailers) tail += fmt::format("{}: {}\r\n", h.name, h.value);
    tail += "\r\n";
    return Send(tail);
  }

  void WaitPeerClosed(const base::Context& ctx) override {
    ArmRead();
    base::CallbackHandle h = ctx.OnDone([&c = c_] { asio::post(c.io, [&c] { c.woken = true; }); });
    c_.io.restart();
    while (!peer_closed_ && !c_.woken && !ctx.Done()) {
      if (c_.io.run_one() == 0) break;
    }
    h.Stop();
    // Let a wake-up posted meanwhile run before the io context goes away.
    c_.io.restart();
    c_.io.poll();
  }

  bool PeerClosed() override {
    ArmRead();
    c_.io.restart();
    c_.io.poll();
    return peer_closed_ || c_.woken;
  }

  bool begun() const { return begun_; }
  bool ended() const { return ended_; }

 private:
  base::Status Send(std::string_view data) {
    if (peer_closed_ || c_.woken) return base::Err("connection closed");
    if (!WriteAll(c_, data, limits_.write_timeout_ms)) {
      peer_closed_ = true;
      return base::Err("connection closed");
    }
    return {};
  }

  // Keeps one read pending so that the peer's close is seen; bytes the peer sends meanwhile are
  // dropped (the connection closes after the stream).
  void ArmRead() {
    if (read_pending_ || peer_closed_) return;
    read_pending_ = true;
    c_.sock.async_read_some(asio::buffer(scratch_), [this](beast::error_code ec, size_t) {
      read_pending_ = false;
      if (ec) {
        peer_closed_ = true;
      } else {
        ArmRead();
      }
    });
  }

  Conn& c_;
  const Limits& limits_;
  bool begun_ = false;
  bool ended_ = false;
  bool chunked_ = false;
  bool read_pending_ = false;
  bool peer_closed_ = false;
  char scratch_[256];
};

Response Dispatch(const base::Context& ctx, const Handler& handler, const Request& req,
                  const Params& params) {
  try {
    return handler(ctx, req, params);
  } catch (const std::exception& e) {
    return ErrorResponse(500, fmt::format("internal error: {}", e.what()), "internal");
  }
}

}  // namespace

struct Server::Impl {
  Impl(const Router& r, Limits l) : router(r), limits(l) {
    auto [c, cancel_fn] = base::WithCancel(base::Context::Background());
    ctx = c;
    cancel = std::move(cancel_fn);
  }

  void Accept();
  // REQUIRES: mu held. Closes the oldest idle connection when the idle ones have reached their
  // limit or all connections are open; returns how many stay open.
  size_t MakeRoom();
  void Serve(Conn& c);
  // Runs a handler while watching c for its client hanging up, which ends the handler's context;
  // nullopt when the client hung up (nobody is left to read the reply).
  std::optional<Response> Answer(Conn& c, const Handler& handler, const Request& req,
                                 const Params& params);
  bool ReadRequest(Conn& c, beast::flat_buffer& buf, Request& req, bool& keep_alive, Match& m,
                   BodyShare& share);
  void Reap(bool all);

  const Router& router;
  const Limits limits;
  std::string path;
  asio::io_context accept_io;
  local::acceptor acceptor{accept_io};
  std::thread accept_thread;
  base::Context ctx = base::Context::Background();
  base::CancelFunc cancel;
  std::unique_ptr<HangupWatch> hangups;

  std::atomic<size_t> inflight_body_bytes{0};
  mutable std::mutex mu;
  std::list<std::shared_ptr<Conn>> conns;  // guarded by mu
  bool stopping = false;                   // guarded by mu
  std::once_flag stop_once;
};

void Server::Impl::Accept() {
  auto c = std::make_shared<Conn>();
  acceptor.async_accept(c->io, [this, c](beast::error_code ec, local::socket s) {
    if (ec) {
      if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
      Accept();
      return;
    }
    Reap(false);
    {
      std::lock_guard lock(mu);
      if (stopping) return;
      if (MakeRoom() >= limits.max_connections) {
        beast::error_code ignored;
        s.close(ignored);
        Accept();
        return;
      }
      c->sock = std::move(s);
      c->idle_since_ns = NowNs();
      conns.push_back(c);
      c->thread = std::thread([this, c] {
        Serve(*c);
        c->finished = true;
      });
    }
    Accept();
  });
}

size_t Server::Impl::MakeRoom() {
  size_t open = 0;
  size_t idle = 0;
  Conn* oldest = nullptr;
  for (const auto& c : conns) {
    if (c->finished || c->evicted) continue;
    ++open;
    if (!c->idle) continue;
    ++idle;
    if (oldest == nullptr || c->idle_since_ns < oldest->idle_since_ns) oldest = c.get();
  }
  if (oldest == nullptr || (idle < limits.max_idle_connections && open < limits.max_connections)) {
    return open;
  }
  oldest->evicted = true;
  // Checked again on the connection's own thread: one that has meanwhile begun a request is left
  // to finish it.
  asio::post(oldest->io, [this, c = oldest] {
    if (!c->idle) {
      std::lock_guard lock(mu);
      c->evicted = false;
      return;
    }
    c->woken = true;
    beast::error_code ignored;
    c->sock.cancel(ignored);
  });
  return open - 1;
}

void Server::Impl::Reap(bool all) {
  std::list<std::shared_ptr<Conn>> done;
  {
    std::lock_guard lock(mu);
    for (auto it = conns.begin(); it != conns.end();) {
      if (all || (*it)->finished) {
        done.push_back(std::move(*it));
        it = conns.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& c : done) {
    if (c->thread.joinable()) c->thread.join();
  }
}

// Reads one request into req, with the route it is for in m (none: m says why) and its body's
// share of the in-flight budget in share. On a malformed or oversized request answers with its
// error; false when the connection is to be closed without serving.
bool Server::Impl::ReadRequest(Conn& c, beast::flat_buffer& buf, Request& req, bool& keep_alive,
                               Match& m, BodyShare& share) {
  const size_t record_limit = std::min(limits.max_record_body_bytes, limits.max_body_bytes);
  RequestParser parser;
  parser.header_limit(static_cast<uint32_t>(limits.max_header_bytes));
  parser.body_limit(limits.max_body_bytes);
  beast::error_code ec;
  bool finished = false;
  c.idle_since_ns = NowNs();
  c.idle = true;
  http::async_read_header(c.sock, buf, parser, [&](beast::error_code e, size_t) {
    ec = e;
    finished = true;
  });
  const bool read = RunUntil(c, limits.idle_timeout_ms, [&] { return finished; });
  c.idle = false;
  if (!read || c.woken) return false;
  auto refuse = [&](int status, std::string_view message,
                    std::string_view reason = "invalid_argument") {
    Response r = ErrorResponse(status, message, reason);
    if (WriteAll(c, Serialize(r, false), limits.write_timeout_ms)) {
      DrainBeforeClose(c, limits.max_body_bytes, limits.write_timeout_ms);
    }
    return false;
  };
  auto malformed = [&] {
    const std::string why =
        parser.folded_field().empty()
            ? ec.message()
            : fmt::format("obsolete line folding in header {}", parser.folded_field());
    return refuse(400, fmt::format("malformed request: {}", why));
  };
  if (ec == http::error::header_limit) return refuse(431, "request header too large");
  if (ec == http::error::body_limit) return refuse(413, BodyTooLarge(limits.max_body_bytes));
  if (ec == http::error::end_of_stream || ec == asio::error::eof ||
      ec == asio::error::connection_reset || ec == asio::error::operation_aborted) {
    return false;
  }
  if (ec) return malformed();
  const auto& head = parser.get();
  req.method = std::string(head.method_string());
  req.target = std::string(head.target());
  if (base::Status st = ParseTarget(req.target, req); !st) {
    return refuse(400, fmt::format("invalid request target: {}", st.error().message()));
  }
  // The route decides how large a body may be, before any of it is read.
  m = router.Find(req.method, req.segments);
  const size_t body_limit =
      m.route != nullptr && m.route->body == Body::kContent ? limits.max_body_bytes : record_limit;
  const auto length = parser.content_length();  // boost::optional<uint64_t>
  if (length && *length > body_limit) return refuse(413, BodyTooLarge(body_limit));
  if (!parser.is_done()) {
    parser.body_limit(body_limit);
    if (!share.Take(length ? static_cast<size_t>(*length) : body_limit)) {
      return refuse(503, "the service is busy reading other requests; try again", "unavailable");
    }
    if (beast::iequals(head[http::field::expect], "100-continue")) {
      if (!WriteAll(c, "HTTP/1.1 100 Continue\r\n\r\n", limits.write_timeout_ms)) return false;
    }
    finished = false;
    http::async_read(c.sock, buf, parser, [&](beast::error_code e, size_t) {
      ec = e;
      finished = true;
    });
    if (!RunUntil(c, limits.idle_timeout_ms, [&] { return finished; })) return false;
    if (c.woken) return false;
    if (ec == http::error::body_limit) return refuse(413, BodyTooLarge(body_limit));
    if (ec == http::error::end_of_stream || ec == asio::error::eof ||
        ec == asio::error::connection_reset || ec == asio::error::operation_aborted) {
      return false;
    }
    if (ec) return malformed();
  }
  auto msg = parser.release();
  req.headers.clear();
  for (const auto& f : msg) {
    req.headers.push_back(Header{std::string(f.name_string()), std::string(f.value())});
  }
  req.body = std::move(msg.body());
  keep_alive = msg.keep_alive();
  return true;
}

std::optional<Response> Server::Impl::Answer(Conn& c, const Handler& handler, const Request& req,
                                             const Params& params) {
  auto [handler_ctx, end] = base::WithCancel(ctx);
  auto hung_up = std::make_shared<std::atomic<bool>>(false);
  Response r;
  {
    // A connection that cannot be watched (the process is out of descriptors) is served to the
    // end, as if its client stayed.
    base::Result<HangupWatch::Watching> watching =
        hangups->Watch(c.sock.native_handle(), [end, hung_up] {
          hung_up->store(true);
          end(base::Error(kErrClientGone));
        });
    r = Dispatch(handler_ctx, handler, req, params);
  }  // The watch ends before the reply goes out: a hang-up from then on is the write's to see.
  if (hung_up->load()) return std::nullopt;
  return r;
}

void Server::Impl::Serve(Conn& c) {
  beast::flat_buffer buf;
  while (!ctx.Done()) {
    Request req;
    bool keep_alive = false;
    Match m;
    BodyShare share(inflight_body_bytes, limits.max_inflight_body_bytes);
    if (!ReadRequest(c, buf, req, keep_alive, m, share)) break;
    if (m.route == nullptr) {
      Response r = m.status == 405 ? ErrorResponse(405, "method not allowed", "unsupported")
                                   : ErrorResponse(404, "no such route", "not_found");
      if (!WriteAll(c, Serialize(r, keep_alive), limits.write_timeout_ms) || !keep_alive) break;
      continue;
    }
    if (m.route->handler) {
      std::optional<Response> r = Answer(c, m.route->handler, req, m.params);
      if (!r) break;
      if (!WriteAll(c, Serialize(*r, keep_alive), limits.write_timeout_ms) || !keep_alive) break;
      continue;
    }
    ConnStream s(c, limits);
    try {
      m.route->stream(ctx, req, m.params, s);
    } catch (const std::exception& e) {
      if (!s.begun()) {
        WriteAll(c, Serialize(ErrorResponse(500, e.what(), "internal"), false),
                 limits.write_timeout_ms);
      }
    }
    if (!s.begun()) {
      WriteAll(c, Serialize(ErrorResponse(500, "reply not written", "internal"), false),
               limits.write_timeout_ms);
    }
    break;
  }
  beast::error_code ignored;
  c.sock.shutdown(local::socket::shutdown_both, ignored);
  c.sock.close(ignored);
  c.io.restart();
  c.io.poll();
}

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Server::~Server() { Stop(); }

base::Result<std::unique_ptr<Server>> Server::Start(const std::string& socket_path,
                                                    const Router& router, Limits limits) {
  // Asio throws where an address does not fit; clients dial the path as it is.
  ZUVI_RETURN_IF_ERROR(platform::CheckDirectSocketPath(socket_path));
  try {
    return StartListening(socket_path, router, limits);
  } catch (const std::exception& e) {
    return base::Err(fmt::format("listen on {}: {}", socket_path, e.what()));
  }
}

base::Result<std::unique_ptr<Server>> Server::StartListening(const std::string& socket_path,
                                                             const Router& router, Limits limits) {
  auto impl = std::make_unique<Impl>(router, limits);
  impl->path = socket_path;
  ZUVI_ASSIGN_OR_RETURN(impl->hangups, HangupWatch::Start());
  beast::error_code ec;
  impl->acceptor.open(local(), ec);
  if (!ec) impl->acceptor.bind(local::endpoint(socket_path), ec);
  if (ec) return base::Err(fmt::format("listen on {}: {}", socket_path, ec.message()));
  std::error_code fec;
  std::filesystem::permissions(
      socket_path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, fec);
  if (fec) return base::Err(fmt::format("chmod {}: {}", socket_path, fec.message()));
  impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return base::Err(fmt::format("listen on {}: {}", socket_path, ec.message()));
  impl->Accept();
  Impl* raw = impl.get();
  impl->accept_thread = std::thread([raw] { raw->accept_io.run(); });
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

void Server::Stop() {
  if (!impl_) return;
  Impl& s = *impl_;
  std::call_once(s.stop_once, [&s] {
    {
      std::lock_guard lock(s.mu);
      s.stopping = true;
      for (auto& c : s.conns) {
        asio::post(c->io, [c = c.get()] {
          c->woken = true;
          beast::error_code ignored;
          c->sock.cancel(ignored);
        });
      }
    }
    s.cancel();
    asio::post(s.accept_io, [&s] {
      beast::error_code ignored;
      s.acceptor.close(ignored);
    });
    if (s.accept_thread.joinable()) s.accept_thread.join();
    s.Reap(true);
    s.hangups.reset();
    std::error_code ec;
    std::filesystem::remove(s.path, ec);
  });
}

size_t Server::connections() const {
  std::lock_guard lock(impl_->mu);
  size_t n = 0;
  for (const auto& c : impl_->conns) n += c->finished ? 0 : 1;
  return n;
}

}  // namespace zuvi::httpd
