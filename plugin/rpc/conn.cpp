// Requests, responses, cancellation and failure of a Conn. Streams are in stream.cpp.

#include <algorithm>
#include <exception>
#include <span>
#include <utility>
#include <vector>

#include "platform/input_wait.h"
#include "plugin/rpc/conn.h"
#include "plugin/rpc/conn_internal.h"
#include "plugin/rpc/envelope.h"

namespace zuvi::plugin::rpc {

// What ends a caller's wait for its answer besides the answer: its context, or the call's own
// deadline on the context's clock.
struct Conn::CallEnd {
  const base::Context& ctx;
  base::Clock& clock;
  int64_t deadline;
  base::Status Check() const {
    if (ctx.Done()) return ctx.Err();
    if (clock.Now() >= deadline) return base::Err(base::Error(base::kDeadlineExceeded));
    return {};
  }
};

namespace {

base::Status RPCErr(std::string_view code) { return base::Err(MakeError(code)); }

// Threads kept waiting for the next request once their handler returned.
constexpr size_t kKeepIdleWorkers = 4;
// Pool threads waiting for input at once, when the stream offers its descriptors: with two, the
// one that finds a request leaves the other waiting, and goes back to waiting once it has served.
constexpr int kStandbyReaders = 2;

// The room kept from one frame to the next, for the requests built and the frames received; a
// larger frame's is given back.
constexpr size_t kKeptFrameRoom = 65536;
// A call whose answer was larger than this is not kept for the next call, so that a large
// answer's room is not.
constexpr size_t kKeptResponseBytes = 1024;

// The call whose caller is reading input on this thread: its own answer needs no wake-up.
thread_local const internal::PendingCall* reading_for = nullptr;

// The state of the last call this thread made that ended with its answer, kept for its next call.
thread_local std::shared_ptr<internal::PendingCall> kept_call;

// A call's state: the one this thread kept, or a new one.
std::shared_ptr<internal::PendingCall> NewCall() {
  if (!kept_call) return std::make_shared<internal::PendingCall>();
  std::shared_ptr<internal::PendingCall> pc = std::move(kept_call);
  pc->Reset();
  return pc;
}

// Keeps the state of a call that has ended with its answer for this thread's next call, when
// nothing else holds it and its answer was small.
void KeepCall(std::shared_ptr<internal::PendingCall>& pc) {
  if (pc.use_count() != 1 || pc->response_bytes > kKeptResponseBytes) return;
  // Whoever let go of it last (a timer's or a done callback's copy) did so with a release: this
  // orders what they did with the call before its reuse.
  std::atomic_thread_fence(std::memory_order_acquire);
  kept_call = std::move(pc);
}

// Wakes the caller of pc, whether it sleeps on its parker or waits for input as the first waiter.
void WakeCaller(internal::PendingCall& pc, platform::InputWait* input_wait) {
  if (reading_for == &pc) return;
  pc.arrived.Unpark();
  if (input_wait != nullptr && pc.reads.load(std::memory_order_acquire)) input_wait->Nudge();
}

// Serves reads from a buffer filled by one read of the stream at a time (a frame's header and
// payload, or several small frames, usually arrive together). Reads larger than the buffer go
// straight to the stream once it is drained.
class ReadAhead final : public base::Reader {
 public:
  explicit ReadAhead(base::Reader& r) : r_(r), buf_(kSize) {}
  base::Result<size_t> Read(std::span<uint8_t> out) override {
    if (out.empty()) return size_t{0};
    if (pos_ == end_) {
      if (out.size() >= kSize) return r_.Read(out);
      ZUVI_ASSIGN_OR_RETURN(size_t n, r_.Read(buf_));
      pos_ = 0;
      end_ = n;
    }
    const size_t n = std::min(out.size(), end_ - pos_);
    std::copy_n(buf_.begin() + static_cast<ptrdiff_t>(pos_), n, out.begin());
    pos_ += n;
    return n;
  }

