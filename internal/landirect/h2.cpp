#include "internal/landirect/h2.h"

#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "base/clock.h"

#include "internal/landirect/byte_queue.h"
#include "internal/landirect/landirect.h"

namespace zuvi::landirect {

namespace {

constexpr size_t kHeaderLimit = 8192;
constexpr size_t kMaxRequestBody = 65536;
constexpr size_t kWriteHighWater = 1 << 20;
constexpr size_t kReadLowWater = 256 << 10;
// Output gathered from the session before it is written.
constexpr size_t kWriteBatch = 65536;
constexpr int64_t kPingAfterMs = 45000;
constexpr int64_t kPingAnswerMs = 8000;
constexpr int64_t kIdleCloseMs = 45000;   // a server connection without streams
constexpr int64_t kWriteStallMs = 45000;  // pending output of which no byte could be written
constexpr const char* kAuthority = "transfer.zuvi-lan.invalid";

struct Stream {
  int32_t id = 0;
  std::condition_variable cv;
  bool closed = false;
  size_t header_bytes = 0;
  // Server: the request, then the response as the handler writes it.
  Request req;
  bool dispatched = false;
  bool submitted = false;
  ByteQueue out;
  bool done = false;
  bool deferred = false;
  Headers trailers;
  // Client: the request body, then the response as it arrives.
  std::string req_body;
  size_t req_off = 0;
  int status = 0;
  Headers headers;
  Headers trailers_in;
  bool headers_done = false;
  bool ended = false;
  ByteQueue in;
  size_t in_wanted = 0;  // bytes the waiting reader needs before it is woken
};

nghttp2_nv Nv(const std::string& name, const std::string& value) {
  return {reinterpret_cast<uint8_t*>(const_cast<char*>(name.data())),
          reinterpret_cast<uint8_t*>(const_cast<char*>(value.data())), name.size(), value.size(),
          NGHTTP2_NV_FLAG_NONE};
}

}  // namespace

class H2Session : public std::enable_shared_from_this<H2Session> {
 public:
  ~H2Session() {
    if (s_ != nullptr) nghttp2_session_del(s_);
  }

  static std::shared_ptr<H2Session> New(TlsConn* conn, bool server, Handler* handler,
                                        const base::Context& ctx) {
    auto self = std::make_shared<H2Session>();
    self->conn_ = conn;
    self->server_ = server;
    self->handler_ = handler;
    self->ctx_ = ctx;
    nghttp2_session_callbacks* cb = nullptr;
    nghttp2_session_callbacks_new(&cb);
    nghttp2_session_callbacks_set_on_begin_headers_callback(cb, OnBeginHeaders);
    nghttp2_session_callbacks_set_on_header_callback(cb, OnHeader);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(cb, OnData);
    nghttp2_session_callbacks_set_on_frame_recv_callback(cb, OnFrame);
    nghttp2_session_callbacks_set_on_stream_close_callback(cb, OnStreamClose);
    nghttp2_session_callbacks_set_data_source_read_length_callback(cb, ReadLength);
    nghttp2_session_callbacks_set_send_data_callback(cb, SendData);
    nghttp2_option* opt = nullptr;
    nghttp2_option_new(&opt);
    nghttp2_option_set_max_send_header_block_length(opt, 65536);
    const int rv = server ? nghttp2_session_server_new2(&self->s_, cb, self.get(), opt)
                          : nghttp2_session_client_new2(&self->s_, cb, self.get(), opt);
    nghttp2_option_del(opt);
    nghttp2_session_callbacks_del(cb);
    if (rv != 0) return nullptr;
    std::vector<nghttp2_settings_entry> settings;
    if (server) {
      settings = {{NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, 8},
                  {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, 65536},
                  {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, kHeaderLimit}};
    } else {
      settings = {{NGHTTP2_SETTINGS_ENABLE_PUSH, 0},
                  {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, 1 << 20},
                  {NGHTTP2_SETTINGS_MAX_FRAME_SIZE, 131072},
                  {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, kHeaderLimit}};
    }
    if (nghttp2_submit_settings(self->s_, NGHTTP2_FLAG_NONE, settings.data(), settings.size()) !=
        0) {
      return nullptr;
    }
    if (!server) nghttp2_session_set_local_window_size(self->s_, NGHTTP2_FLAG_NONE, 0, 2 << 20);
    return self;
  }

