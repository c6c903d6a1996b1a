// One live plugin RPC connection: requests in both directions with nesting, time limits and
// cancellation, responses with the fixed error model, and credit-controlled data streams tied to a
// root request.
//
// The host numbers its requests and streams 1, 3, 5, ...; the plugin 2, 4, 6, .... Each side's
// request IDs strictly increase. A connection fails for good on the first protocol violation, read
// or write error, or Close; every pending call then ends with `unavailable`.
//
//   auto conn = rpc::Conn::New(stream, {.role = rpc::Role::kHost, .limits = agreed});
//   Result r; auto [id, st] = conn->Call(ctx, &r, {.method = "plugin.start", .params = ...});
//
// Thread safety: every method of Conn, SendStream and RecvStream may be called from any thread.
// A SendStream or RecvStream is used by one task at a time. Frames are read by one task at a
// time on a pool of threads as large as the peer's in-flight request limit plus four (readers and
// the answers sent without a handler): a request's handler runs on the thread that read it while
// reading goes on on another, so every request starts at once however many others are blocked.
// Handlers must still not block the connection beyond their time limit.
//
// When the stream offers its descriptors (ByteStream::Input), up to two pool threads wait for
// input at once, so a reader that finds a request leaves reading to a thread already waiting
// instead of waking one; and a caller waiting for its answer is woken by the input itself and
// reads it (one caller at a time; others are handed theirs). Otherwise one pool thread reads
// with blocking reads and hands reading on to another before it serves a request.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/io.h"
#include "base/json.h"
#include "plugin/rpc/codec.h"
#include "plugin/rpc/error.h"
#include "plugin/rpc/frame.h"
#include "plugin/rpc/frame_buffer.h"
#include "plugin/rpc/id_map.h"
#include "plugin/rpc/worker_pool.h"

namespace zuvi::platform {
class InputWait;
}  // namespace zuvi::platform

namespace zuvi::plugin::rpc {

// The descriptors of a stream that lets its reader wait for input itself.
struct InputFds {
  int input = -1;   // readable when TryRead has input or the end to report
  int closed = -1;  // readable for good from the moment Close is called
};

// A read-write byte stream whose Close ends a Read blocked on it.
//
// A stream over a descriptor may also offer TryRead and name its descriptors in Input: the
// connection then reads without blocking, from whichever of its threads is waiting when input
// arrives (see Conn). Other streams are read with Read by one thread at a time.
class ByteStream : public base::Reader, public base::Writer {
 public:
  virtual base::Status Close() = 0;
  // Both descriptors, or -1 for both when TryRead is not offered.
  virtual InputFds Input() const { return {}; }
  // Reads what has arrived without waiting: 0 bytes when nothing has; kErrEOF at the end.
  // REQUIRES: Input() names descriptors.
  virtual base::Result<size_t> TryRead(std::span<uint8_t> buf) { return Read(buf); }
  // True when each Write goes out whole before another thread's Write begins (the stream holds a
  // lock of its own across it): the connection then writes a frame without a lock of its own.
  virtual bool WholeWrites() const { return false; }
};

enum class Role { kHost = 0, kPlugin = 1 };

inline constexpr int kMaxNesting = 4;
inline constexpr int64_t kMaxTimeoutMs = 300000;
inline constexpr int64_t kConnBudgetBytes = 8388608;
inline constexpr int64_t kLateFrameAllowance = 8388608;

class Conn;

// An incoming request as its handler sees it. params is the raw JSON value; decode it with
// DecodeValue. conn lives at least as long as the handler runs.
struct Call {
  uint64_t id = 0;
  std::string method;
  uint64_t parent = 0;
  base::json::Value params;
  Conn* conn = nullptr;
};

// A handler's result: the encoded result record, or empty text for none (sent as {}).
using Reply = base::Result<base::json::Raw>;
// Serves one request; ctx ends at the request's time limit, on CANCEL or connection failure.
using Handler = std::function<Reply(const base::Context& ctx, const Call& call)>;

// Encodes a record as a handler's reply (an encoding failure is answered internal).
template <typename T>
Reply ReplyWith(const T& record) {
  base::Result<std::string> text = Encode(record);
  if (!text) return base::Err(MakeError(kCodeInternal));
  return base::json::Raw{std::move(*text)};
}

struct Options {
  Role role = Role::kHost;
  Limits limits = kDefaultLimits;  // the agreed limits; not checked again
  Handler handler;                 // may be empty: requests are answered unsupported
  int64_t cancel_grace_ms = 0;     // zero or less means 1000
  std::function<void()> on_stuck;  // a given-up call got no answer within the grace
  base::Clock* clock = nullptr;    // for handler deadlines and grace timers; nullptr: real clock
  // Runs on each of the connection's threads as it ends, before the connection counts it as
  // ended: a library's state of that thread is freed before the process may end.
  std::function<void()> on_thread_end;
};

struct CallOptions {
  std::string method;
  uint64_t parent = 0;
  int64_t timeout_ms = 0;  // 0 or less, or above 300000, means 300000
  base::json::Raw params;  // encoded params; empty text sends {}
  // When set, builds the params once the request ID is known (so params can name streams rooted
  // at it). Runs under the request-issue lock: it may open streams but must not call on this
  // connection.
  std::function<base::Result<base::json::Raw>(uint64_t id)> build;
  // Called with the request ID once the REQUEST frame is written.
  std::function<void(uint64_t id)> sent;
};

struct CallResult {
  uint64_t id = 0;      // 0 when no ID was assigned
  base::Status status;  // an RPC Error, or the error of build unchanged
};

struct StreamDesc {
  U64 stream_id;
  U64 size;
  std::string purpose;
  friend bool operator==(const StreamDesc&, const StreamDesc&) = default;
};

struct ResponseIn;

namespace internal {
struct SendState;
struct RecvState;
struct PendingCall;
}  // namespace internal

// The sending end of a data stream. Movable; the connection keeps the stream's state until its
// root is released.
class SendStream {
 public:
  SendStream() = default;
  const StreamDesc& desc() const { return desc_; }
  // Sends all of data within the peer's credit, waiting for WINDOWs. Returns the bytes sent;
  // on failure the status says why (invalid_argument for more than the declared size).
  std::pair<size_t, base::Status> Write(std::span<const uint8_t> data);
  // END when every declared byte was sent; invalid_state otherwise (no END).
  base::Status Close();

