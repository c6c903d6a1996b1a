// Test helpers of the two-service tests and benchmark: one service with a profile, socket and
// peer-to-peer plugin of its own, driven through its local API; a follower of its event stream;
// pairing two such services by code.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/service/cmd/vazez/vazez_test_util.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/fs.h"
#include "base/io.h"
#include "internal/clip/clip.h"
#include "internal/localapi/localapi.h"
#include "platform/process.h"

namespace zuvi::twoservices {

using vazeztest::Eventually;
using vazeztest::TextSubmission;

// One service: its profile, its process and a client of its socket. extra_config is appended to
// the profile's config.toml; exe is the service's executable.
class Side {
 public:
  Side(std::string name, const std::string& rendezvous_url, const std::string& extra_config = "",
       std::string exe = "vazez")
      : name_(std::move(name)), exe_(std::move(exe)) {
    std::string tmpl = "/tmp/zuvi-two-" + name_ + "-XXXXXX";
    home_ = ::mkdtemp(tmpl.data()) != nullptr ? tmpl : "";
    sock_ = home_ + "/zuvi.sock";
    client_ = api::Client(sock_);
    const std::string config = "device_name = \"" + name_ + "\"\nrendezvous_url = \"" +
                               rendezvous_url + "\"\n" + extra_config;
    EXPECT_TRUE(base::AtomicReplace(home_ + "/config.toml", config));
  }
  ~Side() {
    Stop();
    std::filesystem::remove_all(home_);
  }

  // Adds entry ("NAME=value") to the environment of the service's next start.
  void AddEnv(std::string entry) { env_.push_back(std::move(entry)); }

  bool Start() {
    proc_ = vazeztest::StartVazez(sock_, {}, vazeztest::ServiceEnv(home_, sock_, env_), exe_);
    if (!proc_) return false;
    auto inst = client_.Service(ctx_);
    if (!inst.ok()) return false;
    instance_ = inst->id;
    return true;
  }
  void Stop() {
    if (!proc_) return;
    (void)client_.StopService(ctx_, instance_);
    auto rc = proc_->Wait();
    EXPECT_TRUE(rc && *rc == 0) << name_ << " exited with " << (rc ? *rc : -1000);
    proc_.reset();
  }

  // This device's ID, as the other side's records name it.
  std::string DeviceID() {
    auto s = client_.Status(ctx_);
    EXPECT_TRUE(s.ok()) << s.error().message();
    return s.ok() ? s->id : "";
  }

  // Approves the pending request of the device with this ID, with all its bindings, once it is
  // listed. A request of any other device stays pending: services of other tests on this machine
  // may ask too, and are never approved here.
  void ApprovePending(const std::string& device_id) {
    std::optional<api::PendingPeer> request;
    ASSERT_TRUE(Eventually([&] {
      auto pending = client_.Pending(ctx_);
      if (!pending.ok()) return false;
      for (const api::PendingPeer& p : *pending) {
        if (p.id == device_id) request = p;
      }
      return request.has_value();
    })) << name_
        << ": no request from " << device_id;
    auto done = client_.Approve(ctx_, request->id, request->fingerprint, request->revision,
                                request->bindings);
    ASSERT_TRUE(done.ok()) << name_ << ": " << done.error().message();
  }

  // Submits text for syncing; returns its history ID.
  std::string Copy(std::string_view text, const std::string& request_id) {
    auto res = client_.Submit(ctx_, TextSubmission(text, request_id));
    EXPECT_TRUE(res.ok()) << res.error().message();
    return res.ok() ? res->history_id : "";
  }

  // The texts of the history items that came from device, newest first.
  std::vector<std::string> TextsFrom(const std::string& device) {
    std::vector<std::string> out;
    auto page = client_.ListHistory(ctx_, "", "");
    if (!page.ok()) return out;
    for (const api::HistoryItem& item : page->items) {
      if (item.origin != "remote_device" || item.device_id != device) continue;
      base::StringWriter w;
      if (client_.CopyHistoryContent(ctx_, item.id, 0, w)) out.push_back(w.str());
    }
    return out;
  }
  // Submits content for the given devices; returns its history ID.
  std::string Send(clip::Snapshot snapshot, const std::string& request_id,
                   std::vector<std::string> devices) {
    api::SubmitInput in;
    in.request_id = request_id;
    in.snapshot = std::move(snapshot);
    in.device_ids = std::move(devices);
    auto res = client_.Submit(ctx_, in);
    EXPECT_TRUE(res.ok()) << res.error().message();
    return res.ok() ? res->history_id : "";
  }

  // The one target of a sent item once it settled (sent or failed); nullopt while it has none or
  // is still on its way.
  std::optional<api::HistoryTargetSync> SettledTarget(const std::string& history_id) {
    auto item = client_.GetHistory(ctx_, history_id);
    if (!item.ok() || item->sync_targets.size() != 1) return std::nullopt;
    const api::HistoryTargetSync& t = item->sync_targets[0];
    if (t.state == "queued" || t.state == "sending") return std::nullopt;
    return t;
  }