  // Feeds bytes already taken off the connection.
  bool Feed(std::string_view bytes) {
    std::lock_guard lock(mu_);
    return nghttp2_session_mem_recv(s_, reinterpret_cast<const uint8_t*>(bytes.data()),
                                    bytes.size()) == static_cast<ssize_t>(bytes.size());
  }

  // Writes what the session has to send before deadline_ms (the client's opening).
  base::Status Flush(const base::Context& ctx, int64_t deadline_ms) {
    std::string out;
    {
      std::lock_guard lock(mu_);
      while (true) {
        const uint8_t* data = nullptr;
        const ssize_t n = nghttp2_session_mem_send(s_, &data);
        if (n < 0) return base::Err(kErrConnectionUnavailable);
        if (n == 0) break;
        out.append(reinterpret_cast<const char*>(data), static_cast<size_t>(n));
      }
    }
    return conn_->WriteAll(ctx, {reinterpret_cast<const uint8_t*>(out.data()), out.size()},
                           deadline_ms);
  }

  // Wakes the connection's wait from a clock timer, until the connection is done.
  struct Waker {
    std::mutex mu;
    TlsConn* conn = nullptr;  // guarded by mu; cleared when Run ends
    void Wake() {
      std::lock_guard lock(mu);
      if (conn != nullptr) conn->tcp().Wake();
    }
  };

  void Run() {
    std::vector<uint8_t> rbuf(65536);
    base::Clock& clock = ctx_.clock();
    int64_t last_recv = clock.Now();
    bool ping_outstanding = false;
    int64_t ping_sent = 0;
    int64_t idle_since = clock.Now();  // server: since when no stream is open
    int64_t stalled_since = 0;         // since when pending output moved no byte; 0: none pending
    auto waker = std::make_shared<Waker>();
    waker->conn = conn_;
    std::shared_ptr<base::Timer> timer;
    int64_t timer_at = 0;
    while (true) {
      bool failed = false;
      while (true) {
        auto n = conn_->ReadSome(rbuf);
        if (!n) {
          failed = true;
          break;
        }
        if (*n == 0) break;
        std::lock_guard lock(mu_);
        if (nghttp2_session_mem_recv(s_, rbuf.data(), *n) < 0) {
          failed = true;
          break;
        }
        last_recv = clock.Now();
        ping_outstanding = false;
        // Frames to answer (window updates above all) go out before the socket is drained, so
        // that the peer is not left waiting for room while a long read goes on.
        if (nghttp2_session_want_write(s_) != 0) break;
      }
      if (failed) break;
      bool want_read, want_write, busy;
      int64_t last_end = 0;
      {
        std::lock_guard lock(mu_);
        while (out_.size() < kWriteBatch) {
          const uint8_t* data = nullptr;
          const ssize_t n = nghttp2_session_mem_send(s_, &data);
          if (n < 0) {
            failed = true;
            break;
          }
          if (n == 0) break;
          out_.Append({data, static_cast<size_t>(n)});
        }
        want_read = nghttp2_session_want_read(s_) != 0;
        want_write = nghttp2_session_want_write(s_) != 0;
        busy = !streams_.empty();
        last_end = last_stream_end_;
        if (closing_) failed = true;
      }
      ReapWorkers(false);
      if (failed) break;
      bool wrote = false;
      while (!out_.empty()) {
        auto n = conn_->WriteSome(out_.Front());
        if (!n) {
          failed = true;
          break;
        }
        if (*n == 0) break;
        out_.Consume(*n);
        wrote = true;
      }
      if (failed) break;
      // The socket took everything and more is ready: write on before waiting, so that a socket
      // that fills up leaves output behind and starts the stall timer.
      if (wrote && out_.empty() && want_write) continue;
      if (!want_read && !want_write && out_.empty()) break;
      const int64_t now = clock.Now();
      idle_since = busy ? now : std::max(idle_since, last_end);
      if (out_.empty()) {
        stalled_since = 0;
      } else if (wrote || stalled_since == 0) {
        stalled_since = now;
      }
      if (!out_.empty() && write_blocked_) write_blocked_({stalled_since, last_recv});
      // The timers: a PING after a quiet spell and its answer, a server connection left without
      // streams, output that cannot be written.
      const int64_t ping_at =
          ping_outstanding ? ping_sent + kPingAnswerMs : last_recv + kPingAfterMs;
      const int64_t idle_at = server_ && !busy ? idle_since + kIdleCloseMs : INT64_MAX;
      const int64_t stall_at = stalled_since != 0 ? stalled_since + kWriteStallMs : INT64_MAX;
      if (now >= idle_at || now >= stall_at) break;
      if (now >= ping_at) {
        if (ping_outstanding) break;
        std::lock_guard lock(mu_);
        nghttp2_submit_ping(s_, NGHTTP2_FLAG_NONE, nullptr);
        ping_outstanding = true;
        ping_sent = now;
        continue;
      }
      const int64_t deadline = std::min({ping_at, idle_at, stall_at});
      if (deadline != timer_at) {
        if (timer) timer->Stop();
        timer = clock.AfterFunc(deadline - now, [waker] { waker->Wake(); });
        timer_at = deadline;
      }
      const bool pending = !out_.empty() || want_write || conn_->wants_write();
      auto st = conn_->tcp().Wait(ctx_, pending ? platform::Ready::kBoth : platform::Ready::kRead,
                                  deadline);
      if (!st && !st.error().Is(platform::kErrTcpTimeout)) break;
    }
    if (timer) timer->Stop();
    {
      std::lock_guard lock(waker->mu);
      waker->conn = nullptr;
    }
    {
      std::lock_guard lock(mu_);
      dead_ = true;
      for (auto& [id, st] : streams_) {
        st->closed = true;
        st->cv.notify_all();
      }
      ping_cv_.notify_all();
    }
    conn_->tcp().Shutdown();
    ReapWorkers(true);
  }