 private:
  static constexpr size_t kSize = 65536;
  base::Reader& r_;
  std::vector<uint8_t> buf_;
  size_t pos_ = 0;
  size_t end_ = 0;
};

}  // namespace

std::shared_ptr<Conn> Conn::New(std::shared_ptr<ByteStream> stream, Options options) {
  std::shared_ptr<Conn> c(new Conn(std::move(stream), std::move(options)));
  Conn* raw = c.get();
  // The read task holds no reference while it waits for a frame: the connection's owners decide
  // its life. It holds one while it dispatches a frame, so an owner letting go meanwhile cannot
  // free the connection under it.
  std::weak_ptr<Conn> weak = c;
  if (c->input_wait_) {
    c->standby_.store(1);
    c->pool_.Run([raw, weak] { raw->StandbyLoop(weak); });
  } else {
    c->pool_.Run([raw, weak] { raw->ReadLoop(weak); });
  }
  return c;
}

Conn::Conn(std::shared_ptr<ByteStream> stream, Options options)
    : stream_(std::move(stream)),
      opts_(std::move(options)),
      clock_(opts_.clock != nullptr ? opts_.clock : &base::RealClock()),
      root_(base::Context::Background(*clock_)),
      ctx_(root_),
      whole_writes_(stream_->WholeWrites()),
      // The peer never has more than max_requests handlers running here; beside them run the
      // readers (one, or kStandbyReaders waiting for input) and one thread that sends the error
      // answers needing no handler.
      pool_(static_cast<size_t>(std::max<int64_t>(opts_.limits.max_requests, 1)) + kStandbyReaders +
                2,
            kKeepIdleWorkers, opts_.on_thread_end) {
  if (opts_.cancel_grace_ms <= 0) opts_.cancel_grace_ms = 1000;
  auto [ctx, cancel] = base::WithCancel(ctx_);
  ctx_ = ctx;
  cancel_ = cancel;
  in_ = std::make_unique<ReadAhead>(*stream_);
  resp_in_ = std::make_unique<ResponseIn>();
  if (const InputFds fds = stream_->Input(); fds.input >= 0 && fds.closed >= 0) {
    // Without it (no descriptors left, say) the connection reads with blocking reads instead.
    if (auto w = platform::InputWait::New(fds.input, fds.closed)) input_wait_ = std::move(*w);
  }
  next_req_ = opts_.role == Role::kPlugin ? 2 : 1;
  next_stream_ = next_req_;
}

Conn::~Conn() {
  Fail(base::Error(kErrConnClosed));
  // The reading task ends on the closed stream; the pool waits for it (unless this is its thread)
  // and for the last handler threads going idle.
  pool_.Shutdown();
}

base::Status Conn::Err() const {
  std::lock_guard<std::mutex> lock(mu_);
  return ErrLocked();
}

base::Status Conn::ErrLocked() const {
  if (err_) return base::Err(*err_);
  return {};
}

bool Conn::Failed() const {
  std::lock_guard<std::mutex> lock(mu_);
  return err_.has_value();
}

base::Status Conn::WaitDone(const base::Context& ctx) const {
  std::unique_lock<std::mutex> lock(mu_);
  return ctx.Wait(lock, changed_, [this] { return err_.has_value(); });
}

base::Status Conn::Close() {
  Fail(base::Error(kErrConnClosed));
  return {};
}

void Conn::Drain() {
  Fail(base::Error(kErrConnClosed));
  pool_.Shutdown();
}

bool Conn::IsPeerID(uint64_t id) const {
  const bool odd = (id & 1) != 0;
  return opts_.role == Role::kHost ? !odd : odd;
}

void Conn::Fail(base::Error err) {
  std::vector<std::shared_ptr<internal::PendingCall>> waiting;
  std::vector<base::CancelFunc> serving;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (err_) return;
    err_ = std::move(err);
    if (call_timer_) call_timer_->Stop();
    call_timer_.reset();
    serving.reserve(handlers_.size());
    for (const auto& [id, h] : handlers_) serving.push_back(h.cancel);
    waiting.reserve(pending_.size());
    for (auto& [id, pc] : pending_) {
      if (pc->timer) pc->timer->Stop();
      std::lock_guard<std::mutex> call_lock(pc->mu);
      pc->failed = true;
      waiting.push_back(pc);
    }
  }
  cancel_();
  for (const base::CancelFunc& cancel : serving) cancel();
  changed_.notify_all();
  for (const auto& pc : waiting) WakeCaller(*pc, input_wait_.get());
  (void)stream_->Close();
}

