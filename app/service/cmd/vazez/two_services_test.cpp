// Two services on one machine, each with its own profile and socket and its own peer-to-peer
// plugin, pair by code through the local API and sync what is copied on either side; unpairing
// stops the flow, and a restarted service reconnects by itself.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/service/cmd/vazez/vazez_test_util.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/fs.h"
#include "base/io.h"
#include "engine/pairing/rendezvous_test_server.h"
#include "internal/localapi/localapi.h"
#include "platform/process.h"

namespace zuvi {
namespace {

using vazeztest::Eventually;

// One service: its profile, its process and a client of its socket.
class Side {
 public:
  Side(std::string name, const std::string& rendezvous_url) : name_(std::move(name)) {
    std::string tmpl = "/tmp/zuvi-two-" + name_ + "-XXXXXX";
    home_ = ::mkdtemp(tmpl.data()) != nullptr ? tmpl : "";
    sock_ = home_ + "/zuvi.sock";
    client_ = api::Client(sock_);
    const std::string config = "device_name = \"" + name_ + "\"\nrendezvous_url = \"" +
                               rendezvous_url + "\"\n";
    EXPECT_TRUE(base::AtomicReplace(home_ + "/config.toml", config));
  }
  ~Side() {
    Stop();
    std::filesystem::remove_all(home_);
  }

  bool Start() {
    proc_ = vazeztest::StartVazez(sock_, {}, vazeztest::ServiceEnv(home_, sock_));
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

  // Approves every pending device with all its bindings.
  void ApprovePending() {
    auto pending = client_.Pending(ctx_);
    ASSERT_TRUE(pending.ok()) << pending.error().message();
    for (const api::PendingPeer& p : *pending) {
      auto done = client_.Approve(ctx_, p.id, p.fingerprint, p.revision, p.bindings);
      ASSERT_TRUE(done.ok()) << name_ << ": " << done.error().message();
    }
  }

  // Submits text for syncing; returns its history ID.
  std::string Copy(std::string_view text, const std::string& request_id) {
    api::SubmitInput in;
    in.request_id = request_id;
    clip::Part part;
    part.format = "text/plain";
    part.data.assign(text.begin(), text.end());
    in.snapshot.parts.push_back(part);
    auto res = client_.Submit(ctx_, in);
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
  bool HasTextFrom(const std::string& device, const std::string& text) {
    for (const std::string& t : TextsFrom(device)) {
      if (t == text) return true;
    }
    return false;
  }

  api::Client& client() { return client_; }

 private:
  std::string name_;
  std::string home_;
  std::string sock_;
  std::string instance_;
  base::Context ctx_ = base::Context::Background();
  api::Client client_{""};
  std::unique_ptr<platform::Process> proc_;
};

TEST(TwoServices, PairedByCodeTheyShareCopiesUntilUnpaired) {
  base::Context ctx = base::Context::Background();
  engine::testing::FakeRendezvous rv(base::RealClock());
  Side a("alpha", rv.url());
  Side b("beta", rv.url());
  ASSERT_TRUE(a.Start());
  ASSERT_TRUE(b.Start());
  const std::string a_id = a.DeviceID();
  const std::string b_id = b.DeviceID();
  ASSERT_FALSE(a_id.empty());
  ASSERT_NE(a_id, b_id);

  auto code = a.client().NewCode(ctx);
  ASSERT_TRUE(code.ok()) << code.error().message();
  auto joined = b.client().Join(ctx, code->code);
  ASSERT_TRUE(joined.ok()) << joined.error().message();
  EXPECT_EQ(joined->peer.id, a_id);
  a.ApprovePending();
  b.ApprovePending();

  // Both ways, once the sessions are up.
  int n = 0;
  ASSERT_TRUE(Eventually([&] {
    const std::string text = "from alpha " + std::to_string(++n);
    a.Copy(text, "a-" + std::to_string(n));
    return Eventually([&] { return b.HasTextFrom(a_id, text); }, 2'000);
  })) << "nothing copied on alpha reached beta";
  b.Copy("from beta", "b-1");
  EXPECT_TRUE(Eventually([&] { return a.HasTextFrom(b_id, "from beta"); }));

  // A restarted side reconnects by itself.
  b.Stop();
  ASSERT_TRUE(b.Start());
  n = 0;
  EXPECT_TRUE(Eventually([&] {
    const std::string text = "after restart " + std::to_string(++n);
    a.Copy(text, "r-" + std::to_string(n));
    return Eventually([&] { return b.HasTextFrom(a_id, text); }, 2'000);
  })) << "beta did not reconnect after its restart";

  // Once unpaired, nothing more passes: beta's history keeps only what came before.
  ASSERT_TRUE(a.client().Unpair(ctx, b_id));
  const size_t before = b.TextsFrom(a_id).size();
  const std::string id = a.Copy("after unpairing", "u-1");
  ASSERT_FALSE(id.empty());
  // The item's own sync record says it had nowhere to go.
  ASSERT_TRUE(Eventually([&] {
    auto item = a.client().GetHistory(ctx, id);
    return item.ok() && item->sync_targets.empty() && item->sync_state != "pending" &&
           item->sync_state != "sending";
  }));
  EXPECT_EQ(b.TextsFrom(a_id).size(), before);
}

}  // namespace
}  // namespace zuvi