  // The bytes of part 0 of item when it came from device and its part 0 is of kind and size.
  std::optional<std::string> ContentOf(const api::HistoryItem& item, const std::string& device,
                                       std::string_view kind, int64_t size) {
    if (item.origin != "remote_device" || item.device_id != device || item.parts.empty() ||
        item.parts[0].kind != kind || item.parts[0].size != size) {
      return std::nullopt;
    }
    base::StringWriter w;
    if (!client_.CopyHistoryContent(ctx_, item.id, 0, w)) return std::nullopt;
    return w.str();
  }
  std::optional<std::string> ContentOf(const std::string& history_id, const std::string& device,
                                       std::string_view kind, int64_t size) {
    auto item = client_.GetHistory(ctx_, history_id);
    if (!item.ok()) return std::nullopt;
    return ContentOf(*item, device, kind, size);
  }
  const std::string& home() const { return home_; }
  api::Client& client() { return client_; }

 private:
  std::string name_;
  std::string exe_;
  std::string home_;
  std::string sock_;
  std::string instance_;
  std::vector<std::string> env_;
  base::Context ctx_ = base::Context::Background();
  api::Client client_{""};
  std::unique_ptr<platform::Process> proc_;
};

// Follows a service's /v1/events on a thread of its own and keeps each history event's item IDs
// with the real-clock time the event arrived.
class HistoryEvents {
 public:
  struct Seen {
    std::string id;
    int64_t at_ms = 0;
  };

  explicit HistoryEvents(api::Client& client) : client_(client) {
    std::tie(ctx_, cancel_) = base::WithCancel(base::Context::Background());
    thread_ = std::thread([this] {
      (void)client_.Events(ctx_, [this](const api::Event& e) {
        if (e.kind != "history" || e.info.empty()) return;
        const int64_t now = base::RealClock().Now();
        std::lock_guard<std::mutex> lock(mu_);
        size_t from = 0;
        while (from <= e.info.size()) {
          size_t comma = e.info.find(',', from);
          if (comma == std::string::npos) comma = e.info.size();
          if (comma > from) seen_.push_back({e.info.substr(from, comma - from), now});
          from = comma + 1;
        }
        cv_.notify_all();
      });
    });
  }
  ~HistoryEvents() {
    cancel_();
    thread_.join();
  }

  // Waits for the first history event, in arrival order, naming an item for which match holds
  // (each item ID is checked once): that event, or nullopt after ms. The stream is followed from
  // a moment after construction: what happened before may be missed.
  std::optional<Seen> WaitFor(const std::function<bool(const std::string& id)>& match,
                              int64_t ms = vazeztest::kReadyMs) {
    auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), ms);
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      while (checked_ < seen_.size()) {
        const Seen s = seen_[checked_++];
        if (tried_.contains(s.id)) continue;
        tried_.insert(s.id);
        lock.unlock();
        const bool ok = match(s.id);
        lock.lock();
        if (ok) return s;
      }
      if (!ctx.Wait(lock, cv_, [&] { return checked_ < seen_.size(); })) return std::nullopt;
    }
  }

 private:
  api::Client& client_;
  base::Context ctx_ = base::Context::Background();
  base::CancelFunc cancel_;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Seen> seen_;
  size_t checked_ = 0;
  std::set<std::string> tried_;
};

// Copies texts on from, one after another, until one reaches to as to_events tells; false when
// none did within the readiness time.
inline bool CopyUntilArrives(Side& from, Side& to, HistoryEvents& to_events,
                             const std::string& from_id, const std::string& prefix) {
  int n = 0;
  return Eventually([&] {
    const std::string text = prefix + " " + std::to_string(++n);
    from.Copy(text, prefix + "-" + std::to_string(n));
    const auto size = static_cast<int64_t>(text.size());
    return to_events
        .WaitFor(
            [&](const std::string& id) {
              return to.ContentOf(id, from_id, "representation", size) == text;
            },
            2'000)
        .has_value();
  });
}

// Pairs a and b by a code of a's, both approving, and waits until a text copied on a reaches b
// through b's event stream.
inline void PairAndConnect(Side& a, Side& b, const std::string& a_id, HistoryEvents& b_events) {
  base::Context ctx = base::Context::Background();
  auto code = a.client().NewCode(ctx);
  ASSERT_TRUE(code.ok()) << code.error().message();
  auto joined = b.client().Join(ctx, code->code);
  ASSERT_TRUE(joined.ok()) << joined.error().message();
  EXPECT_EQ(joined->peer.id, a_id);
  a.ApprovePending(b.DeviceID());
  if (::testing::Test::HasFatalFailure()) return;
  b.ApprovePending(a_id);
  if (::testing::Test::HasFatalFailure()) return;
  ASSERT_TRUE(CopyUntilArrives(a, b, b_events, a_id, "hello"))
      << "nothing copied on alpha reached beta";
}

}  // namespace zuvi::twoservices