template <typename WriteFn>
base::Status Conn::WriteOne(WriteFn write) {
  base::Status st;
  if (whole_writes_) {
    st = write();
  } else {
    std::lock_guard<std::mutex> lock(wmu_);
    st = write();
  }
  if (!st) Fail(st.error());
  return st;
}

base::Status Conn::Write(FrameType type, uint64_t request_id, uint64_t stream_id,
                         std::string_view payload) {
  return WriteOne([&] { return WriteFrame(*stream_, type, request_id, stream_id, payload); });
}

base::Status Conn::WriteBuilt(FrameType type, uint64_t request_id, std::string& frame) {
  return WriteOne([&] { return WriteBuiltFrame(*stream_, type, request_id, 0, frame); });
}

void Conn::WriteAll(std::vector<OutFrame>& frames) {
  for (const OutFrame& f : frames) {
    if (!Write(f.type, f.request_id, f.stream_id, f.payload)) break;
  }
  frames.clear();
}

void Conn::ReadLoop(const std::weak_ptr<Conn>& weak) {
  std::vector<ServeJob> jobs;  // the request a frame asks to serve, at most one
  for (;;) {
    base::Result<Frame> f = ReadFrame(*in_, opts_.limits);
    if (!f) {
      Fail(std::move(f).error());
      return;
    }
    {
      // None left: the destructor runs on another thread and joins this one.
      std::shared_ptr<Conn> self = weak.lock();
      if (!self) return;
      base::Status st = Dispatch(*f, jobs);
      if (!st) {
        Fail(std::move(st).error());
        return;
      }
      if (!jobs.empty()) {
        // The request is served on this thread, which spares a hand-over on the way to its
        // handler; reading goes on on another thread of the pool.
        Conn* raw = this;
        pool_.Run([raw, weak] { raw->ReadLoop(weak); });
        Serve(jobs.back());
        return;
      }
    }
    // The last reference was the one just dropped: the connection is gone (its destructor ran on
    // this thread and detached it), so nothing of it may be touched any more.
    if (weak.expired()) return;
  }
}

void Conn::StandbyLoop(const std::weak_ptr<Conn>& weak) {
  // Kept across the rounds, so that a round that finds a request does not allocate for it.
  std::vector<ServeJob> jobs;
  for (;;) {
    // None left: the destructor ran on this thread (see the end of the loop) or runs on another,
    // which joins this one once the closed stream woke it.
    if (weak.expired()) return;
    const platform::InputWait::Woken woken = input_wait_->WaitOther();
    std::shared_ptr<Conn> self = weak.lock();
    if (!self) return;
    if (woken == platform::InputWait::Woken::kClosed) {
      // Reports why, unless the connection has already failed.
      Pump(jobs);
      ServeElsewhere(jobs);
      jobs.clear();
      standby_.fetch_sub(1, std::memory_order_acq_rel);
      return;
    }
    Pump(jobs);
    if (jobs.empty()) continue;
    // This thread goes off to serve: another one must be left waiting for input.
    if (standby_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      standby_.fetch_add(1, std::memory_order_acq_rel);
      Conn* raw = this;
      pool_.Run([raw, weak] { raw->StandbyLoop(weak); });
    }
    // The last job is served here, in its place; the others go to threads of their own.
    ServeElsewhere(std::span<ServeJob>(jobs).first(jobs.size() - 1));
    Serve(jobs.back());
    jobs.clear();
    int n = standby_.load(std::memory_order_acquire);
    while (n < kStandbyReaders &&
           !standby_.compare_exchange_weak(n, n + 1, std::memory_order_acq_rel)) {
    }
    if (n >= kStandbyReaders) return;
  }
}