  void Wake() { conn_->tcp().Wake(); }

  // ---- server side: the writer of one response ----
  class Writer final : public ResponseWriter {
   public:
    Writer(std::shared_ptr<H2Session> s, std::shared_ptr<Stream> st)
        : s_(std::move(s)), st_(std::move(st)) {}
    Headers& header() override { return headers_; }
    void WriteHeader(int status) override {
      {
        std::lock_guard lock(s_->mu_);
        if (st_->submitted || st_->closed || s_->dead_) return;
        st_->submitted = true;
        std::vector<std::string> keep;
        keep.reserve(2 + 2 * headers_.size());
        keep.push_back(":status");
        keep.push_back(std::to_string(status));
        std::vector<nghttp2_nv> nva = {Nv(keep[0], keep[1])};
        for (const Header& h : headers_) nva.push_back(Nv(h.name, h.value));
        nghttp2_data_provider prd{};
        prd.source.ptr = st_.get();
        prd.read_callback = ServerRead;
        nghttp2_submit_response(s_->s_, st_->id, nva.data(), nva.size(), &prd);
      }
      s_->Wake();
    }
    base::Status Write(std::span<const uint8_t> data) override {
      WriteHeader(200);
      {
        std::unique_lock lock(s_->mu_);
        st_->cv.wait(lock,
                     [&] { return st_->out.size() < kWriteHighWater || st_->closed || s_->dead_; });
        if (st_->closed || s_->dead_ || !st_->submitted) return base::Err(platform::kErrTcpClosed);
        st_->out.Append(data);
        Resume();
      }
      s_->Wake();
      return {};
    }
    void SetTrailer(std::string_view name, std::string_view value) override {
      std::lock_guard lock(s_->mu_);
      st_->trailers.push_back({std::string(name), std::string(value)});
    }
    void Finish() {
      WriteHeader(200);
      {
        std::lock_guard lock(s_->mu_);
        st_->done = true;
        Resume();
      }
      s_->Wake();
    }

