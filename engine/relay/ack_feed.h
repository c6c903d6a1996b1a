// One acknowledgement waiter of the handoff bridge watched beside others: its acknowledgements
// and the end of its session are moved onto a local queue and a flag, and each raises the send's
// wake signal, so that a sender can wait on several waiters, a timer and its context at once.
//
// Thread safety: every method may be called from any thread. The forwarding threads are joined
// by Close (also run by the destructor); the waiter is unregistered there too.
#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "base/context.h"
#include "base/sync.h"
#include "engine/relay/signal.h"
#include "plugin/rpc/peer_transport.h"

namespace zuvi::engine::relay {

template <typename T>
class AckFeed {
 public:
  // An unregistered waiter gives a feed that never delivers and whose session never ends.
  AckFeed(plugin::rpc::AckWaiter<T> waiter, std::shared_ptr<Signal> wake)
      : waiter_(std::move(waiter)), wake_(std::move(wake)) {
    auto [ctx, cancel] = base::WithCancel(base::Context::Background());
    stop_ = cancel;
    if (waiter_.acks) {
      acks_thread_ = std::thread([this, ctx = ctx] {
        for (;;) {
          auto item = waiter_.acks->Receive(ctx);
          if (!item) return;
          {
            std::lock_guard lock(mu_);
            queue_.push_back(std::move(*item));
          }
          wake_->Notify();
        }
      });
    }
    if (waiter_.done) {
      done_thread_ = std::thread([this, ctx = ctx] {
        if (!waiter_.done->Wait(ctx)) return;
        {
          std::lock_guard lock(mu_);
          session_done_ = true;
        }
        wake_->Notify();
      });
    }
  }
  AckFeed(const AckFeed&) = delete;
  AckFeed& operator=(const AckFeed&) = delete;
  ~AckFeed() { Close(); }

  bool registered() const { return waiter_.registered; }

  std::optional<T> TryTake() {
    std::lock_guard lock(mu_);
    if (queue_.empty()) return std::nullopt;
    T out = std::move(queue_.front());
    queue_.pop_front();
    return out;
  }

  // The session behind the waiter ended. What it delivered before stays queued.
  bool SessionDone() {
    std::lock_guard lock(mu_);
    return session_done_;
  }

  // Stops forwarding and unregisters the waiter. A second call does nothing.
  void Close() {
    if (closed_.exchange(true)) return;
    stop_();
    if (acks_thread_.joinable()) acks_thread_.join();
    if (done_thread_.joinable()) done_thread_.join();
    if (waiter_.cancel) waiter_.cancel();
  }

 private:
  plugin::rpc::AckWaiter<T> waiter_;
  std::shared_ptr<Signal> wake_;
  base::CancelFunc stop_;
  std::thread acks_thread_;
  std::thread done_thread_;
  std::atomic<bool> closed_{false};
  std::mutex mu_;
  std::deque<T> queue_;        // guarded by mu_
  bool session_done_ = false;  // guarded by mu_
};

using ClipFeed = AckFeed<std::string>;
using ChunkFeed = AckFeed<plugin::rpc::RelayChunkAck>;

}  // namespace zuvi::engine::relay