void Conn::Pump(std::vector<ServeJob>& jobs) {
  if (pumps_.fetch_add(1, std::memory_order_acq_rel) != 0) return;
  uint32_t taken = 1;
  for (;;) {
    if (base::Status st = ReadArrived(jobs); !st) Fail(std::move(st).error());
    const uint32_t left = pumps_.fetch_sub(taken, std::memory_order_acq_rel) - taken;
    if (left == 0) return;
    taken = left;
  }
}

base::Status Conn::ReadArrived(std::vector<ServeJob>& jobs) {
  bool drained = false;
  for (;;) {
    if (ctx_.Done()) return {};  // failed: nothing more is read
    for (;;) {
      ZUVI_ASSIGN_OR_RETURN(const bool got, frames_.Next(opts_.limits, frame_));
      if (!got) break;
      ZUVI_RETURN_IF_ERROR(Dispatch(frame_, jobs));
      if (frame_.payload.capacity() > kKeptFrameRoom) std::vector<uint8_t>().swap(frame_.payload);
    }
    if (drained) return {};
    const std::span<uint8_t> room = frames_.Room();
    base::Result<size_t> n = stream_->TryRead(room);
    if (!n) {
      if (n.error().Is(base::kErrEOF)) return base::Err(frames_.AtEnd());
      return base::Err(std::move(n).error());
    }
    frames_.Commit(*n);
    // A short read took all there was: input that arrives later wakes a waiter again. Once the
    // writer has hung up, no later wake-up comes, and an end that came with the last bytes would
    // go unread: then it reads on until nothing comes back (the end is reported).
    drained = !room.empty() && (*n == 0 || (*n < room.size() && !input_wait_->Ended()));
  }
}

void Conn::ServeElsewhere(std::span<ServeJob> jobs) {
  for (ServeJob& job : jobs) {
    std::shared_ptr<Conn> self = shared_from_this();
    auto shared = std::make_shared<ServeJob>(std::move(job));
    pool_.Run([self, shared] { self->Serve(*shared); });
  }
}

base::Status Conn::AwaitReading(internal::PendingCall& pc, const CallEnd& end,
                                std::unique_lock<std::mutex>& lock) {
  // Set under pc.mu, so that whoever answers the call afterwards also sees it and nudges.
  pc.reads.store(true, std::memory_order_release);
  base::Status st;
  std::vector<ServeJob> jobs;
  while (!pc.answered && !pc.failed) {
    st = end.Check();
    if (!st) break;
    lock.unlock();
    // Returns at once for input that is there already: every arrival reaches the first waiter's
    // registration, asleep or not, and a standby reader that took it answers with a nudge.
    (void)input_wait_->WaitFirst();
    reading_for = &pc;
    Pump(jobs);
    reading_for = nullptr;
    ServeElsewhere(jobs);
    jobs.clear();
    lock.lock();
  }
  pc.reads.store(false, std::memory_order_release);
  return st;
}

base::Status Conn::Dispatch(Frame& f, std::vector<ServeJob>& jobs) {
  switch (f.type) {
    case FrameType::kRequest:
      return OnRequest(f, jobs);
    case FrameType::kResponse:
      return OnResponse(f);
    case FrameType::kCancel:
      return OnCancel(f);
    case FrameType::kData:
      return OnData(f);
    case FrameType::kWindow:
      return OnWindow(f);
    case FrameType::kEnd:
      return OnEnd(f);
    case FrameType::kHello:
    case FrameType::kHelloAck:
      break;
  }
  return base::Err(ProtoErr("unexpected handshake frame"));
}

base::Status Conn::OnCancel(const Frame& f) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = handlers_.find(f.request_id);
  if (it != handlers_.end()) it->second.cancel();
  return {};
}

base::Status Conn::CountLateLocked(size_t bytes) {
  drained_ += static_cast<int64_t>(bytes);
  if (drained_ > kLateFrameAllowance) return base::Err(ProtoErr("too many late frames"));
  return {};
}