   private:
    // REQUIRES: the session's mutex held.
    void Resume() {
      if (st_->deferred && !st_->closed) {
        st_->deferred = false;
        nghttp2_session_resume_data(s_->s_, st_->id);
      }
    }
    std::shared_ptr<H2Session> s_;
    std::shared_ptr<Stream> st_;
    Headers headers_;
  };

  // Sizes the next DATA frame of a response; its bytes stay queued until SendData takes them.
  static ssize_t ServerRead(nghttp2_session* session, int32_t stream_id, uint8_t*, size_t length,
                            uint32_t* flags, nghttp2_data_source* source, void*) {
    auto* st = static_cast<Stream*>(source->ptr);
    const size_t n = std::min(st->out.size(), length);
    *flags |= NGHTTP2_DATA_FLAG_NO_COPY;
    if (n == st->out.size() && st->done) {
      *flags |= NGHTTP2_DATA_FLAG_EOF;
      if (!st->trailers.empty()) {
        *flags |= NGHTTP2_DATA_FLAG_NO_END_STREAM;
        std::vector<nghttp2_nv> nva;
        for (const Header& h : st->trailers) nva.push_back(Nv(h.name, h.value));
        nghttp2_submit_trailer(session, stream_id, nva.data(), nva.size());
      }
      return static_cast<ssize_t>(n);
    }
    if (n == 0) {
      st->deferred = true;
      return NGHTTP2_ERR_DEFERRED;
    }
    return static_cast<ssize_t>(n);
  }

  // Writes one whole DATA frame of a response to the output: its 9-byte header, the pad length
  // when padded, length bytes moved straight from the stream's queue, then the padding.
  static int SendData(nghttp2_session*, nghttp2_frame* frame, const uint8_t* framehd, size_t length,
                      nghttp2_data_source* source, void* ud) {
    auto* self = static_cast<H2Session*>(ud);
    auto* st = static_cast<Stream*>(source->ptr);
    if (st->out.size() < length) return NGHTTP2_ERR_CALLBACK_FAILURE;
    const size_t padlen = frame->data.padlen;
    self->out_.Append({framehd, 9});
    if (padlen > 0) {
      const auto pad_length = static_cast<uint8_t>(padlen - 1);
      self->out_.Append({&pad_length, 1});
    }
    const size_t before = st->out.size();
    self->out_.AppendFrom(st->out, length);
    // The handler waits for the queue to drop below the high-water mark; wake it only then.
    if (before >= kWriteHighWater && before - length < kWriteHighWater) st->cv.notify_all();
    if (padlen > 1) {
      static constexpr uint8_t kZeros[256] = {};
      self->out_.Append({kZeros, padlen - 1});
    }
    return 0;
  }

  // DATA frames as large as the peer allows, rather than the library's 16 KiB default.
  static ssize_t ReadLength(nghttp2_session*, uint8_t, int32_t, int32_t session_window,
                            int32_t stream_window, uint32_t remote_max_frame_size, void*) {
    return std::min<ssize_t>(
        {session_window, stream_window, static_cast<ssize_t>(remote_max_frame_size)});
  }

  static ssize_t ClientRead(nghttp2_session*, int32_t, uint8_t* buf, size_t length, uint32_t* flags,
                            nghttp2_data_source* source, void*) {
    auto* st = static_cast<Stream*>(source->ptr);
    const size_t n = std::min(length, st->req_body.size() - st->req_off);
    if (n > 0) std::memcpy(buf, st->req_body.data() + st->req_off, n);
    st->req_off += n;
    if (st->req_off == st->req_body.size()) *flags |= NGHTTP2_DATA_FLAG_EOF;
    return static_cast<ssize_t>(n);
  }

  // REQUIRES: mu_ held (called from the loop inside mem_recv).
  void Dispatch(std::shared_ptr<Stream> st) {
    st->dispatched = true;
    st->req.ctx = ctx_;
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto self = shared_from_this();
    workers_.push_back({std::thread([self, st, done] {
                          Writer w(self, st);
                          self->handler_->ServeHTTP(st->req, w);
                          w.Finish();
                          done->store(true);
                          self->Wake();
                        }),
                        done});
  }

