#include "plugin/rpc/messages_backend.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "plugin/rpc/message_test_util.h"

namespace zuvi::plugin::rpc {
namespace {

using testing::Outcome;

TEST(SubmitValidateTest, Table) {
  Submit valid;
  valid.transfer_id = "t1";
  valid.targets = {"dev-a", "dev-b"};
  valid.parts = {SubmitPart{"text/plain", 5, StreamDesc{1, 5, "sync_part"}}};
  struct Case {
    const char* name;
    std::function<void(Submit&)> change;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"valid", [](Submit&) {}, true},
      {"no transfer id", [](Submit& s) { s.transfer_id = ""; }, false},
      {"no targets", [](Submit& s) { s.targets.clear(); }, false},
      {"target twice",
       [](Submit& s) {
         s.targets = {"a", "a"};
       },
       false},
      {"1025 targets",
       [](Submit& s) {
         s.targets.clear();
         for (int i = 0; i < 1025; ++i) s.targets.push_back(std::to_string(i));
       },
       false},
      {"no parts", [](Submit& s) { s.parts.clear(); }, false},
      {"nine parts", [](Submit& s) { s.parts.assign(9, s.parts[0]); }, false},
      {"eight parts", [](Submit& s) { s.parts.assign(8, s.parts[0]); }, true},
      {"receive purpose", [](Submit& s) { s.parts[0].stream.purpose = "receive_part"; }, false},
      {"size differs", [](Submit& s) { s.parts[0].size = 6; }, false},
      {"empty mime", [](Submit& s) { s.parts[0].mime = ""; }, false},
      {"16 MiB + 1 together",
       [](Submit& s) {
         s.parts = {SubmitPart{"a/b", 16777216, StreamDesc{1, 16777216, "sync_part"}},
                    SubmitPart{"a/b", 1, StreamDesc{3, 1, "sync_part"}}};
       },
       false},
      {"16 MiB",
       [](Submit& s) {
         s.parts = {SubmitPart{"a/b", 16777216, StreamDesc{1, 16777216, "sync_part"}}};
       },
       true},
      {"bad app", [](Submit& s) { s.source_application = sourceapp::Application{}; }, false},
  };
  for (const Case& c : cases) {
    Submit s = valid;
    c.change(s);
    EXPECT_EQ(Outcome(Validate(s)), c.ok ? "" : "invalid_argument") << c.name;
  }
}

TEST(ReceiveValidateTest, Table) {
  Receive valid;
  valid.channel_id = "ch";
  valid.transfer = "tr";
  valid.view = "v";
  valid.parts = {ReceivePart{"text/plain", StreamDesc{2, 5, "receive_part"}}};
  struct Case {
    const char* name;
    std::function<void(Receive&)> change;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"valid", [](Receive&) {}, true},
      {"nine parts", [](Receive& r) { r.parts.assign(9, r.parts[0]); }, false},
      {"16 MiB + 1 together",
       [](Receive& r) {
         r.parts = {ReceivePart{"a/b", StreamDesc{2, 16777216, "receive_part"}},
                    ReceivePart{"a/b", StreamDesc{4, 1, "receive_part"}}};
       },
       false},
      {"sync purpose", [](Receive& r) { r.parts[0].stream.purpose = "sync_part"; }, false},
      {"empty view", [](Receive& r) { r.view = ""; }, false},
      {"129-byte channel", [](Receive& r) { r.channel_id = std::string(129, 'c'); }, false},
  };
  for (const Case& c : cases) {
    Receive r = valid;
    c.change(r);
    EXPECT_EQ(Outcome(Validate(r)), c.ok ? "" : "invalid_argument") << c.name;
  }
}

TEST(SmallBackendRecordsTest, Table) {
  struct Case {
    const char* name;
    base::Status got;
    bool ok;
  };
  const std::vector<uint8_t> ctx256(256, 1);
  const std::vector<uint8_t> ctx257(257, 1);
  const std::vector<Case> cases = {
      {"register", Validate(Register{"t", {"a"}}), true},
      {"register no targets", Validate(Register{"t", {}}), false},
      {"report sent", Validate(Report{"t", "a", "sent"}), true},
      {"report superseded", Validate(Report{"t", "a", "superseded"}), true},
      {"report delivered", Validate(Report{"t", "a", "delivered"}), false},
      {"report no target", Validate(Report{"t", "", "sent"}), false},
      {"code empty", Validate(ChannelPair{""}), true},
      {"code six digits", Validate(ChannelPair{"012345"}), true},
      {"code five digits", Validate(ChannelPair{"01234"}), false},
      {"code with a letter", Validate(ChannelPair{"01234a"}), false},
      {"context 256", Validate(ChannelContext{ctx256}), true},
      {"context 257", Validate(ChannelContext{ctx257}), false},
      {"context empty", Validate(ChannelContext{}), false},
      {"pair result unnamed", Validate(ChannelPairResult{ctx256, ""}), true},
      {"pair result empty", Validate(ChannelPairResult{{}, "x"}), false},
      {"leave", Validate(LeaveChannel{"c"}), true},
      {"leave empty", Validate(LeaveChannel{""}), false},
      {"authorize empty mime", Validate(AuthorizeChannel{"c", ""}), true},
      {"authorize 129-byte mime", Validate(AuthorizeChannel{"c", std::string(129, 'm')}), false},
      {"authorize empty channel", Validate(AuthorizeChannel{"", "a/b"}), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Outcome(c.got), c.ok ? "" : "invalid_argument") << c.name;
  }
}

TEST(BackendWireTest, BytesAreStandardBase64AndKeysInOrder) {
  EXPECT_EQ(*Encode(ChannelPairResult{{0xfb, 0xff}, "Desk"}),
            R"({"remote_context":"+/8=","reported_name":"Desk"})");
  Submit s;
  s.transfer_id = "t";
  s.timestamp_ms = 7;
  s.targets = {"a"};
  s.parts = {SubmitPart{"text/plain", 2, StreamDesc{1, 2, "sync_part"}}};
  EXPECT_EQ(
      *Encode(s),
      R"({"transfer_id":"t","timestamp_ms":"7","targets":["a"],"parts":[{"mime":"text/plain",)"
      R"("size":"2","stream":{"stream_id":"1","size":"2","purpose":"sync_part"}}]})");
  ChannelContext c;
  EXPECT_FALSE(Decode(R"({"remote_context":"+/8"})", c)) << "padding is required";
}

}  // namespace
}  // namespace zuvi::plugin::rpc
