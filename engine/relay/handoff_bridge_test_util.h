// Test support for relay handoffs over a peer session: a peer-session plugin whose handoff bridge
// carries offers, chunks and clip acknowledgements straight to the other side's bridge (whose
// callbacks the other side's relay coordinator registered), with scripts that answer offers or
// chunk sends instead, a storage transport that holds or fails chunk uploads, and a control
// transport that counts (and can hold) transfer deletes.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/sync.h"
#include "internal/relayclient/transport.h"
#include "plugin/rpc/peer_transport.h"

namespace zuvi::engine::relay::testing {

class LoopbackBridge final : public plugin::rpc::PeerBackend,
                             public plugin::rpc::PeerRelayHandoffBridge {
 public:
  using Offer = plugin::rpc::RelayHandoffOffer;
  using OfferAck = plugin::rpc::RelayHandoffAck;
  using ChunkAck = plugin::rpc::RelayChunkAck;

  explicit LoopbackBridge(std::string self) : self_(std::move(self)) {}

  // ---- PeerBackend ----
  base::Status Bind(const base::Context&, const plugin::rpc::Bind&) override { return {}; }
  base::Status ApplyState(const base::Context&, const plugin::rpc::SyncState&) override {
    return {};
  }

  // ---- PeerRelayHandoffBridge ----
  void SetRelayHandoffCallbacks(
      std::function<OfferAck(std::string_view, const Offer&)> on_offer,
      std::function<ChunkAck(std::string_view, std::string_view, int64_t, std::span<const uint8_t>)>
          on_chunk,
      std::function<void(std::string_view, bool, bool)> on_connected,
      std::function<void(std::string_view)>) override {
    std::lock_guard lock(mu_);
    on_offer_ = std::move(on_offer);
    on_chunk_ = std::move(on_chunk);
    on_connected_ = std::move(on_connected);
  }

  base::Result<OfferAck> SendRelayHandoffOffer(const base::Context& ctx, std::string_view,
                                               const Offer& offer) override {
    std::function<std::optional<base::Result<OfferAck>>(const Offer&)> script;
    {
      std::lock_guard lock(mu_);
      offers_.push_back(offer);
      script = offer_script;
    }
    cv_.notify_all();
    if (unanswered_offers) {
      base::Event never;
      return base::Err(never.Wait(ctx).error());
    }
    if (script) {
      if (auto answer = script(offer)) return *answer;
    }
    auto forward = remote_ ? remote_->OfferHandler() : nullptr;
    if (!forward) return base::Err(base::Error("no session"));
    return forward(self_, offer);
  }

  base::Status SendRelayChunk(const base::Context&, std::string_view, std::string_view transfer_id,
                              int64_t index, std::span<const uint8_t> bytes) override {
    std::function<std::optional<ChunkAck>(int64_t)> script;
    {
      std::lock_guard lock(mu_);
      chunks_sent_.push_back(index);
      script = chunk_script;
    }
    cv_.notify_all();
    std::optional<ChunkAck> ack;
    if (script) ack = script(index);
    if (!ack) {
      auto forward = remote_ ? remote_->ChunkHandler() : nullptr;
      if (!forward) return base::Err(base::Error("no session"));
      ack = forward(self_, transfer_id, index, bytes);
    }
    Deliver(chunk_waiters_, std::string(transfer_id), std::move(*ack));
    return {};
  }

  bool SendRelayClipAck(std::string_view, std::string_view transfer_id,
                        std::string_view status) override {
    if (remote_ == nullptr || drop_clip_acks) return false;
    remote_->Deliver(remote_->clip_waiters_, std::string(transfer_id), std::string(status));
    return true;
  }

  plugin::rpc::AckWaiter<ChunkAck> RegisterRelayChunkAckWaiter(
      std::string_view, std::string_view transfer_id) override {
    return Register(chunk_waiters_, std::string(transfer_id));
  }
  plugin::rpc::AckWaiter<std::string> RegisterRelayClipAckWaiter(
      std::string_view, std::string_view transfer_id) override {
    return Register(clip_waiters_, std::string(transfer_id));
  }
  plugin::rpc::HandoffCaps PeerHandoffCaps(std::string_view) override {
    std::lock_guard lock(mu_);
    return caps;
  }

  // ---- the test's side ----
  // Ends the session behind every waiter registered now: as over a real session that ended,
  // nothing reaches those waiters any more, even before their sender has seen the end.
  void EndSession() {
    std::vector<std::shared_ptr<base::Event>> done;
    {
      std::lock_guard lock(mu_);
      for (auto& [id, w] : chunk_waiters_) done.push_back(w.done);
      for (auto& [id, w] : clip_waiters_) done.push_back(w.done);
    }
    for (auto& d : done) d->Set();
  }
  void Link(LoopbackBridge* remote) { remote_ = remote; }
  size_t OfferCount() {
    std::lock_guard lock(mu_);
    return offers_.size();
  }
  std::vector<int64_t> ChunksSent() {
    std::lock_guard lock(mu_);
    return chunks_sent_;
  }

  // Set before a send starts; read under the bridge's mutex.
  plugin::rpc::HandoffCaps caps{true, true, false, true};
  // Answers an offer instead of the other side; nullopt passes it on.
  std::function<std::optional<base::Result<OfferAck>>(const Offer&)> offer_script;
  // Set before a send starts: no offer is ever answered; each waits until its context ends (the
  // sender's time limit on its clock) and fails with that context's error.
  std::atomic<bool> unanswered_offers{false};
  // Set before a send starts: the receiver's confirmations never arrive.
  std::atomic<bool> drop_clip_acks{false};
  // Answers a chunk send instead of the other side; nullopt passes it on.
  std::function<std::optional<ChunkAck>(int64_t index)> chunk_script;

 private:
  template <typename T>
  struct Waiter {
    std::shared_ptr<base::Chan<T>> acks;
    std::shared_ptr<base::Event> done;
  };
  template <typename T>
  using Waiters = std::map<std::string, Waiter<T>>;

  std::function<OfferAck(std::string_view, const Offer&)> OfferHandler() {
    std::lock_guard lock(mu_);
    return on_offer_;
  }
  std::function<ChunkAck(std::string_view, std::string_view, int64_t, std::span<const uint8_t>)>
  ChunkHandler() {
    std::lock_guard lock(mu_);
    return on_chunk_;
  }

  template <typename T>
  plugin::rpc::AckWaiter<T> Register(Waiters<T>& waiters, const std::string& transfer_id) {
    Waiter<T> w{std::make_shared<base::Chan<T>>(64), std::make_shared<base::Event>()};
    {
      std::lock_guard lock(mu_);
      waiters[transfer_id] = w;
    }
    plugin::rpc::AckWaiter<T> out;
    out.acks = w.acks;
    out.done = w.done;
    out.registered = true;
    out.cancel = [this, &waiters, transfer_id, acks = w.acks] {
      std::lock_guard lock(mu_);
      auto it = waiters.find(transfer_id);
      if (it != waiters.end() && it->second.acks == acks) waiters.erase(it);
    };
    return out;
  }

  template <typename T>
  void Deliver(Waiters<T>& waiters, const std::string& transfer_id, T value) {
    std::shared_ptr<base::Chan<T>> acks;
    {
      std::lock_guard lock(mu_);
      auto it = waiters.find(transfer_id);
      if (it != waiters.end() && !it->second.done->IsSet()) acks = it->second.acks;
    }
    if (acks) (void)acks->TrySend(value);
  }

  const std::string self_;
  LoopbackBridge* remote_ = nullptr;
  std::mutex mu_;
  std::condition_variable cv_;
  std::function<OfferAck(std::string_view, const Offer&)> on_offer_;
  std::function<ChunkAck(std::string_view, std::string_view, int64_t, std::span<const uint8_t>)>
      on_chunk_;
  std::function<void(std::string_view, bool, bool)> on_connected_;
  std::vector<Offer> offers_;
  std::vector<int64_t> chunks_sent_;
  Waiters<ChunkAck> chunk_waiters_;
  Waiters<std::string> clip_waiters_;
};

// Chunk uploads to relay storage that fail, or wait until released (or their context ends);
// every other storage request goes through.
class StorageGate final : public relayclient::Transport {
 public:
  enum class Mode { kPass, kHold, kFail };