 private:
  friend class Conn;
  std::shared_ptr<Conn> conn_;
  std::shared_ptr<internal::SendState> state_;
  StreamDesc desc_;
};

// The receiving end of a data stream; a base::Reader that ends (kErrEOF) at the END frame.
class RecvStream final : public base::Reader {
 public:
  RecvStream() = default;
  RecvStream(RecvStream&&) = default;
  RecvStream& operator=(RecvStream&&) = default;
  ~RecvStream() override;
  base::Result<size_t> Read(std::span<uint8_t> buf) override;
  // Drops the stream (cancelled unless it had ended) and returns its credit. Idempotent.
  void Close();
  uint64_t id() const;

 private:
  friend class Conn;
  std::shared_ptr<Conn> conn_;
  std::shared_ptr<internal::RecvState> state_;
};

class Conn : public std::enable_shared_from_this<Conn> {
 public:
  // Takes the byte stream (closed when the connection fails) and starts the read task.
  static std::shared_ptr<Conn> New(std::shared_ptr<ByteStream> stream, Options options);
  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  const Limits& limits() const { return opts_.limits; }
  Role role() const { return opts_.role; }
  // Cancelled when the connection fails, as every handler context is then.
  const base::Context& context() const { return ctx_; }
  // The error that ended the connection; success while it lives.
  base::Status Err() const;
  bool Failed() const;
  // Blocks until the connection has failed or ctx ends.
  base::Status WaitDone(const base::Context& ctx) const;

  // Fails the connection with kErrConnClosed. Always succeeds; a second call does nothing.
  base::Status Close();
  // Closes the connection and waits until each of its threads has ended (but the caller's own,
  // when it is one), handlers that hold the connection included: a process that ends after it
  // ends with no task of the connection still on its way out.
  void Drain();

