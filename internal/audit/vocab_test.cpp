#include "internal/audit/vocab.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace zuvi::audit {
namespace {

TEST(VocabTest, NormalisersMapToTheirSets) {
  struct Case {
    std::string (*fn)(std::string_view);
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {NormalizeReason, " Token ", "api_token"},
      {NormalizeReason, "DISK_CAP", "disk_cap"},
      {NormalizeReason, "", ""},
      {NormalizeReason, "whatever", "unknown"},
      {NormalizeReason, "\u212Aelvin", "unknown"},  // Kelvin sign lower-cases to "k"
      {NormalizeOrigin, "", "local_system"},
      {NormalizeOrigin, " Remote", "remote"},
      {NormalizeOrigin, "mars", "local_system"},
      {NormalizeContentType, "", ""},
      {NormalizeContentType, "IMAGE", "image"},
      {NormalizeContentType, "video", "unknown"},
      {NormalizeOSMarker, "Concealed ", "concealed"},
      {NormalizeOSMarker, "secret", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.fn(c.in), c.want) << c.in;
}

TEST(VocabTest, FullLowerCaseMappingAppliesBeforeComparison) {
  // U+212A KELVIN SIGN lower-cases to ASCII "k".
  EXPECT_EQ(SanitizeEnum("\u212Aey", {"key"}), "key");
}

TEST(VocabTest, SanitizeTokenBoundsBytesWithoutSplittingCharacters) {
  struct Case {
    std::string in;
    int64_t max;
    std::string want;
  };
  const Case cases[] = {
      {" ab\acd ", 3, "abc"},
      {"a\xC3\xA9", 2, "a"},
      {"a b", 2, "a "},
      {"abc", 0, ""},
      {"a\xFF"
       "b",
       8, "ab"},                // invalid byte skipped
      {"a\xC2\x85z", 8, "az"},  // C1 control skipped
  };
  for (const Case& c : cases) EXPECT_EQ(SanitizeToken(c.in, c.max), c.want) << c.in;
}

TEST(VocabTest, SafeActionKey) {
  EXPECT_EQ(SafeActionKey("builtin.preview/open"), "builtin.preview/open");
  for (std::string bad :
       std::vector<std::string>{"a/b/c", "/open", "x/", "../open", "a b/c", "noslash",
                                std::string(64, 'a') + "/" + std::string(64, 'b')}) {
    EXPECT_EQ(SafeActionKey(bad), "") << bad;
  }
}

TEST(VocabTest, SourceAppID) {
  EXPECT_EQ(SourceAppID("  com.example.App  "), "com.example.App");
  for (std::string bad : std::vector<std::string>{"a:b", "a\\b", "a\tb", "a/b", "a@b",
                                                  std::string(257, 'x'), std::string("a\xFF")}) {
    EXPECT_EQ(SourceAppID(bad), "") << bad;
  }
}

TEST(VocabTest, ReceiveTransferSanitising) {
  ReceiveTransfer t;
  t.Route = " LAN_DIRECT ";
  t.DeliveryMode = "Live";
  t.P2P.emplace();
  t.P2P->Bytes = 10;
  t.P2P->TransportPath = "DERP";
  t.Relay.emplace();
  t.Relay->Chunks = 3;
  t.Relay->TransportPath = "direct";
  auto out = Sanitized(t);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->Route, "lan_direct");
  EXPECT_EQ(out->DeliveryMode, "live");
  EXPECT_EQ(out->P2P->TransportPath, "derp");
  EXPECT_EQ(out->Relay->TransportPath, "");
  EXPECT_EQ(out->Relay->Chunks, 3);
  t.Route = "carrier_pigeon";
  EXPECT_FALSE(Sanitized(t));
  EXPECT_FALSE(Sanitized(std::nullopt));
}

TEST(VocabTest, EncodeStepMeta) {
  StepMeta m;
  m.Persist = false;
  m.AddedTags = {"secret"};
  m.SourceAppName = "Secret App";
  m.Route = "RELAY";
  m.Trigger = "bogus";
  auto [text, dropped] = m.Encode(0);
  EXPECT_FALSE(dropped);
  EXPECT_EQ(text, R"({"persist":false,"route":"relay"})");

  // Limit 0 means 2048. Escaped '<' makes bounded IDs long enough to pass it.
  StepMeta big;
  big.TargetID = std::string(128, '<');
  big.BackendID = std::string(128, '<');
  big.ChildTraceID = std::string(50, '<');
  big.ReceiveTransfer.emplace();
  big.ReceiveTransfer->Route = "p2p";
  size_t n = 0;
  for (; n <= 128; ++n) {
    big.BindingID = std::string(n, 'x');
    if (big.Encode(1 << 20).first.size() == 2049) break;
  }
  ASSERT_LE(n, 128u);
  EXPECT_EQ(big.Encode(0), std::make_pair(std::string("{}"), true));
  big.BindingID = std::string(n - 1, 'x');
  auto at_limit = big.Encode(0);
  EXPECT_FALSE(at_limit.second);
  EXPECT_EQ(at_limit.first.size(), 2048u);
}

TEST(VocabTest, TraceReferences) {
  auto p = ParseTraceRef("@trace:7");
  EXPECT_EQ(p.generation, 7);
  EXPECT_EQ(p.id, "");
  EXPECT_EQ(SanitizeTraceRef("@trace:7"), "@trace:7");  // plain token, not a reference
  EXPECT_EQ(ParseTraceRef("@tracex:3:id").prefix, "");
  EXPECT_EQ(ParseTraceRef("@history:99999999999999999999:h").generation, INT64_MAX);
  EXPECT_EQ(ParseTraceRef("@history:abc:h").generation, 0);
  p = ParseTraceRef("@history:3:h:1");
  EXPECT_EQ(p.prefix, "@history");
  EXPECT_EQ(p.id, "h:1");
  EXPECT_EQ(SanitizeTraceRef("@trace:+4:x\a"), "@trace:4:x");
  EXPECT_EQ(SanitizeTraceRef(" @trace:+4:x "), "@trace:+4:x");  // no reference: a token
}

TEST(VocabTest, NewIDIsPrefixedRandomHex) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    std::string id = NewID("trc_");
    ASSERT_EQ(id.size(), 28u);
    EXPECT_EQ(id.substr(0, 4), "trc_");
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef", 4), std::string::npos);
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 100u);
}

TEST(VocabTest, PerfPatterns) {
  EXPECT_TRUE(MatchPerfEntryID("builtin.preview"));
  EXPECT_TRUE(MatchPerfEntryID("proc.my-plugin_2.x"));
  for (const char* bad : {"Builtin.preview", "single", "a.", ".a", "a.9b", "a..b"}) {
    EXPECT_FALSE(MatchPerfEntryID(bad)) << bad;
  }
  EXPECT_TRUE(MatchPerfToken("run-1.A_b"));
  EXPECT_FALSE(MatchPerfToken(""));
  EXPECT_FALSE(MatchPerfToken(std::string(65, 'a')));
  EXPECT_FALSE(MatchPerfToken("a b"));
}

}  // namespace
}  // namespace zuvi::audit
