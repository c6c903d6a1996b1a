#include "plugin/rpc/handshake.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/process.h"
#include "plugin/rpc/test_pipes.h"
#include "plugin/rpc/testplugin/fixture.h"

namespace zuvi::plugin::rpc {
namespace {

plugin::Spec TestSpec() {
  plugin::Spec s;
  s.id = "acme.tester";
  s.version = "1.0.0";
  s.api_version = 1;
  s.capabilities = {"processor"};
  return s;
}

struct PatchResult {
  U64 generation;
  std::vector<std::string> tags;
};
struct ProcessParams {
  U64 generation;
};

}  // namespace
}  // namespace zuvi::plugin::rpc

namespace zuvi::base::json {
template <>
struct Fields<plugin::rpc::PatchResult> {
  using P = plugin::rpc::PatchResult;
  static constexpr auto kList =
      FieldList{Field("generation", &P::generation), Field("tags", &P::tags)};
};
template <>
struct Fields<plugin::rpc::ProcessParams> {
  static constexpr auto kList =
      FieldList{Field("generation", &plugin::rpc::ProcessParams::generation)};
};
}  // namespace zuvi::base::json

namespace zuvi::plugin::rpc {
namespace {

using testing::ChildStream;
using testing::TestPluginTest;

TEST_F(TestPluginTest, AgreesLimitsNoHigherThanOfferedAndServesCalls) {
  std::string spec = *Encode(TestSpec());
  auto proc = Launch(R"({"spec":)" + spec +
                     R"(,"limits":{"control_bytes":1048576,"data_bytes":1024,)"
                     R"("stream_window_bytes":1048576,"max_streams":64,"max_requests":128},)"
                     R"("tags":["seen"]})");
  if (!proc) GTEST_SKIP() << "ZUVI_BIN_DIR not set";
  auto stream = std::make_shared<ChildStream>(*proc);
  Limits offer = kDefaultLimits;
  offer.max_requests = 16;
  base::Result<Limits> agreed =
      HostHandshake(base::Context::Background(), stream, offer, TestSpec(), 0);
  ASSERT_TRUE(agreed) << agreed.error().message();
  EXPECT_EQ(agreed->data_bytes, 1024);  // lowered by the plugin
  EXPECT_EQ(agreed->max_requests, 16);  // never above the offer
  EXPECT_EQ(agreed->max_streams, 32);   // the plugin's 64 is cut to the offer
  Options o;
  o.role = Role::kHost;
  o.limits = *agreed;
  auto conn = Conn::New(stream, std::move(o));
  base::Context bg = base::Context::Background();
  CallOptions init;
  init.method = "plugin.init";
  ASSERT_TRUE(conn->Call(bg, nullptr, init).status);
  CallOptions process;
  process.method = "plugin.process";
  process.params = base::json::Raw{*Encode(ProcessParams{7})};
  PatchResult patch;
  CallResult r = conn->Call(bg, &patch, process);
  ASSERT_TRUE(r.status) << r.status.error().message();
  EXPECT_EQ(patch.generation.value, 7u);
  EXPECT_EQ(patch.tags, std::vector<std::string>{"seen"});
  CallOptions other;
  other.method = "plugin.unknown";
  EXPECT_EQ(CodeOf(conn->Call(bg, nullptr, other).status.error()), kCodeUnsupported);
  (void)conn->Close();
  base::Result<int> code = Reap(*proc);
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0);
}

TEST_F(TestPluginTest, DeclarationMismatchIsIdentityMismatch) {
  plugin::Spec declared = TestSpec();
  declared.version = "2.0.0";
  auto proc = Launch(R"({"spec":)" + *Encode(declared) + "}");
  if (!proc) GTEST_SKIP() << "ZUVI_BIN_DIR not set";
  auto stream = std::make_shared<ChildStream>(*proc);
  base::Result<Limits> agreed =
      HostHandshake(base::Context::Background(), stream, kDefaultLimits, TestSpec(), 0);
  ASSERT_FALSE(agreed);
  EXPECT_EQ(CodeOf(agreed.error()), kCodeIdentityMismatch);
  (void)stream->Close();
  (void)proc->Kill();
}

// In-process peers that answer the HELLO in a given way.
base::Status Answer(ByteStream& s, const std::function<void(HelloAck&)>& tweak,
                    FrameType type = FrameType::kHelloAck) {
  ZUVI_ASSIGN_OR_RETURN(Frame f, ReadFrame(s, kDefaultLimits));
  Hello hello;
  ZUVI_RETURN_IF_ERROR(Decode(f.payload, hello));
  HelloAck ack{1, hello.nonce, hello.expected_spec, hello.limits};
  tweak(ack);
  ZUVI_ASSIGN_OR_RETURN(std::string payload, Encode(ack));
  return WriteFrame(s, type, 0, 0, payload);
}

TEST(HostHandshakeTest, AnswerTable) {
  struct Case {
    const char* name;
    std::function<void(HelloAck&)> tweak;
    std::string want;  // "" ok; a code; or a protocol detail
    FrameType type = FrameType::kHelloAck;
  };
  auto upper = [](HelloAck& a) {
    for (char& c : a.nonce) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  };
  const std::vector<Case> cases = {
      {"echo", [](HelloAck&) {}, ""},
      {"lower data", [](HelloAck& a) { a.limits.data_bytes = 1024; }, ""},
      {"protocol 2", [](HelloAck& a) { a.protocol = 2; }, "protocol_mismatch"},
      {"upper nonce", upper, "rpc: protocol error: nonce mismatch"},
      {"title", [](HelloAck& a) { a.spec.version = "x"; }, "identity_mismatch"},
      {"129 requests", [](HelloAck& a) { a.limits.max_requests = 129; },
       "rpc: protocol error: limits not acceptable"},
      {"2 MiB control", [](HelloAck& a) { a.limits.control_bytes = 2 << 20; },
       "rpc: protocol error: limits not acceptable"},
      {"second hello", [](HelloAck&) {}, "rpc: protocol error: expected HELLO_ACK",
       FrameType::kHello},
  };
  for (const Case& c : cases) {
    auto [host, plugin] = testing::StreamPair();
    std::thread peer([&, plugin = plugin] { (void)Answer(*plugin, c.tweak, c.type); });
    base::Result<Limits> got =
        HostHandshake(base::Context::Background(), host, kDefaultLimits, TestSpec(), 0);
    peer.join();
    if (c.want.empty()) {
      EXPECT_TRUE(got) << c.name << ": " << got.error().message();
    } else if (!got) {
      const std::string_view code = CodeOf(got.error());
      EXPECT_EQ(code.empty() ? got.error().message() : std::string(code), c.want) << c.name;
    } else {
      ADD_FAILURE() << c.name << " succeeded";
    }
    (void)host->Close();
    (void)plugin->Close();
  }
}

TEST(HostHandshakeTest, OversizedHelloIsRefusedBeforeSending) {
  plugin::Spec big = TestSpec();
  big.version = std::string(20000, 'v');
  auto [host, plugin] = testing::StreamPair();
  base::Result<Limits> got =
      HostHandshake(base::Context::Background(), host, kDefaultLimits, big, 0);
  ASSERT_FALSE(got);
  EXPECT_EQ(CodeOf(got.error()), kCodeLimitExceeded);
  EXPECT_NE(got.error().message().find("HELLO payload"), std::string::npos);
  (void)host->Close();
  // Nothing reached the peer: its next read sees only the end of input.
  base::Result<Frame> f = ReadFrame(*plugin, kDefaultLimits);
  ASSERT_FALSE(f);
  EXPECT_FALSE(f.error().Is(kErrProtocol));
}

TEST(HostHandshakeTest, SilentPeerTimesOut) {
  auto [host, plugin] = testing::StreamPair();
  base::Result<Limits> got =
      HostHandshake(base::Context::Background(), host, kDefaultLimits, TestSpec(), 50);
  ASSERT_FALSE(got);
  EXPECT_EQ(CodeOf(got.error()), kCodeTimeout);
  (void)host->Close();
}

TEST(DuplexTest, CloseRunsEveryCloserAndReturnsTheFirstError) {
  base::BytesReader r("");
  base::StringWriter w;
  int second = 0;
  Duplex d(r, w,
           {[] { return base::Status(base::Err("first failed")); },
            [&] {
              ++second;
              return base::Status();
            }});
  base::Status st = d.Close();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "first failed");
  EXPECT_EQ(second, 1);
}

}  // namespace
}  // namespace zuvi::plugin::rpc
