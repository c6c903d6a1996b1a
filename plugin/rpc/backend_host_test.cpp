#include "plugin/rpc/backend_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "base/sync.h"
#include "plugin/rpc/capability_host.h"
#include "plugin/rpc/handshake.h"
#include "plugin/rpc/message_test_util.h"
#include "plugin/rpc/test_pipes.h"
#include "plugin/rpc/testplugin/fixture.h"

namespace zuvi::plugin::rpc {
namespace {

using testing::Outcome;

using testing::RawOf;

class RecordingSyncHost final : public plugin::SyncHost {
 public:
  base::Status Register(std::span<const std::string> targets) override {
    std::lock_guard<std::mutex> lock(mu_);
    for (const std::string& t : targets) log_.push_back("register " + t);
    return {};
  }
  void Report(std::string_view target, std::string_view state,
              const std::optional<base::Error>& err) override {
    std::lock_guard<std::mutex> lock(mu_);
    log_.push_back(std::string(target) + " " + std::string(state) +
                   (err ? " " + std::string(CodeOf(*err)) : ""));
    if (state == "sent" || state == "failed") finals_.Set();
  }
  std::vector<std::string> Log() {
    std::lock_guard<std::mutex> lock(mu_);
    return log_;
  }
  base::Event finals_;

 private:
  std::mutex mu_;
  std::vector<std::string> log_;
};

class RecordingReceiver final : public plugin::Receiver {
 public:
  base::Status Receive(const base::Context&, std::string_view channel_id,
                       plugin::Received received) override {
    std::lock_guard<std::mutex> lock(mu_);
    channel = std::string(channel_id);
    got = std::move(received);
    done.Set();
    return {};
  }
  std::mutex mu_;
  std::string channel;
  plugin::Received got;
  base::Event done;
};

plugin::SyncPart TextPart(std::string text) {
  plugin::SyncPart p;
  p.mime = "text/plain";
  p.size = static_cast<int64_t>(text.size());
  p.open = [text](const base::Context&) -> base::Result<plugin::PartReader> {
    auto owned = std::make_shared<std::string>(text);
    struct Reader final : base::Reader {
      std::shared_ptr<std::string> data;
      base::BytesReader r;
      explicit Reader(std::shared_ptr<std::string> d) : data(std::move(d)), r(*data) {}
      base::Result<size_t> Read(std::span<uint8_t> buf) override { return r.Read(buf); }
    };
    return plugin::PartReader(std::make_unique<Reader>(owned));
  };
  return p;
}

plugin::SyncView View(std::string id, std::vector<plugin::SyncPart> parts) {
  plugin::SyncView v;
  v.id = std::move(id);
  v.timestamp_ms = 1;
  v.parts = std::move(parts);
  v.targets = {"dev-a", "dev-b"};
  return v;
}

plugin::Spec BackendSpec() {
  plugin::Spec s;
  s.id = "acme.backend";
  s.version = "1.0.0";
  s.api_version = 1;
  s.capabilities = {"sync_backend", "action"};
  plugin::ActionSpec a;
  a.id = "shout";
  a.title = "Shout";
  a.accepts = {"text"};
  a.placements = {"history.toolbar"};
  s.actions = {a};
  return s;
}

class TestPluginBackendTest : public testing::TestPluginTest {
 protected:
  // Launches the test plugin with the scenario's extra keys and connects to it.
  bool Connect(const std::string& extra) {
    proc_ = Launch(R"({"spec":)" + *Encode(BackendSpec()) + extra + "}");
    if (!proc_) return false;
    stream_ = std::make_shared<testing::ChildStream>(*proc_);
    base::Result<Limits> agreed =
        HostHandshake(base::Context::Background(), stream_, kDefaultLimits, BackendSpec(), 0);
    EXPECT_TRUE(agreed) << agreed.error().message();
    backend_.SetReceiver(&receiver_);
    backend_.AddHandlers(router_);
    caps_.AddHandlers(router_);
    Options o;
    o.role = Role::kHost;
    o.limits = *agreed;
    o.handler = router_.AsHandler();
    conn_ = Conn::New(stream_, std::move(o));
    return true;
  }
  void TearDown() override {
    if (conn_) (void)conn_->Close();
    if (proc_) {
      base::Result<int> code = Reap(*proc_);
      EXPECT_TRUE(code && *code == 0);
    }
    testing::TestPluginTest::TearDown();
  }

