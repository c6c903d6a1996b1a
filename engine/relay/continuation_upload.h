// The relay half of a P2P-first send: once the peer's session stalls or gives up, the transfer is
// created in the peer's relay mailbox under the same envelope and every chunk the peer has not
// confirmed is uploaded from the spool, three at a time. Chunks still in flight on the session
// when it started are held back and uploaded last, only after they are released; a chunk the
// peer confirms meanwhile is skipped.
//
// Thread safety: the owning send drives it from its own thread; the upload thread and its
// workers share with it only the verified bitmap, the release latch, the latest progress
// bitmap, the result slot and the commit flag, each under the upload's mutex or atomic. Every
// thread it starts ends before Stop (or the destructor) returns.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "base/context.h"
#include "base/error.h"
#include "engine/peer/relay.h"
#include "engine/relay/signal.h"
#include "engine/relay/staging.h"
#include "engine/sync/backend.h"
#include "internal/relayclient/client.h"
#include "internal/relaycrypto/chunks.h"
#include "internal/relaycrypto/envelope.h"

namespace zuvi::engine::relay {

class Coordinator;

inline constexpr int64_t kContinuationWorkers = 3;

struct UploadResult {
  bool cleanup = false;  // a relay transfer may exist and is removed unless kept
  std::optional<base::Error> err;
};

class ContinuationUpload {
 public:
  struct Params {
    Coordinator* coordinator = nullptr;
    std::shared_ptr<relayclient::Client> client;
    const peer::RelayPlan* plan = nullptr;
    const RelayBodies* spool = nullptr;
    const relaycrypto::Envelope* envelope = nullptr;
    relayclient::CreatePreparation prep;
    sync::BackendHost* host = nullptr;
    int64_t total = 0;  // content bytes
    int64_t parts = 0;
    // The send's own checks, repeated before the create and before every chunk.
    std::function<base::Status()> policy;
    std::shared_ptr<Signal> wake;  // raised on progress and on the result
  };

  // Starts the upload thread on a child of parent. verified: the chunks the peer confirmed so far;
  // route: "relay" or "hybrid".
  ContinuationUpload(Params params, const base::Context& parent, std::set<int64_t> held,
                     relaycrypto::Bitmap verified, std::string route);
  ContinuationUpload(const ContinuationUpload&) = delete;
  ContinuationUpload& operator=(const ContinuationUpload&) = delete;
  ~ContinuationUpload();

  const std::string& route() const { return route_; }
  // Held chunks may go from now on; a second call does nothing.
  void ReleaseHeld();
  void RecordVerified(const relaycrypto::Bitmap& have);
  // The latest bitmap of chunks dealt with, once.
  std::optional<relaycrypto::Bitmap> TakeProgress();
  // Takes the thread's result when it is there; true once it has been taken.
  bool Finish();
  bool finished() const { return taken_; }
  bool failed() const { return taken_ && result_.err.has_value(); }
  const UploadResult& result() const { return result_; }
  // The relay committed at least one chunk.
  bool committed() const { return committed_.load(); }
  // Cancels the upload and waits for its result.
  void Stop();
  // The removal of the transfer from the relay, run under a child of its parent with the sender
  // clean-up limit and its answer ignored; empty when the transfer is kept or was never created.
  // It holds what it needs and may outlive the upload.
  std::function<void(const base::Context& parent)> PendingDelete() const;

  bool keep_stored = false;

  // The upload order: chunks neither verified nor held ascending, then the held ones ascending.
  static std::vector<int64_t> Order(int64_t count, const relaycrypto::Bitmap& verified,
                                    const std::set<int64_t>& held);
  // Relay errors a failed continuation reports: 413 limit_exceeded "relay refused the encrypted
  // payload size", 429 retryable resource_exhausted "relay quota or rate limit reached".
  static base::Error MapError(const base::Error& err);

 private:
  UploadResult Upload(const base::Context& ctx);
  // The "relay_upload" step record of the upload that ended with r.
  void Log(const UploadResult& r);
  base::Status RelayPolicy();
  bool Eligible(const base::Context& ctx, int64_t index);
  bool Verified(int64_t index);

  Params p_;
  const std::string route_;
  const std::set<int64_t> held_;
  base::Context ctx_ = base::Context::Background();
  base::CancelFunc cancel_;
  std::thread thread_;
  std::atomic<bool> committed_{false};
  // The upload thread's own, read by Log on it.
  int64_t started_ns_ = 0;
  int64_t chunks_started_ns_ = 0;
  int64_t relay_chunks_ = 0;
  int64_t workers_ = 0;
  bool taken_ = false;   // the owner's thread only
  UploadResult result_;  // the owner's thread only, once taken
  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;                        // guarded by mu_
  relaycrypto::Bitmap verified_;                 // guarded by mu_
  std::optional<relaycrypto::Bitmap> progress_;  // guarded by mu_
  std::optional<UploadResult> delivered_;        // guarded by mu_
};

}  // namespace zuvi::engine::relay