  void ReapWorkers(bool all) {
    std::vector<std::thread> finished;
    {
      std::lock_guard lock(mu_);
      for (auto it = workers_.begin(); it != workers_.end();) {
        if (all || it->second->load()) {
          finished.push_back(std::move(it->first));
          it = workers_.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (std::thread& t : finished) t.join();
  }

  // ---- nghttp2 callbacks (the loop holds mu_ while they run) ----
  static int OnBeginHeaders(nghttp2_session*, const nghttp2_frame* frame, void* ud) {
    auto* self = static_cast<H2Session*>(ud);
    if (self->server_ && frame->hd.type == NGHTTP2_HEADERS &&
        frame->headers.cat == NGHTTP2_HCAT_REQUEST) {
      auto st = std::make_shared<Stream>();
      st->id = frame->hd.stream_id;
      self->streams_[st->id] = st;
    }
    return 0;
  }

  Stream* Find(int32_t id) {
    auto it = streams_.find(id);
    return it == streams_.end() ? nullptr : it->second.get();
  }

  static int OnHeader(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name,
                      size_t namelen, const uint8_t* value, size_t valuelen, uint8_t, void* ud) {
    auto* self = static_cast<H2Session*>(ud);
    Stream* st = self->Find(frame->hd.stream_id);
    if (st == nullptr || frame->hd.type != NGHTTP2_HEADERS) return 0;
    st->header_bytes += namelen + valuelen + 32;
    if (st->header_bytes > kHeaderLimit) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
    std::string n(reinterpret_cast<const char*>(name), namelen);
    std::string v(reinterpret_cast<const char*>(value), valuelen);
    if (self->server_) {
      if (n == ":method") {
        st->req.method = std::move(v);
      } else if (n == ":path") {
        st->req.path = std::move(v);
      } else if (!n.starts_with(":")) {
        st->req.headers.push_back({std::move(n), std::move(v)});
      }
      return 0;
    }
    if (st->headers_done) {
      if (!n.starts_with(":")) st->trailers_in.push_back({std::move(n), std::move(v)});
    } else if (n == ":status") {
      st->status = std::atoi(v.c_str());
    } else if (!n.starts_with(":")) {
      st->headers.push_back({std::move(n), std::move(v)});
    }
    return 0;
  }

  static int OnData(nghttp2_session* session, uint8_t, int32_t id, const uint8_t* data, size_t len,
                    void* ud) {
    auto* self = static_cast<H2Session*>(ud);
    Stream* st = self->Find(id);
    if (st == nullptr) return 0;
    if (self->server_) {
      if (st->req.body.size() + len > kMaxRequestBody) {
        nghttp2_submit_rst_stream(session, NGHTTP2_FLAG_NONE, id, NGHTTP2_REFUSED_STREAM);
        return 0;
      }
      st->req.body.append(reinterpret_cast<const char*>(data), len);
      return 0;
    }
    st->in.Append({data, len});
    // A waiting reader is woken once what it asked for is there.
    if (st->in_wanted > 0 && st->in.size() >= st->in_wanted &&
        st->in.size() - len < st->in_wanted) {
      st->cv.notify_all();
    }
    return 0;
  }

  static int OnFrame(nghttp2_session*, const nghttp2_frame* frame, void* ud) {
    auto* self = static_cast<H2Session*>(ud);
    if (frame->hd.type == NGHTTP2_PING && (frame->hd.flags & NGHTTP2_FLAG_ACK)) {
      ++self->pings_;
      self->ping_cv_.notify_all();
      return 0;
    }
    if (frame->hd.type == NGHTTP2_GOAWAY) {
      self->goaway_ = true;
      return 0;
    }
    if (frame->hd.type != NGHTTP2_HEADERS && frame->hd.type != NGHTTP2_DATA) return 0;
    auto it = self->streams_.find(frame->hd.stream_id);
    if (it == self->streams_.end()) return 0;
    const std::shared_ptr<Stream>& st = it->second;
    const bool end = (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0;
    if (self->server_) {
      if (end && !st->dispatched) self->Dispatch(st);
      return 0;
    }
    if (frame->hd.type == NGHTTP2_HEADERS && !st->headers_done) {
      if (st->status >= 200) {
        st->headers_done = true;
      } else {
        st->status = 0;  // an informational answer; the final one follows
        st->headers.clear();
      }
    }
    if (end) st->ended = true;
    st->cv.notify_all();
    return 0;
  }

  static int OnStreamClose(nghttp2_session*, int32_t id, uint32_t, void* ud) {
    auto* self = static_cast<H2Session*>(ud);
    auto it = self->streams_.find(id);
    if (it == self->streams_.end()) return 0;
    it->second->closed = true;
    it->second->cv.notify_all();
    self->streams_.erase(it);
    self->last_stream_end_ = self->ctx_.clock().Now();
    return 0;
  }

  // ---- client side ----
  bool HasRoomLocked() const {
    if (dead_ || goaway_ || closing_) return false;
    const uint32_t max =
        nghttp2_session_get_remote_settings(s_, NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS);
    return streams_.size() < max;
  }

  class Body final : public ResponseBody {
   public:
    Body(std::shared_ptr<H2Session> s, std::shared_ptr<Stream> st, base::Context ctx)
        : s_(std::move(s)), st_(std::move(st)), ctx_(std::move(ctx)) {}
    ~Body() override { Close(); }
    base::Result<size_t> Read(std::span<uint8_t> buf) override {
      if (buf.empty()) return size_t{0};
      std::unique_lock lock(s_->mu_);
      // Woken for a good part of the buffer rather than for every frame that arrives.
      st_->in_wanted = std::min(buf.size(), kReadLowWater);
      auto st = ctx_.Wait(lock, st_->cv, [&] {
        return st_->in.size() >= st_->in_wanted || st_->ended || st_->closed || s_->dead_;
      });
      st_->in_wanted = 0;
      if (!st) return base::Err(st.error());
      if (!st_->in.empty()) return st_->in.Read(buf);
      if (st_->ended) return size_t{0};
      return base::Err(kErrTransportInterrupted);
    }
    const Headers& trailers() const override { return st_->trailers_in; }
    void Close() override {
      {
        std::lock_guard lock(s_->mu_);
        if (closed_) return;
        closed_ = true;
        if (st_->ended || st_->closed || s_->dead_) return;
        nghttp2_submit_rst_stream(s_->s_, NGHTTP2_FLAG_NONE, st_->id, NGHTTP2_CANCEL);
      }
      s_->Wake();
    }

   private:
    std::shared_ptr<H2Session> s_;
    std::shared_ptr<Stream> st_;
    base::Context ctx_;
    bool closed_ = false;
  };

  base::Result<Response> Do(Request req) {
    auto st = std::make_shared<Stream>();
    {
      std::lock_guard lock(mu_);
      if (!HasRoomLocked()) return base::Err(kErrTransportInterrupted);
      std::vector<std::string> keep = {":method",    req.method, ":scheme", "https",
                                       ":authority", kAuthority, ":path",   req.path};
      std::vector<nghttp2_nv> nva;
      for (size_t i = 0; i < keep.size(); i += 2) nva.push_back(Nv(keep[i], keep[i + 1]));
      std::string length = std::to_string(req.body.size());
      std::string length_name = "content-length";
      for (const Header& h : req.headers) nva.push_back(Nv(h.name, h.value));
      if (!req.body.empty()) nva.push_back(Nv(length_name, length));
      st->req_body = std::move(req.body);
      nghttp2_data_provider prd{};
      prd.source.ptr = st.get();
      prd.read_callback = ClientRead;
      const int32_t id = nghttp2_submit_request(s_, nullptr, nva.data(), nva.size(),
                                                st->req_body.empty() ? nullptr : &prd, nullptr);
      if (id < 0) return base::Err(kErrTransportInterrupted);
      st->id = id;
      streams_[id] = st;
    }
    Wake();
    std::unique_lock lock(mu_);
    auto waited =
        req.ctx.Wait(lock, st->cv, [&] { return st->headers_done || st->closed || dead_; });
    if (!waited || !st->headers_done) {
      if (!st->closed && !dead_) {
        nghttp2_submit_rst_stream(s_, NGHTTP2_FLAG_NONE, st->id, NGHTTP2_CANCEL);
      }
      lock.unlock();
      Wake();
      if (!waited) return base::Err(waited.error());
      return base::Err(kErrTransportInterrupted);
    }
    Response resp;
    resp.status = st->status;
    resp.headers = st->headers;
    lock.unlock();
    resp.body = std::make_unique<Body>(shared_from_this(), st, req.ctx);
    return resp;
  }

  base::Status Ping(const base::Context& ctx) {
    uint64_t before;
    {
      std::lock_guard lock(mu_);
      if (dead_) return base::Err(kErrConnectionUnavailable);
      before = pings_;
      nghttp2_submit_ping(s_, NGHTTP2_FLAG_NONE, nullptr);
    }
    Wake();
    std::unique_lock lock(mu_);
    ZUVI_RETURN_IF_ERROR(ctx.Wait(lock, ping_cv_, [&] { return pings_ > before || dead_; }));
    if (pings_ > before) return {};
    return base::Err(kErrConnectionUnavailable);
  }

  void BeginClose() {
    {
      std::lock_guard lock(mu_);
      closing_ = true;
    }
    conn_->tcp().Shutdown();
  }

  bool HasRoom() const {
    std::lock_guard lock(mu_);
    return HasRoomLocked();
  }

  std::unique_ptr<TlsConn> owned_;
  std::thread reader_;
  std::function<void(const WriteStall&)> write_blocked_;  // set before Run

 private:
  mutable std::mutex mu_;
  nghttp2_session* s_ = nullptr;
  ByteQueue out_;  // the serving loop's: bytes for the connection, in order
  TlsConn* conn_ = nullptr;
  bool server_ = false;
  Handler* handler_ = nullptr;
  base::Context ctx_ = base::Context::Background();
  std::map<int32_t, std::shared_ptr<Stream>> streams_;
  std::vector<std::pair<std::thread, std::shared_ptr<std::atomic<bool>>>> workers_;
  bool dead_ = false;
  bool goaway_ = false;
  bool closing_ = false;
  int64_t last_stream_end_ = 0;  // guarded by mu_: when the last stream ended
  uint64_t pings_ = 0;
  std::condition_variable ping_cv_;
};

void ServeH2(const base::Context& ctx, TlsConn& conn, Handler& handler, bool preface_read,
             std::function<void(const WriteStall&)> write_blocked) {
  auto session = H2Session::New(&conn, true, &handler, ctx);
  if (session) session->write_blocked_ = std::move(write_blocked);
  if (!session) {
    conn.tcp().Shutdown();
    return;
  }
  if (preface_read && !session->Feed(kClientPreface)) {
    conn.tcp().Shutdown();
    return;
  }
  session->Run();
}

H2Client::~H2Client() { Close(); }

base::Result<std::unique_ptr<H2Client>> H2Client::Start(const base::Context& ctx,
                                                        std::unique_ptr<TlsConn> conn,
                                                        int64_t deadline_ms) {
  auto session = H2Session::New(conn.get(), false, nullptr, base::Context::Background());
  if (!session) return base::Err(kErrConnectionUnavailable);
  session->owned_ = std::move(conn);
  if (auto st = session->Flush(ctx, deadline_ms); !st) {
    return base::Err(kErrConnectionUnavailable);
  }
  std::unique_ptr<H2Client> c(new H2Client());
  c->session_ = session;
  session->reader_ = std::thread([raw = session.get()] { raw->Run(); });
  return c;
}

bool H2Client::HasRoom() const { return session_ && session_->HasRoom(); }

base::Result<Response> H2Client::Do(Request req) {
  if (!session_) return base::Err(kErrTransportInterrupted);
  return session_->Do(std::move(req));
}

base::Status H2Client::Ping(const base::Context& ctx) {
  if (!session_) return base::Err(kErrConnectionUnavailable);
  return session_->Ping(ctx);
}

void H2Client::Abort() {
  if (session_) session_->BeginClose();
}

void H2Client::Close() {
  if (!session_) return;
  session_->BeginClose();
  if (session_->reader_.joinable()) session_->reader_.join();
}

}  // namespace zuvi::landirect