  base::Result<relayclient::HttpResponse> RoundTrip(const base::Context& ctx,
                                                    const relayclient::HttpRequest& req) override {
    if (req.method == "PUT") {
      std::unique_lock lock(mu_);
      ++puts_;
      cv_.notify_all();
      if (mode_ == Mode::kFail) {
        relayclient::HttpResponse r;
        r.status = 503;
        return r;
      }
      if (auto st = ctx.Wait(lock, cv_, [this] { return mode_ != Mode::kHold; }); !st) {
        return base::Err(st.error());
      }
    }
    return inner_->RoundTrip(ctx, req);
  }

  void Set(Mode mode) {
    {
      std::lock_guard lock(mu_);
      mode_ = mode;
    }
    cv_.notify_all();
  }
  int64_t puts() {
    std::lock_guard lock(mu_);
    return puts_;
  }

 private:
  std::shared_ptr<relayclient::Transport> inner_ = relayclient::NewCurlTransport();
  std::mutex mu_;
  std::condition_variable cv_;
  Mode mode_ = Mode::kPass;
  int64_t puts_ = 0;
};

// Control requests through curl, whose transfer deletes it counts by transfer and, when told to,
// holds until released (or until their context ends).
class DeleteGate final : public relayclient::Transport {
 public:
  explicit DeleteGate(bool hold) : released_(!hold) {}