  // Makes one call; the result, on success, is bound strictly into *result (nullptr accepts only
  // an empty object). Streams rooted at a successful call stay open until ReleaseRoot.
  template <typename R>
  CallResult Call(const base::Context& ctx, R* result, CallOptions opts) {
    return CallRaw(ctx, std::move(opts), [result](const base::json::Value& v) -> base::Status {
      return DecodeValue(v, *result);
    });
  }
  CallResult Call(const base::Context& ctx, std::nullptr_t, CallOptions opts) {
    return CallRaw(ctx, std::move(opts), [](const base::json::Value& v) -> base::Status {
      Empty e;
      return DecodeValue(v, e);
    });
  }
  CallResult CallRaw(const base::Context& ctx, CallOptions opts,
                     const std::function<base::Status(const base::json::Value&)>& decode);

  // Opens a stream of this side rooted at root. unavailable or resource_exhausted.
  base::Result<SendStream> NewSend(const base::Context& ctx, uint64_t root, std::string purpose,
                                   uint64_t size);
  // Accepts the peer's stream rooted at root and grants its first credit.
  base::Result<RecvStream> Expect(const base::Context& ctx, uint64_t root, const StreamDesc& desc,
                                  uint64_t max_size);
  // Ends every stream rooted at root (unfinished ones cancelled) and returns their credit.
  void ReleaseRoot(uint64_t root);

  // For tests and diagnostics: open streams in both directions, credit outstanding on receive
  // streams, late payload bytes absorbed.
  size_t OpenStreams() const;
  int64_t BudgetUsed() const;
  int64_t Drained() const;

 private:
  friend class SendStream;
  friend class RecvStream;
  // A request of the peer's being served here.
  struct Inflight {
    base::CancelFunc cancel;
    int depth = 1;
  };
  struct ServeJob {
    uint64_t id = 0;
    rpc::Call call;
    base::Context hctx = base::Context::Background();
    base::CancelFunc cancel;
  };
  struct OutFrame {
    FrameType type;
    uint64_t request_id;
    uint64_t stream_id;
    std::string payload;
  };

  Conn(std::shared_ptr<ByteStream> stream, Options options);

  void ReadLoop(const std::weak_ptr<Conn>& weak);
  // With input_wait_: a pool thread that waits for input and reads it (see Pump).
  void StandbyLoop(const std::weak_ptr<Conn>& weak);
  // Reads and dispatches all input that has arrived, adding the requests to serve to jobs; when
  // another thread is at it, leaves the reading to that thread, which then looks once more.
  void Pump(std::vector<ServeJob>& jobs);
  base::Status ReadArrived(std::vector<ServeJob>& jobs);
  // Serves each job on a pool thread of its own (moved out of jobs).
  void ServeElsewhere(std::span<ServeJob> jobs);
  // Waits for the answer of an own call while reading the input itself, as the first waiter.
  // REQUIRES: lock holds pc.mu; returns with it held.
  struct CallEnd;
  base::Status AwaitReading(internal::PendingCall& pc, const CallEnd& end,
                            std::unique_lock<std::mutex>& lock);
  // A request to serve is added to jobs.
  base::Status Dispatch(Frame& f, std::vector<ServeJob>& jobs);
  base::Status OnRequest(const Frame& f, std::vector<ServeJob>& jobs);
  base::Status OnResponse(const Frame& f);
  base::Status OnCancel(const Frame& f);
  base::Status OnData(Frame& f);
  base::Status OnWindow(const Frame& f);
  base::Status OnEnd(const Frame& f);
  base::Status CountLateLocked(size_t bytes);

  void Serve(ServeJob& job);
  void Respond(uint64_t id, Reply reply, const base::Context* hctx);
  // REQUIRES: mu_ held.
  void RespondAsyncLocked(uint64_t id, std::string_view code);
  void SendAsyncReplies();

  // Wakes the callers whose own deadline has passed, and sets call_timer_ for the next one.
  void WakeExpiredCalls();
  // Makes call_timer_ fire by at_ms on clock_. REQUIRES: mu_ held.
  void WatchDeadlineLocked(int64_t at_ms);

  void Fail(base::Error err);
  base::Status Write(FrameType type, uint64_t request_id, uint64_t stream_id,
                     std::string_view payload);
  // Writes a frame built after FrameRoom (see frame.h); fails the connection as Write does.
  base::Status WriteBuilt(FrameType type, uint64_t request_id, std::string& frame);
  // Runs write (one Write of the stream), under wmu_ unless whole_writes_.
  template <typename WriteFn>
  base::Status WriteOne(WriteFn write);
  void WriteAll(std::vector<OutFrame>& frames);
  // REQUIRES: mu_ held.
  base::Status ErrLocked() const;
  bool IsPeerID(uint64_t id) const;
  size_t OpenStreamsLocked() const;
  void GrantLocked(std::vector<OutFrame>& out);
  void DropRecvLocked(internal::RecvState& s);
  void ReleaseRootLocked(uint64_t root, std::vector<OutFrame>& out);
  base::Status AcceptPeerStreamIDLocked(uint64_t id);
  int DepthOfParentLocked(uint64_t parent) const;