int Conn::DepthOfParentLocked(uint64_t parent) const {
  if (auto it = handlers_.find(parent); it != handlers_.end()) return it->second.depth + 1;
  if (auto it = pending_.find(parent); it != pending_.end() && !it->second->cancelled) {
    return it->second->depth + 1;
  }
  return 0;
}

base::Status Conn::OnRequest(const Frame& f, std::vector<ServeJob>& jobs) {
  RequestIn req;
  ZUVI_RETURN_IF_ERROR(DecodeRequest(f.payload, req));
  const uint64_t id = f.request_id;
  if (!IsPeerID(id)) return base::Err(ProtoErr("request id from wrong side"));
  // The handler's context, ending at the request's time limit. (Not a Background placeholder
  // first: that would touch the root context's count, which every thread shares, once more.)
  std::optional<std::pair<base::Context, base::CancelFunc>> limit;
  bool failed = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (id <= last_peer_) return base::Err(ProtoErr("request id reused"));
    last_peer_ = id;
    if (static_cast<int64_t>(handlers_.size()) >= opts_.limits.max_requests) {
      return base::Err(ProtoErr("too many in-flight requests"));
    }
    int depth = 1;
    const uint64_t parent = req.parent_request_id;
    if (parent != 0) {
      depth = DepthOfParentLocked(parent);
      if (depth == 0) {
        const bool finished = IsPeerID(parent) ? parent <= last_peer_ : parent < next_req_;
        if (!finished) return base::Err(ProtoErr("parent request is not active"));
        RespondAsyncLocked(id, kCodeCancelled);
        return {};
      }
    }
    if (depth > kMaxNesting) return base::Err(ProtoErr("requests nested too deeply"));
    if (req.timeout_ms.value < 1 || req.timeout_ms.value > static_cast<uint64_t>(kMaxTimeoutMs)) {
      RespondAsyncLocked(id, kCodeInvalidArgument);
      return {};
    }
    // Not derived from ctx_: Fail ends it through handlers_ (or below, when it came first).
    limit.emplace(base::WithTimeout(root_, static_cast<int64_t>(req.timeout_ms.value)));
    handlers_.emplace(id, Inflight{limit->second, depth});
    failed = err_.has_value();
  }
  if (failed) limit->second();
  jobs.emplace_back(
      id, rpc::Call{id, std::move(req.method), req.parent_request_id, std::move(req.params), this},
      std::move(limit->first), std::move(limit->second));
  return {};
}

void Conn::RespondAsyncLocked(uint64_t id, std::string_view code) {
  async_replies_.emplace_back(id, code);
  if (replying_) return;
  replying_ = true;
  std::shared_ptr<Conn> self = shared_from_this();
  pool_.Run([self] { self->SendAsyncReplies(); });
}

void Conn::SendAsyncReplies() {
  std::vector<std::pair<uint64_t, std::string_view>> batch;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (async_replies_.empty()) {
        replying_ = false;
        return;
      }
      batch.swap(async_replies_);
    }
    for (const auto& [id, code] : batch) Respond(id, base::Err(MakeError(code)), nullptr);
    batch.clear();
  }
}

void Conn::Serve(ServeJob& job) {
  const uint64_t id = job.id;
  const base::Context& hctx = job.hctx;
  Reply reply = [&]() -> Reply {
    if (!opts_.handler) return base::Err(MakeError(kCodeUnsupported));
    try {
      return opts_.handler(hctx, job.call);
    } catch (...) {
      // A crash inside the handler must not take the connection down.
      return base::Err(MakeError(kCodePluginPanic));
    }
  }();
  // One pass under the lock forgets the request and ends the streams it left open; their last
  // frames go out before the response.
  std::vector<OutFrame> out;
  {
    std::lock_guard<std::mutex> lock(mu_);
    handlers_.erase(id);
    ReleaseRootLocked(id, out);
  }
  changed_.notify_all();
  WriteAll(out);
  Respond(id, std::move(reply), &hctx);
  job.cancel();
}

