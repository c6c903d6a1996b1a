// Private state shared by conn.cpp and stream.cpp. Not part of the package's interface.
//
// Thread safety: every field is guarded by the owning Conn's mu_, except where a struct says
// otherwise.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "platform/wake_word.h"
#include "plugin/rpc/codec.h"
#include "plugin/rpc/error.h"

namespace zuvi::plugin::rpc {

struct RequestOut {
  std::string method;
  U64 timeout_ms;
  U64 parent_request_id;
  base::json::Raw params;
};
struct RequestIn {
  std::string method;
  U64 timeout_ms;
  U64 parent_request_id;
  base::json::Value params;
};
struct ResponseOut {
  bool ok = false;
  base::json::Raw result;
  std::optional<ErrorBody> error;
};
struct ResponseIn {
  bool ok = false;
  base::json::Value result;
  std::optional<ErrorBody> error;
};
struct WindowMsg {
  U64 credit_bytes;
};
struct EndMsg {
  bool ok = false;
  U64 size;
};

namespace internal {

// An own request waiting for its response. The caller sleeps on its own parker, so a response or
// a failure wakes that caller alone, and it never takes the connection's lock to look.
//
// A finished call's state is kept for the calling thread's next call (see NewCall and KeepCall in
// conn.cpp), so that a call allocates nothing for it, and its response's room is reused by the
// next decode.
struct PendingCall {
  std::mutex mu;
  platform::Parker arrived;  // unparked once answered or failed is true, or the call ends
  // Written with both the connection's mu_ and mu held, so either lock suffices to read them.
  bool answered = false;  // response holds the answer
  // Never null. The reader swaps in the answer it decoded and takes this one for its next decode.
  std::unique_ptr<ResponseIn> response = std::make_unique<ResponseIn>();
  size_t response_bytes = 0;  // the answer's payload size
  bool failed = false;        // the connection failed while the call was pending
  // Set (with mu held) while the caller waits for input itself; then waking it takes a nudge.
  std::atomic<bool> reads{false};
  // Guarded by the connection's mu_.
  int depth = 1;
  bool cancelled = false;
  bool stuck_reported = false;
  std::shared_ptr<base::Timer> timer;
  // The call's own deadline on the connection's clock, when the connection watches it (see
  // Conn::WakeExpiredCalls); INT64_MAX otherwise.
  int64_t deadline = INT64_MAX;

  // Makes a kept call's state that of a new one (response is left to the next answer's decode).
  // REQUIRES: nobody else holds the call.
  void Reset() {
    answered = false;
    response_bytes = 0;
    failed = false;
    depth = 1;
    cancelled = false;
    stuck_reported = false;
    timer.reset();
    deadline = INT64_MAX;
  }
};

struct SendState {
  uint64_t id = 0;
  uint64_t root = 0;
  uint64_t size = 0;
  uint64_t credit = 0;
  uint64_t granted = 0;
  uint64_t sent = 0;
  bool ended = false;
  std::optional<base::Error> failed;
  base::Context ctx = base::Context::Background();
};

struct RecvState {
  uint64_t id = 0;
  uint64_t root = 0;
  uint64_t size = 0;
  std::vector<uint8_t> buf;  // bytes from read_pos on are unread
  size_t read_pos = 0;
  uint64_t granted = 0;
  uint64_t received = 0;
  uint64_t consumed = 0;
  bool ended = false;
  bool released = false;
  std::optional<base::Error> failed;
  base::Context ctx = base::Context::Background();

  size_t buffered() const { return buf.size() - read_pos; }
};

}  // namespace internal
}  // namespace zuvi::plugin::rpc

namespace zuvi::base::json {
template <>
struct Fields<plugin::rpc::RequestOut> {
  using R = plugin::rpc::RequestOut;
  static constexpr auto kList =
      FieldList{Field("method", &R::method), Field("timeout_ms", &R::timeout_ms),
                Field("parent_request_id", &R::parent_request_id), Field("params", &R::params)};
};
template <>
struct Fields<plugin::rpc::RequestIn> {
  using R = plugin::rpc::RequestIn;
  static constexpr auto kList =
      FieldList{Field("method", &R::method), Field("timeout_ms", &R::timeout_ms),
                Field("parent_request_id", &R::parent_request_id), Field("params", &R::params)};
};
template <>
struct Fields<plugin::rpc::ResponseOut> {
  using R = plugin::rpc::ResponseOut;
  static constexpr auto kList =
      FieldList{Field("ok", &R::ok), Field("result", &R::result, kOmitEmpty),
                Field("error", &R::error, kOmitEmpty)};
};
template <>
struct Fields<plugin::rpc::ResponseIn> {
  using R = plugin::rpc::ResponseIn;
  static constexpr auto kList =
      FieldList{Field("ok", &R::ok), Field("result", &R::result, kOmitEmpty),
                Field("error", &R::error, kOmitEmpty)};
};
template <>
struct Fields<plugin::rpc::WindowMsg> {
  static constexpr auto kList =
      FieldList{Field("credit_bytes", &plugin::rpc::WindowMsg::credit_bytes)};
};
template <>
struct Fields<plugin::rpc::EndMsg> {
  using E = plugin::rpc::EndMsg;
  static constexpr auto kList = FieldList{Field("ok", &E::ok), Field("size", &E::size)};
};
}  // namespace zuvi::base::json
