#include <functional>

#include <gtest/gtest.h>

#include "base/encoding.h"
#include "base/io.h"
#include "internal/rendezvous/ticket.h"

namespace zuvi::rendezvous {
namespace {

Ticket Sample() {
  Ticket t;
  t.transport = "peer_sessions";
  t.backend = "builtin.p2p";
  t.device.assign(32, 0xfb);
  t.access = {'1', '9', '2', '.', '1', '6', '8', '.', '1', '.', '2', ':', '9'};
  t.token.assign(16, 0x3e);
  return t;
}

std::string Field(std::size_t n, uint8_t b = 1) {
  return base::EncodeBase64(std::vector<uint8_t>(n, b), base::kBase64RawUrl);
}

std::string Json(std::string v, std::string kind, std::string tp, std::string be, std::string dev,
                 std::string acc, std::string tok) {
  return "{\"v\":" + v + ",\"kind\":\"" + kind + "\",\"tp\":\"" + tp + "\",\"be\":\"" + be +
         "\",\"dev\":\"" + dev + "\",\"acc\":\"" + acc + "\",\"tok\":\"" + tok + "\"}";
}

TEST(TicketTest, ExactJsonAndText) {
  const Ticket t = Sample();
  EXPECT_EQ(Encode(t),
            "{\"v\":1,\"kind\":\"zuvi-pair\",\"tp\":\"peer_sessions\",\"be\":"
            "\"builtin.p2p\",\"dev\":\"" +
                Field(32, 0xfb) + "\",\"acc\":\"MTkyLjE2OC4xLjI6OQ\",\"tok\":\"" + Field(16, 0x3e) +
                "\"}");
  const std::string text = Text(t);
  EXPECT_TRUE(text.starts_with("zuvi-pair:"));
  EXPECT_EQ(text.find('='), std::string::npos);
  EXPECT_EQ(ParseText(text), t);
  EXPECT_EQ(ParseTicket(Encode(t)), t);
}

TEST(TicketTest, TextSurvivesWhiteSpaceAnywhere) {
  const std::string text = Text(Sample());
  std::string spaced;
  for (size_t i = 0; i < text.size(); ++i) {
    spaced.push_back(text[i]);
    if (i % 7 == 3) spaced += (i % 2) ? "\n" : " \t";
    if (i == 20) spaced += "\xe3\x80\x80";  // ideographic space
  }
  spaced = "  " + spaced + "\r\n";
  EXPECT_EQ(ParseText(spaced), Sample());
}

TEST(TicketTest, TextRefusals) {
  const std::string text = Text(Sample());
  EXPECT_FALSE(ParseText(text + "=="));
  EXPECT_FALSE(ParseText("zuvi-pairs:" + text.substr(10)));
  EXPECT_FALSE(ParseText(text + "*"));
  EXPECT_FALSE(ParseText(""));
  // 4097 bytes after white-space removal is refused even though it would decode.
  std::string long_json = Encode(Sample());
  long_json.insert(long_json.size() - 1, ",\"pad\":\"" + std::string(3000, 'p') + "\"");
  const std::string long_text =
      "zuvi-pair:" + base::EncodeBase64(base::AsBytes(long_json), base::kBase64RawUrl);
  ASSERT_GT(long_text.size(), 4096u);
  EXPECT_FALSE(ParseText(long_text));
}

TEST(TicketTest, JsonTable) {
  const std::string dev = Field(32), acc = Field(10), tok = Field(16);
  std::string padded = Json("1", "zuvi-pair", "object_store", "be", dev, acc, tok);
  padded.insert(padded.size() - 1,
                ",\"pad\":\"" + std::string(2049 - padded.size() - 9, 'p') + "\"");
  ASSERT_EQ(padded.size(), 2049u);
  std::string at_limit = padded;
  at_limit.erase(at_limit.find("pp"), 1);
  struct Case {
    std::string name;
    std::string json;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"valid", Json("1", "zuvi-pair", "peer_sessions", "be", dev, acc, tok), true},
      {"object_store", Json("1", "zuvi-pair", "object_store", "be", dev, acc, tok), true},
      {"extra key ignored",
       "{\"x\":[1,2],\"v\":1,\"kind\":\"zuvi-pair\",\"tp\":\"peer_sessions\",\"be\":\"b\","
       "\"dev\":\"" +
           dev + "\",\"acc\":\"" + acc + "\",\"tok\":\"" + tok + "\"}",
       true},
      {"2048 bytes", at_limit, true},
      {"2049 bytes", padded, false},
      {"version 2", Json("2", "zuvi-pair", "peer_sessions", "be", dev, acc, tok), false},
      {"version as string", Json("\"1\"", "zuvi-pair", "peer_sessions", "be", dev, acc, tok),
       false},
      {"other kind", Json("1", "zuvi-link", "peer_sessions", "be", dev, acc, tok), false},
      {"other transport", Json("1", "zuvi-pair", "relay", "be", dev, acc, tok), false},
      {"empty backend", Json("1", "zuvi-pair", "peer_sessions", "", dev, acc, tok), false},
      {"backend of 129 bytes",
       Json("1", "zuvi-pair", "peer_sessions", std::string(129, 'b'), dev, acc, tok), false},
      {"device of 31 bytes", Json("1", "zuvi-pair", "peer_sessions", "be", Field(31), acc, tok),
       false},
      {"token of 15 bytes", Json("1", "zuvi-pair", "peer_sessions", "be", dev, acc, Field(15)),
       false},
      {"token of 17 bytes", Json("1", "zuvi-pair", "peer_sessions", "be", dev, acc, Field(17)),
       false},
      {"empty access", Json("1", "zuvi-pair", "peer_sessions", "be", dev, "", tok), false},
      {"access of 1025 bytes", Json("1", "zuvi-pair", "peer_sessions", "be", dev, Field(1025), tok),
       false},
      {"access of 1024 bytes", Json("1", "zuvi-pair", "peer_sessions", "be", dev, Field(1024), tok),
       true},
      {"padded field", Json("1", "zuvi-pair", "peer_sessions", "be", dev, acc + "==", tok), false},
      {"trailing data", Json("1", "zuvi-pair", "peer_sessions", "be", dev, acc, tok) + "{}", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ParseTicket(c.json).has_value(), c.ok);
  }
}

TEST(CodeTest, NormalizeTable) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"123456", "123-456"},
      {"123 456", "123-456"},
      {"123-456", "123-456"},
      {"  123\xe2\x80\x93"
       "456 ",
       "123-456"},  // en dash
      {"\xef\xbc\x91\xef\xbc\x92\xef\xbc\x93\xef\xbc\x8d\xef\xbc\x94\xef\xbc\x95\xef\xbc\x96",
       "123-456"},  // full-width
      {"12345", std::nullopt},
      {"1234567", std::nullopt},
      {"123_456", std::nullopt},
      {"12a456", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(NormalizeCode(in), want) << in;
  EXPECT_EQ((Code{"123-456", 0}).Display(), "123 456");
}

}  // namespace
}  // namespace zuvi::rendezvous