void Conn::Respond(uint64_t id, Reply reply, const base::Context* hctx) {
  if (hctx != nullptr && hctx->Done()) reply = base::Err(hctx->Err().error());
  ResponseOut resp;
  const size_t control = static_cast<size_t>(opts_.limits.control_bytes);
  auto internal_error = [] {
    ResponseOut r;
    r.ok = false;
    r.error = ErrorBody{std::string(kCodeInternal), false, 0};
    return r;
  };
  if (!reply) {
    base::Error e = ToError(reply.error());
    const Error* re = AsRPC(e);
    ErrorBody body{re->code, re->retryable, re->retry_after_ms};
    if (!IsKnownCode(body.code)) body.code = std::string(kCodeInternal);
    resp.ok = false;
    resp.error = std::move(body);
  } else {
    resp.ok = true;
    resp.result = reply->text.empty() ? base::json::Raw{"{}"} : std::move(*reply);
    if (resp.result.text.size() > control) resp = internal_error();
  }
  // Each thread builds its answers in one string, whose room the next answer reuses.
  thread_local std::string frame;
  ResetFrameRoom(frame, 32 + resp.result.text.size());
  base::Status encoded = AppendResponse(frame, resp);
  // The peer refuses a RESPONSE frame larger than control_bytes, so the whole frame is checked,
  // not only the result: a result just under the limit would otherwise end the connection.
  if (encoded && frame.size() - kHeaderSize > control) {
    ResetFrameRoom(frame, 0);
    encoded = AppendResponse(frame, internal_error());
  }
  if (encoded) (void)WriteBuilt(FrameType::kResponse, id, frame);
  if (frame.capacity() > kKeptFrameRoom) std::string().swap(frame);
}

void Conn::WatchDeadlineLocked(int64_t at_ms) {
  if (at_ms >= call_timer_at_ || err_) return;
  if (call_timer_) call_timer_->Stop();
  call_timer_at_ = at_ms;
  std::weak_ptr<Conn> weak = weak_from_this();
  call_timer_ = clock_->AfterFunc(at_ms - clock_->Now(), [weak] {
    if (std::shared_ptr<Conn> self = weak.lock()) self->WakeExpiredCalls();
  });
}

void Conn::WakeExpiredCalls() {
  std::vector<std::shared_ptr<internal::PendingCall>> due;
  {
    std::lock_guard<std::mutex> lock(mu_);
    call_timer_.reset();
    call_timer_at_ = INT64_MAX;
    const int64_t now = clock_->Now();
    int64_t next = INT64_MAX;
    for (const auto& [id, pc] : pending_) {
      if (pc->cancelled || pc->deadline == INT64_MAX) continue;
      if (pc->deadline <= now) {
        due.push_back(pc);
        // Looked at again until its caller has given it up: a wake-up that finds the clock
        // before the deadline once more (stepped back) is followed by another.
        next = std::min(next, now + 1);
      } else {
        next = std::min(next, pc->deadline);
      }
    }
    if (next != INT64_MAX) WatchDeadlineLocked(next);
  }
  for (const auto& pc : due) WakeCaller(*pc, input_wait_.get());
}

