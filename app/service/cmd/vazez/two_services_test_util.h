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
#include <string_view>
#include <thread>
#include <vector>

#include "app/service/cmd/vazez/vazez_test_util.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/encoding.h"
#include "base/fs.h"
#include "base/io.h"
#include "internal/clip/clip.h"
#include "internal/localapi/localapi.h"
#include "platform/process.h"

namespace zuvi::twoservices {

using vazeztest::Eventually;
using vazeztest::TextSubmission;

// The SHA-256 of bytes in hex.
inline std::string Sha256Hex(std::string_view bytes) {
  const auto d =
      clip::ImageDigest({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, "");
  return base::EncodeHex(d);
}

// A 12x12 RGB picture.
inline constexpr std::string_view kPng(
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x0c\x00\x00\x00"
    "\x0c"
    "\x08\x02\x00\x00\x00\xd9\x17\xcb\xb0\x00\x00\x01\x13\x49\x44\x41\x54\x78\xda\x0d\xcd\x11\xb7"
    "\x06"
    "\x41\x08\x00\xd0\xf8\x71\xbc\x1c\x2f\xc7\xcb\xf1\x70\x3c\x1c\x0f\xc7\xc3\xf1\x72\xbc\x1c\x7f"
    "\xdc"
    "\x8f\x79\xe3\xf7\x9c\x0b\x00\x80\xf0\x47\x80\x0c\x97\x00\x29\xdc\x06\xec\xf0\x04\x48\xc2\x28"
    "\xd0"
    "\x86\x79\xc8\x1f\x22\x12\x5e\x8c\x24\x78\x2b\xb2\xe1\xe3\x28\x81\x23\x51\x0b\x67\xa3\x01\xd0"
    "\x21"
    "\x17\x11\x31\xdd\x42\xac\xf4\x18\x89\xd3\x08\xd2\xa4\x59\x64\x4d\x0b\x80\x2f\xe4\x43\x6e\x66"
    "\x16"
    "\x7e\x94\xc5\x78\x38\x6b\xf0\x4c\xb6\xe2\xd5\x27\x07\x21\x94\x9b\xe4\x90\x47\x44\x54\x86\x89"
    "\xba"
    "\xcc\x10\x4b\x59\x25\xde\xb2\x01\xf4\x46\x65\xd2\x87\xf5\x90\xa1\xaa\xa6\xd3\xd5\x42\x57\xaa"
    "\x97"
    "\xee\xd6\x00\x30\x46\x7b\xc8\x84\x6d\x88\x1d\x32\xcd\xcc\x6d\x85\x79\xda\x2e\x8b\xb6\x17\xc0"
    "\x1f"
    "\x74\x21\x1f\xec\x2a\x3e\xd5\x0f\x59\xee\x1e\xbe\xd3\xa3\xfc\x6d\x4f\x80\x10\x8c\x41\xa1\x1c"
    "\x53"
    "\xc2\x34\x96\xc5\x21\x3b\x22\x32\xde\x8a\xec\xf8\x00\x72\x60\x2a\xe5\xe4\x34\xc9\xa5\xe9\x96"
    "\xdb"
    "\xf3\x90\x37\x33\x2b\xbf\xce\x02\x28\xc5\x9a\x54\xc6\xb5\xa4\x5c\x6b\x5b\x85\xd7\x1b\x75\xc8"
    "\x57"
    "\x55\x5d\x3f\x80\x9e\xd8\x46\xbd\xb8\x5d\x7a\x6b\x87\xf5\xeb\x9d\xd1\x5f\xf6\x21\xbf\xee\xfe"
    "\x07"
    "\x96\x4b\xb9\xa1\xbb\x6e\xae\x47\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
    332);

// A 12x12 JPEG picture: an original image, which a device takes only when it says so.
inline constexpr std::string_view kJpeg(
    "\xff\xd8\xff\xe0\x00\x10\x4a\x46\x49\x46\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00\xff\xdb\x00"
    "\x43"
    "\x00\x06\x04\x05\x06\x05\x04\x06\x06\x05\x06\x07\x07\x06\x08\x0a\x10\x0a\x0a\x09\x09\x0a\x14"
    "\x0e"
    "\x0f\x0c\x10\x17\x14\x18\x18\x17\x14\x16\x16\x1a\x1d\x25\x1f\x1a\x1b\x23\x1c\x16\x16\x20\x2c"
    "\x20"
    "\x23\x26\x27\x29\x2a\x29\x19\x1f\x2d\x30\x2d\x28\x30\x25\x28\x29\x28\xff\xdb\x00\x43\x01\x07"
    "\x07"
    "\x07\x0a\x08\x0a\x13\x0a\x0a\x13\x28\x1a\x16\x1a\x28\x28\x28\x28\x28\x28\x28\x28\x28\x28\x28"
    "\x28"
    "\x28\x28\x28\x28\x28\x28\x28\x28\x28\x28\x28\x28\x28\x28\x28\x28\x28\x28\x28\x28\x28\x28\x28"
    "\x28"
    "\x28\x28\x28\x28\x28\x28\x28\x28\x28\x28\x28\x28\x28\x28\xff\xc0\x00\x11\x08\x00\x0c\x00\x0c"
    "\x03"
    "\x01\x22\x00\x02\x11\x01\x03\x11\x01\xff\xc4\x00\x15\x00\x01\x01\x00\x00\x00\x00\x00\x00\x00"
    "\x00"
    "\x00\x00\x00\x00\x00\x00\x00\x06\xff\xc4\x00\x14\x10\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00"
    "\x00"
    "\x00\x00\x00\x00\x00\x00\xff\xc4\x00\x15\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
    "\x00"
    "\x00\x00\x00\x06\x07\xff\xc4\x00\x14\x11\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
    "\x00"
    "\x00\x00\x00\xff\xda\x00\x0c\x03\x01\x00\x02\x11\x03\x11\x00\x3f\x00\x97\x01\x45\x18\x7f\xff"
    "\xd9",
    288);

// A snapshot of one picture of type mime.
inline clip::Snapshot PictureSnapshot(std::string_view mime, std::string_view bytes) {
  clip::Snapshot image;
  clip::Part part;
  part.format = std::string(mime);
  part.data.assign(bytes.begin(), bytes.end());
  image.parts.push_back(std::move(part));
  return image;
}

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

  // Later starts run the service through these launcher words (see vazeztest::SpawnVazez).
  void set_launcher(std::vector<std::string> words) { launcher_ = std::move(words); }
  // Adds entry ("NAME=value") to the environment of the service's next start.
  void AddEnv(std::string entry) { env_.push_back(std::move(entry)); }

  bool Start() {
    proc_ = vazeztest::StartVazez(sock_, {}, vazeztest::ServiceEnv(home_, sock_, env_), exe_,
                                  launcher_);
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
  // Submits content as a copy is submitted, for every device its policy allows; returns its
  // history ID.
  std::string Copy(clip::Snapshot snapshot, const std::string& request_id) {
    api::SubmitInput in;
    in.request_id = request_id;
    in.snapshot = std::move(snapshot);
    auto res = client_.Submit(ctx_, in);
    EXPECT_TRUE(res.ok()) << res.error().message();
    return res.ok() ? res->history_id : "";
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
  std::vector<std::string> launcher_;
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