  base::Result<relayclient::HttpResponse> RoundTrip(const base::Context& ctx,
                                                    const relayclient::HttpRequest& req) override {
    if (req.method != "DELETE" || req.url.find("/transfers/") == std::string::npos) {
      return inner_->RoundTrip(ctx, req);
    }
    std::unique_lock lock(mu_);
    ++arrived_;
    ++by_transfer_[req.url.substr(req.url.rfind('/') + 1)];
    cv_.notify_all();
    auto held = ctx.Wait(lock, cv_, [this] { return released_; });
    lock.unlock();
    auto out = held ? inner_->RoundTrip(ctx, req)
                    : base::Result<relayclient::HttpResponse>(base::Err(held.error()));
    lock.lock();
    ++finished_;
    if (out) ++answered_;
    cv_.notify_all();
    return out;
  }
  void Release() {
    std::lock_guard lock(mu_);
    released_ = true;
    cv_.notify_all();
  }
  // Waits up to 20 s until at least n deletes arrived (finished: ended).
  bool WaitFor(int n, bool finished) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(20),
                        [&] { return (finished ? finished_ : arrived_) >= n; });
  }
  int finished() {
    std::lock_guard lock(mu_);
    return finished_;
  }
  // Deletes of one transfer so far.
  int DeletesOf(const std::string& transfer_id) {
    std::lock_guard lock(mu_);
    auto it = by_transfer_.find(transfer_id);
    return it == by_transfer_.end() ? 0 : it->second;
  }
  // Deletes the relay answered.
  int answered() {
    std::lock_guard lock(mu_);
    return answered_;
  }

 private:
  std::shared_ptr<relayclient::Transport> inner_ = relayclient::NewCurlTransport();
  std::mutex mu_;
  std::condition_variable cv_;
  int arrived_ = 0;
  int finished_ = 0;
  int answered_ = 0;
  bool released_ = false;
  std::map<std::string, int> by_transfer_;
};

}  // namespace zuvi::engine::relay::testing