base::Status Conn::OnResponse(const Frame& f) {
  // What a large answer left here (one no call took) is not kept for the next one.
  struct DropLarge {
    std::unique_ptr<ResponseIn>& slot;  // what it holds once a call has taken the answer
    size_t bytes;
    ~DropLarge() {
      if (bytes > kKeptResponseBytes) *slot = ResponseIn{};
    }
  } drop_large{resp_in_, f.payload.size()};
  const ResponseIn& resp = *resp_in_;
  ZUVI_RETURN_IF_ERROR(DecodeResponse(f.payload, *resp_in_));
  if (resp.ok && (resp.error.has_value() || resp.result.is_null())) {
    return base::Err(ProtoErr("malformed success response"));
  }
  if (!resp.ok && (!resp.error.has_value() || !resp.result.is_null())) {
    return base::Err(ProtoErr("malformed error response"));
  }
  if (resp.error && !IsKnownCode(resp.error->code)) {
    return base::Err(ProtoErr("unknown error code"));
  }
  std::shared_ptr<internal::PendingCall> waiter;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = pending_.find(f.request_id);
    if (it == pending_.end()) {
      if (IsPeerID(f.request_id) || f.request_id >= next_req_) {
        return base::Err(ProtoErr("response for unknown request"));
      }
      return CountLateLocked(f.payload.size());
    }
    std::shared_ptr<internal::PendingCall> pc = std::move(it->second);
    pending_.erase(it);
    if (pc->timer) pc->timer->Stop();
    if (!pc->cancelled) {
      std::lock_guard<std::mutex> call_lock(pc->mu);
      // This slot gets the room of what the call held before.
      std::swap(pc->response, resp_in_);
      pc->response_bytes = f.payload.size();
      pc->answered = true;
      waiter = std::move(pc);
    }
  }
  // Only the call's own caller waits for this; nobody else is woken.
  if (waiter) WakeCaller(*waiter, input_wait_.get());
  return {};
}

