// The analytics capture client: a bounded queue of capture messages, batched by one sender thread
// and posted as {"api_key":..., "batch":[...]} to "/batch/" at the configured origin through a
// transport hook. A batch leaves when 64 messages wait, on every flush interval and on Close; a
// failed batch is not retried. Every accepted message is reported exactly once, to success or to
// failure.
//
// The client completes each message it is given with "type":"capture", a random "uuid" and, when
// it has none, a "timestamp" of the wall clock's current time; the transport hook sees the body as
// written and decides what leaves the process.
//
// Thread safety: Enqueue may be called from any thread and never waits for the network; Close
// from one thread. The callbacks and the transport run on the sender thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/json.h"

namespace zuvi::observability {

// Posts one batch body to url; the HTTP status (a status above 299 is an answer, not an error)
// or the transport's error.
using CaptureTransport = std::function<base::Result<int>(const base::Context& ctx,
                                                         const std::string& url, std::string body)>;

struct CaptureSettings {
  std::string api_key;
  // scheme://host[:port] without a path.
  std::string origin;
  int64_t flush_interval_ms = 5000;
  size_t batch_size = 64;
  size_t queue_capacity = 896;
  int64_t upload_timeout_ms = 3000;
  // The clock of the flush interval (must outlive the client) and the wall clock of message
  // timestamps in Unix nanoseconds.
  base::Clock* clock = nullptr;
  std::function<int64_t()> now_nanos;
  CaptureTransport transport;
  std::function<void()> success;
  std::function<void(const base::Error&)> failure;
};

class CaptureClient {
 public:
  // Starts the sender thread.
  explicit CaptureClient(CaptureSettings settings);
  // Closes with a background context when Close was not called.
  ~CaptureClient();
  CaptureClient(const CaptureClient&) = delete;
  CaptureClient& operator=(const CaptureClient&) = delete;

  // Queues one message, a JSON object with at least "event", "distinct_id" and "properties".
  // False (nothing is reported for it) when the queue is full or the client is closing.
  bool Enqueue(base::json::Value message);
  // Stops taking messages and sends what is held while ctx allows; every message still held when
  // ctx ends fails with ctx's error. Returns once the sender thread has ended.
  void Close(const base::Context& ctx);

 private:
  struct Shared;
  void Run();
  // Sends up to one batch from the queue with ctx. REQUIRES: lock held (released while sending).
  void SendOne(std::unique_lock<std::mutex>& lock, const base::Context& ctx);
  void ArmLocked();

  CaptureSettings s_;
  std::string url_;
  std::shared_ptr<Shared> shared_;
  std::deque<base::json::Value> queue_;  // guarded by shared_->mu
  bool closing_ = false;
  bool done_ = false;
  base::Context close_ctx_ = base::Context::Background();
  std::shared_ptr<base::Timer> timer_;
  std::thread sender_;
};

}  // namespace zuvi::observability