  base::Context bg_ = base::Context::Background();
  std::unique_ptr<platform::Process> proc_;
  std::shared_ptr<testing::ChildStream> stream_;
  RecordingReceiver receiver_;
  BackendHost backend_;
  CapabilityHost caps_{CapabilityHostOptions{}};
  Router router_;
  std::shared_ptr<Conn> conn_;
};

TEST_F(TestPluginBackendTest, SubmitRegistersReportsAndEchoesOverRealPipes) {
  if (!Connect(R"(,"backend":{"queued":true,"states":["sending","sent"],"echo":true})")) {
    GTEST_SKIP() << "ZUVI_BIN_DIR not set";
  }
  RecordingSyncHost host;
  plugin::SyncPart file = TextPart("never sent");
  file.file = true;
  base::Result<bool> queued = backend_.Submit(
      bg_, *conn_, View("t1", {TextPart("hello"), file, TextPart(std::string(100000, 'z'))}), host,
      5000);
  ASSERT_TRUE(queued) << queued.error().message();
  EXPECT_TRUE(*queued);
  auto [echo_ctx, cancel] = base::WithTimeout(bg_, 60'000);
  ASSERT_TRUE(receiver_.done.Wait(echo_ctx))
      << "no echo within a minute; the host heard: " << ::testing::PrintToString(host.Log());
  std::lock_guard<std::mutex> lock(receiver_.mu_);
  EXPECT_EQ(receiver_.channel, "echo");
  ASSERT_EQ(receiver_.got.parts.size(), 2u) << "the file part is never sent";
  EXPECT_EQ(std::string(receiver_.got.parts[0].data.begin(), receiver_.got.parts[0].data.end()),
            "hello");
  EXPECT_EQ(receiver_.got.parts[1].data.size(), 100000u);
  EXPECT_EQ(host.Log(),
            (std::vector<std::string>{"register dev-a", "register dev-b", "dev-a sending",
                                      "dev-b sending", "dev-a sent", "dev-b sent"}));
  EXPECT_EQ(backend_.Transfers(), 0u) << "forgotten once every target is final";
}

TEST_F(TestPluginBackendTest, ActionTextComesBackThroughItsStream) {
  if (!Connect(R"(,"action":{"upper":true})")) GTEST_SKIP() << "ZUVI_BIN_DIR not set";
  struct Ctx final : plugin::ActionContext {
    std::string text;
    std::string Action() const override { return "shout"; }
    plugin::Item Item() const override {
      plugin::Item it;
      it.id = "i";
      it.type = "text";
      it.text = "quiet words";
      it.origin.kind = "explicit";
      return it;
    }
    base::Status SetText(std::string t) override {
      text = std::move(t);
      return {};
    }
    base::Status OpenURL(std::string_view) override { return {}; }
    base::Status SetNotice(std::string_view) override { return {}; }
    base::Status ExportFile(const plugin::ExportFileSpec&) override { return {}; }
  } ac;
  ASSERT_TRUE(caps_.RunAction(bg_, *conn_, ac, "", 5000));
  EXPECT_EQ(ac.text, "QUIET WORDS");
}

// The plugin side here is an in-process connection whose handler scripts the nested calls.
class BackendHostTest : public ::testing::Test {
 protected:
  void Start(Handler plugin_handler) {
    backend_.AddHandlers(router_);
    auto [h, p] = testing::StreamPair();
    Options ho;
    ho.role = Role::kHost;
    ho.handler = router_.AsHandler();
    Options po;
    po.role = Role::kPlugin;
    po.handler = std::move(plugin_handler);
    host_ = Conn::New(h, std::move(ho));
    plugin_ = Conn::New(p, std::move(po));
  }
  void TearDown() override {
    if (host_) (void)host_->Close();
    if (plugin_) (void)plugin_->Close();
  }
  std::string Top(std::string_view method, base::json::Raw params) {
    CallOptions o;
    o.method = std::string(method);
    o.params = std::move(params);
    return Outcome(plugin_->Call(bg_, nullptr, std::move(o)).status);
  }

  base::Context bg_ = base::Context::Background();
  Router router_;
  BackendHost backend_;
  std::shared_ptr<Conn> host_;
  std::shared_ptr<Conn> plugin_;
};

TEST_F(BackendHostTest, RefusalsBeforeSendingAndHandlerCodes) {
  int submits = 0;
  std::vector<std::string> got;
  Start([&](const base::Context& ctx, const Call& call) -> Reply {
    ++submits;
    Submit s;
    EXPECT_TRUE(DecodeValue(call.params, s));
    auto nested = [&](std::string_view method, auto params) {
      CallOptions o;
      o.method = std::string(method);
      o.parent = call.id;
      o.params = RawOf(params);
      got.push_back(std::string(method) + " " +
                    Outcome(call.conn->Call(ctx, nullptr, std::move(o)).status));
    };
    nested("backend.register", Register{s.transfer_id, {"dev-x"}});
    nested("backend.register", Register{"unknown", {"dev-a"}});
    nested("backend.report", Report{s.transfer_id, "dev-a", "sent"});
    nested("backend.register", Register{s.transfer_id, {"dev-a"}});
    nested("backend.report", Report{s.transfer_id, "dev-a", "lost"});
    nested("backend.report", Report{s.transfer_id, "dev-a", "sent"});
    return ReplyWith(SubmitResult{true});
  });
  RecordingSyncHost host;
  plugin::SyncPart file = TextPart("f");
  file.file = true;
  std::vector<plugin::SyncPart> nine;
  for (int i = 0; i < 9; ++i) nine.push_back(TextPart("x"));
  plugin::SyncPart huge = TextPart("");
  huge.size = 16777216;
  struct Case {
    const char* name;
    plugin::SyncView view;
  };
  for (const Case& c : std::vector<Case>{{"only a file", View("a", {file})},
                                         {"nine parts", View("b", nine)},
                                         {"16 MiB and 1 byte", View("c", {huge, TextPart("1")})}}) {
    base::Result<bool> r = backend_.Submit(bg_, *host_, c.view, host, 5000);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(CodeOf(r.error()), kCodeLimitExceeded) << c.name;
  }
  EXPECT_EQ(submits, 0);
  base::Result<bool> r = backend_.Submit(bg_, *host_, View("t", {TextPart("hi")}), host, 5000);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(got, (std::vector<std::string>{"backend.register permission_denied",
                                           "backend.register invalid_argument",
                                           "backend.report permission_denied", "backend.register ",
                                           "backend.report invalid_argument", "backend.report "}));
  // The last pending target reached "sent" before the submit returned: the transfer is gone.
  EXPECT_EQ(backend_.Transfers(), 0u);
  EXPECT_EQ(Top("backend.report", RawOf(Report{"t", "dev-a", "sent"})), "invalid_argument");
  EXPECT_EQ(Top("backend.receive", RawOf(Receive{})), "unsupported");
  EXPECT_EQ(Top("backend.resolve_channel", RawOf(ChannelContext{{1}})), "unsupported");
}

TEST_F(BackendHostTest, FailedSubmitAndCloseFailPendingTargets) {
  base::Event registered;
  base::Event release;
  Start([&](const base::Context& ctx, const Call& call) -> Reply {
    Submit s;
    EXPECT_TRUE(DecodeValue(call.params, s));
    CallOptions o;
    o.method = "backend.register";
    o.parent = call.id;
    o.params = RawOf(Register{s.transfer_id, s.targets});
    EXPECT_TRUE(call.conn->Call(ctx, nullptr, std::move(o)).status);
    if (s.transfer_id == "fails") return base::Err(MakeError(kCodeUnavailable));
    return ReplyWith(SubmitResult{true});
  });
  RecordingSyncHost failing;
  base::Result<bool> r =
      backend_.Submit(bg_, *host_, View("fails", {TextPart("a")}), failing, 5000);
  ASSERT_FALSE(r);
  EXPECT_EQ(failing.Log(),
            (std::vector<std::string>{"register dev-a", "register dev-b",
                                      "dev-a failed unavailable", "dev-b failed unavailable"}));
  RecordingSyncHost kept;
  ASSERT_TRUE(backend_.Submit(bg_, *host_, View("kept", {TextPart("a")}), kept, 5000));
  EXPECT_EQ(backend_.Transfers(), 1u);
  // A second transfer with the same ID while the first is in flight.
  base::Result<bool> again =
      backend_.Submit(bg_, *host_, View("kept", {TextPart("a")}), kept, 5000);
  ASSERT_FALSE(again);
  EXPECT_EQ(CodeOf(again.error()), kCodeResourceExhausted);
  // 256 transfers in flight at most.
  for (int i = 1; i < 256; ++i) {
    ASSERT_TRUE(
        backend_.Submit(bg_, *host_, View("t" + std::to_string(i), {TextPart("a")}), kept, 5000));
  }
  EXPECT_EQ(backend_.Transfers(), 256u);
  base::Result<bool> full = backend_.Submit(bg_, *host_, View("t256", {TextPart("a")}), kept, 5000);
  ASSERT_FALSE(full);
  EXPECT_EQ(CodeOf(full.error()), kCodeResourceExhausted);
  backend_.FailAll();
  EXPECT_EQ(backend_.Transfers(), 0u);
  const std::vector<std::string> log = kept.Log();
  EXPECT_EQ(std::count(log.begin(), log.end(), "dev-a failed unavailable"), 256);
  EXPECT_EQ(std::count(log.begin(), log.end(), "register dev-b"), 256);
}

}  // namespace
}  // namespace zuvi::plugin::rpc