  // SendStream / RecvStream operations.
  std::pair<size_t, base::Status> StreamWrite(internal::SendState& s, const base::Context& ctx,
                                              std::span<const uint8_t> data);
  base::Status StreamClose(internal::SendState& s);
  base::Result<size_t> StreamRead(internal::RecvState& s, std::span<uint8_t> buf);
  void StreamDrop(internal::RecvState& s);

  std::shared_ptr<ByteStream> stream_;
  Options opts_;
  base::Clock* clock_;
  // The root on clock_ that ctx_ and the handler contexts derive from. A handler context is ended
  // by Fail through handlers_ rather than registered with ctx_, which spares every request a
  // registration and its removal on ctx_'s shared list.
  base::Context root_;
  base::Context ctx_;
  base::CancelFunc cancel_;

  std::mutex wmu_;         // held around one WriteFrame unless the stream has WholeWrites
  bool whole_writes_;      // stream_->WholeWrites()
  std::mutex req_mu_;      // held from ID assignment to the REQUEST write
  std::string req_frame_;  // guarded by req_mu_: the REQUEST frame being built, its room reused
  mutable std::mutex mu_;
  // Notified on every change of stream or connection state (a response wakes only its caller).
  mutable std::condition_variable changed_;

  // Guarded by mu_.
  uint64_t next_req_;
  uint64_t next_stream_;
  uint64_t last_peer_ = 0;
  IdMap<std::shared_ptr<internal::PendingCall>> pending_;
  // One timer for the deadlines of all own calls on clock_, set for the earliest one only when a
  // call's comes sooner than the one it is set for: a call needs no timer of its own.
  std::shared_ptr<base::Timer> call_timer_;
  int64_t call_timer_at_ = INT64_MAX;
  IdMap<Inflight> handlers_;
  std::map<uint64_t, std::shared_ptr<internal::RecvState>> recv_;
  std::map<uint64_t, std::shared_ptr<internal::SendState>> send_;
  uint64_t max_stream_[2] = {0, 0};  // by parity: [0] even, [1] odd
  std::vector<std::pair<uint64_t, uint64_t>> accepted_peer_streams_;
  int64_t budget_used_ = 0;
  int64_t drained_ = 0;
  std::optional<base::Error> err_;
  // Error answers the read task decided on, sent from the pool so that it never waits on a write.
  std::vector<std::pair<uint64_t, std::string_view>> async_replies_;
  bool replying_ = false;  // a pool task is sending async_replies_

  // stream_ read ahead, so that a frame costs one read of the stream; used by the reading task.
  std::unique_ptr<base::Reader> in_;

  // Set when the stream offers its descriptors: threads wait here for input and read it with
  // TryRead into frames_, one at a time (the one whose Pump raised pumps_ from zero).
  std::shared_ptr<platform::InputWait> input_wait_;
  std::atomic<uint32_t> pumps_{0};
  FrameBuffer frames_;
  Frame frame_;  // the frame taken from frames_ last, kept so that its payload's room is reused
  // The RESPONSE payload being decoded, by the reading task; swapped with its call's response, so
  // that the room of the one a kept call held before is reused.
  std::unique_ptr<ResponseIn> resp_in_;
  std::atomic<int> standby_{0};            // pool threads in StandbyLoop not serving a request
  std::atomic<bool> caller_reads_{false};  // a caller is the first waiter
  WorkerPool pool_;
};

}  // namespace zuvi::plugin::rpc

namespace zuvi::base::json {
template <>
struct Fields<plugin::rpc::StreamDesc> {
  using S = plugin::rpc::StreamDesc;
  static constexpr auto kList = FieldList{
      Field("stream_id", &S::stream_id),
      Field("size", &S::size),
      Field("purpose", &S::purpose),
  };
};
}  // namespace zuvi::base::json