CallResult Conn::CallRaw(const base::Context& ctx, CallOptions opts,
                         const std::function<base::Status(const base::json::Value&)>& decode) {
  int64_t timeout = opts.timeout_ms;
  if (timeout <= 0 || timeout > kMaxTimeoutMs) timeout = kMaxTimeoutMs;
  // The call ends at its time limit from now, or at ctx's own deadline when that comes first. Its
  // context is made once the request is out, so that the caller sets it up while the peer is at
  // work instead of before.
  base::Clock& cclock = ctx.clock();
  const int64_t start = cclock.Now();
  const int64_t deadline = start + timeout;
  // What is left of the call's time at now.
  auto remaining = [&](int64_t now) {
    const int64_t own = deadline - now;
    return std::max<int64_t>(std::min(own, ctx.Remaining().value_or(own)), 0);
  };
  if (remaining(start) < 1) return {0, RPCErr(kCodeTimeout)};

  std::unique_lock<std::mutex> req_lock(req_mu_);
  std::shared_ptr<internal::PendingCall> pc = NewCall();
  uint64_t id = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (err_) return {0, RPCErr(kCodeUnavailable)};
    if (static_cast<int64_t>(pending_.size()) >= opts_.limits.max_requests) {
      return {0, RPCErr(kCodeResourceExhausted)};
    }
    if (opts.parent != 0) {
      pc->depth = DepthOfParentLocked(opts.parent);
      if (pc->depth == 0) return {0, RPCErr(kCodeInvalidState)};
      if (pc->depth > kMaxNesting) return {0, RPCErr(kCodeInvalidArgument)};
    }
    id = next_req_;
    next_req_ += 2;
    // The connection wakes the caller at the deadline when it is on the connection's clock;
    // otherwise the call has a context of its own for it (below).
    if (&cclock == clock_) {
      pc->deadline = deadline;
      WatchDeadlineLocked(deadline);
    }
    pending_.emplace(id, pc);
  }
  auto abandon = [&](base::Status st) -> CallResult {
    {
      std::lock_guard<std::mutex> lock(mu_);
      pending_.erase(id);
    }
    ReleaseRoot(id);
    return {id, std::move(st)};
  };

  RequestOut req;
  req.method = std::move(opts.method);
  req.parent_request_id = opts.parent;
  if (opts.build) {
    base::Result<base::json::Raw> built = opts.build(id);
    if (!built) return abandon(base::Err(std::move(built).error()));
    req.params = std::move(*built);
  } else {
    req.params = std::move(opts.params);
  }
  if (req.params.text.empty()) req.params.text = "{}";
  // Read again: the request-issue lock and build may have taken a while.
  req.timeout_ms =
      static_cast<uint64_t>(std::clamp<int64_t>(remaining(cclock.Now()), 1, kMaxTimeoutMs));
  // The envelope's keys and numbers take under a hundred bytes: the frame needs no more room than
  // that beyond the method and params, and what req_frame_ kept from the last one usually does.
  std::string& frame = req_frame_;
  ResetFrameRoom(frame, 100 + req.method.size() + req.params.text.size());
  AppendRequest(frame, req);
  const bool too_large =
      frame.size() - kHeaderSize > static_cast<size_t>(opts_.limits.control_bytes);
  const bool written = !too_large && WriteBuilt(FrameType::kRequest, id, frame).has_value();
  if (frame.capacity() > kKeptFrameRoom) std::string().swap(frame);
  if (too_large) return abandon(RPCErr(kCodeLimitExceeded));
  if (!written) return abandon(RPCErr(kCodeUnavailable));
  req_lock.unlock();
  // A deadline on another clock than the connection's is kept by a context of the call's own.
  std::optional<std::pair<base::Context, base::CancelFunc>> own;
  if (&cclock != clock_) own.emplace(base::WithDeadline(ctx, deadline));
  struct CancelOnExit {
    std::optional<std::pair<base::Context, base::CancelFunc>>& own;
    ~CancelOnExit() {
      if (own) own->second();
    }
  } cancel_on_exit{own};
  const CallEnd end{own ? own->first : ctx, cclock, deadline};
  if (opts.sent) opts.sent(id);

  base::Status waited;
  std::unique_lock<std::mutex> call_lock(pc->mu);
  {
    // The end of the context wakes the caller as well (the handle unregisters on exit); the
    // deadline on the connection's clock wakes it through WakeExpiredCalls.
    base::CallbackHandle wake_on_end =
        end.ctx.OnDone([pc, w = input_wait_] { WakeCaller(*pc, w.get()); });
    if (input_wait_ && !caller_reads_.exchange(true, std::memory_order_acquire)) {
      waited = AwaitReading(*pc, end, call_lock);
      caller_reads_.store(false, std::memory_order_release);
    } else {
      while (!pc->answered && !pc->failed) {
        waited = end.Check();
        if (!waited) break;
        call_lock.unlock();
        pc->arrived.Park();
        call_lock.lock();
      }
    }
  }
  if (pc->answered) {
    // Read where it lies: once set, the response is the caller's alone.
    const ResponseIn& resp = *pc->response;
    call_lock.unlock();
    if (resp.ok) {
      base::Status st = decode(resp.result);
      if (!st) {
        Fail(st.error());
        ReleaseRoot(id);
        return {id, RPCErr(kCodeUnavailable)};
      }
      KeepCall(pc);
      return {id, {}};
    }
    ReleaseRoot(id);
    CallResult r{id, base::Err(MakeError(resp.error->code, resp.error->retryable,
                                         resp.error->retry_after_ms.value))};
    KeepCall(pc);
    return r;
  }
  const bool failed = pc->failed;
  call_lock.unlock();
  if (failed) {
    ReleaseRoot(id);
    return {id, RPCErr(kCodeUnavailable)};
  }
  // The caller gave up: tell the peer, and watch for an answer within the grace.
  std::unique_lock<std::mutex> lock(mu_);
  auto it = pending_.find(id);
  if (it != pending_.end() && it->second == pc) {
    pc->cancelled = true;
    std::weak_ptr<Conn> weak = weak_from_this();
    pc->timer = clock_->AfterFunc(opts_.cancel_grace_ms, [weak, id, pc] {
      std::shared_ptr<Conn> self = weak.lock();
      if (!self) return;
      bool stuck = false;
      {
        std::lock_guard<std::mutex> l(self->mu_);
        auto jt = self->pending_.find(id);
        if (jt != self->pending_.end() && jt->second == pc && !self->err_ && !pc->stuck_reported) {
          pc->stuck_reported = true;
          stuck = true;
        }
      }
      if (stuck && self->opts_.on_stuck) self->opts_.on_stuck();
    });
  }
  lock.unlock();
  (void)Write(FrameType::kCancel, id, 0, std::string_view());
  ReleaseRoot(id);
  return {id, base::Err(ToError(waited ? base::Error(base::kCanceled) : waited.error()))};
}

}  // namespace zuvi::plugin::rpc
