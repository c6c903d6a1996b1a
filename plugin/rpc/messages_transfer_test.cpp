#include "plugin/rpc/messages_transfer.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "plugin/rpc/message_test_util.h"

namespace zuvi::plugin::rpc {
namespace {

using testing::Hex64;
using testing::Outcome;

Clip ValidClip() {
  Clip c;
  c.wire_id = "w1";
  c.origin = "dev-1";
  c.at_ms = 1;
  c.hash = Hex64('0');
  c.parts = {ClipPart{0, "representation", "text/plain", "", 5},
             ClipPart{1, "file", "", "a.bin", 10}};
  return c;
}

TEST(TraceParentTest, Table) {
  const std::string valid = "00-" + std::string(31, '0') + "1-" + std::string(15, '0') + "a-01";
  struct Case {
    std::string text;
    bool ok;
  };
  for (const Case& c : std::vector<Case>{
           {valid, true},
           {"00-" + std::string(31, '0') + "A-" + std::string(15, '0') + "a-01", false},
           {"00-" + std::string(32, '0') + "-" + std::string(15, '0') + "a-01", false},
           {"00-" + std::string(31, '0') + "1-" + std::string(16, '0') + "-01", false},
           {valid.substr(0, 54), false},
           {"01" + valid.substr(2), false},
       }) {
    EXPECT_EQ(ValidTraceParent(c.text), c.ok) << c.text;
  }
}

TEST(ClipValidateTest, Table) {
  struct Case {
    const char* name;
    std::function<void(Clip&)> change;
    bool ok;
  };
  for (const Case& c : std::vector<Case>{
           {"valid", [](Clip&) {}, true},
           {"empty traceparent", [](Clip& c) { c.traceparent = ""; }, true},
           {"bad traceparent", [](Clip& c) { c.traceparent = "00-x"; }, false},
           {"second part index 0", [](Clip& c) { c.parts[1].index = 0; }, false},
           {"representation without mime", [](Clip& c) { c.parts[0].mime = ""; }, false},
           {"file without mime", [](Clip& c) { c.parts[1].mime = ""; }, true},
           {"other kind", [](Clip& c) { c.parts[1].kind = "blob"; }, false},
           {"no parts", [](Clip& c) { c.parts.clear(); }, false},
           {"bad intent", [](Clip& c) { c.send_intent = "manual"; }, false},
           {"upper hash", [](Clip& c) { c.hash = Hex64('A'); }, false},
           {"1025-byte name", [](Clip& c) { c.parts[1].name = std::string(1025, 'n'); }, false},
       }) {
    Clip clip = ValidClip();
    c.change(clip);
    EXPECT_EQ(Outcome(Validate(clip)), c.ok ? "" : "invalid_argument") << c.name;
  }
}

TEST(ReceiveOpenValidateTest, SizeLimitsWithAndWithoutOriginalImages) {
  struct Case {
    const char* name;
    std::string kind;
    std::string mime;
    uint64_t size;
    bool plain_ok;
    bool originals_ok;
  };
  for (const Case& c : std::vector<Case>{
           {"png 64 MiB + 1", "representation", "image/png", 67108865, false, false},
           {"jpeg 64 MiB + 1", "representation", "image/jpeg", 67108865, false, true},
           {"jpeg 128 MiB + 1", "representation", "image/jpeg", 134217729, false, false},
           {"file 4 GiB", "file", "", 4294967296, true, true},
           {"file 4 GiB + 1", "file", "", 4294967297, false, false},
       }) {
    ReceiveOpen r{"c1", Hex64(), ValidClip()};
    r.clip.parts = {ClipPart{0, c.kind, c.mime, "", c.size}};
    EXPECT_EQ(Outcome(Validate(r)), c.plain_ok ? "" : "invalid_argument") << c.name;
    EXPECT_EQ(Outcome(ValidateOriginalImages(r)), c.originals_ok ? "" : "invalid_argument")
        << c.name;
  }
  ReceiveOpen two{"c1", Hex64(), ValidClip()};
  two.clip.parts = {ClipPart{0, "file", "", "", 4294967296}, ClipPart{1, "file", "", "", 1}};
  EXPECT_EQ(Outcome(Validate(two)), "invalid_argument") << "4 GiB + 1 together";
}

TEST(TransferRecordsValidateTest, Table) {
  struct Case {
    const char* name;
    base::Status got;
    bool ok;
  };
  const Send send{"d", "o", "p", "c", Hex64(), Hex64('b'), ValidClip(), "builtin.p2p", "explicit"};
  Send bad_mode = send;
  bad_mode.mode = "";
  const std::vector<Case> cases = {
      {"send", Validate(send), true},
      {"send mode", Validate(bad_mode), false},
      {"result sent", Validate(SendResult{"sent", "", ""}), true},
      {"result failed", Validate(SendResult{"failed", "", ""}), false},
      {"discarded over limit", Validate(SendResult{"sent", "remote_discarded", "limit_exceeded"}),
       true},
      {"received over limit", Validate(SendResult{"sent", "remote_received", "limit_exceeded"}),
       false},
      {"unknown stage", Validate(SendResult{"sent", "queued", ""}), false},
      {"authorize", Validate(Authorize{"d", Hex64(), "c", Hex64()}), true},
      {"authorize short token", Validate(Authorize{"d", Hex64(), "c", "ab"}), false},
      {"grant", Validate(SendGrant{Hex64(), 0}), true},
      {"open 4095", Validate(OpenSendPart{Hex64(), 4095}), true},
      {"open 4096", Validate(OpenSendPart{Hex64(), 4096}), false},
      {"open -1", Validate(OpenSendPart{Hex64(), -1}), false},
      {"progress", Validate(SendProgress{Hex64(), "sending", 1, 10, 0}), true},
      {"progress over total", Validate(SendProgress{Hex64(), "sending", 11, 10, std::nullopt}),
       false},
      {"awaiting below total",
       Validate(SendProgress{Hex64(), "awaiting_receipt", 9, 10, std::nullopt}), false},
      {"awaiting at total",
       Validate(SendProgress{Hex64(), "awaiting_receipt", 10, 10, std::nullopt}), true},
      {"accept", Validate(ReceiveGrant{"accept", Hex64(), ""}), true},
      {"accept without id", Validate(ReceiveGrant{"accept", std::nullopt, ""}), false},
      {"accept with reason", Validate(ReceiveGrant{"accept", Hex64(), "limit_exceeded"}), false},
      {"discard over limit", Validate(ReceiveGrant{"discard", std::nullopt, "limit_exceeded"}),
       true},
      {"discard with id", Validate(ReceiveGrant{"discard", Hex64(), ""}), false},
      {"receive", Validate(PeerReceive{Hex64()}), true},
      {"receive part", Validate(PeerReceivePart{Hex64(), 0, StreamDesc{0, 0, "receive_part"}}),
       true},
      {"receive part purpose", Validate(PeerReceivePart{Hex64(), 0, StreamDesc{2, 1, "sync_part"}}),
       false},
      {"outcome", Validate(PeerReceiveResult{"discarded"}), true},
      {"outcome bad", Validate(PeerReceiveResult{"failed"}), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Outcome(c.got), c.ok ? "" : "invalid_argument") << c.name;
  }
}

TEST(TransferWireTest, OptionalPartIndexZeroIsWritten) {
  SendProgress p{Hex64(), "sending", 0, 5, 0};
  const std::string text = *Encode(p);
  EXPECT_NE(text.find(R"("part_index":0)"), std::string::npos) << text;
  p.part_index.reset();
  EXPECT_EQ(Encode(p)->find("part_index"), std::string::npos);
  EXPECT_EQ(*Encode(ReceiveGrant{"discard", std::nullopt, ""}),
            R"({"decision":"discard","receive_id":null})");
}

}  // namespace
}  // namespace zuvi::plugin::rpc
