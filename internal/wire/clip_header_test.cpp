#include <functional>

#include <gtest/gtest.h>

#include "internal/directory/directory.h"
#include "internal/wire/wire.h"

namespace zuvi::wire {
namespace {

PartMeta Meta(std::string kind, std::string name, int64_t size, int64_t packed = 0) {
  return PartMeta{std::move(kind), std::move(name), size, packed};
}

Clip Header(std::vector<PartMeta> parts) {
  Clip c;
  c.t = "clip";
  c.id = "0123456789abcdef0123456789abcdef";
  c.origin = "aaaaaaaaaaaaaaaaaaaaaaaaaa";
  c.ts = 1700000000000;
  c.hash = std::string(64, 'f');
  c.parts = std::move(parts);
  return c;
}

TEST(ValidateTest, Table) {
  struct Case {
    std::string name;
    Clip clip;
    std::string message;  // empty: valid
  };
  auto with_intent = [](std::string intent) {
    Clip c = Header({});
    c.send_seq = 1;
    c.send_intent = std::move(intent);
    return c;
  };
  Clip bad_app = Header({});
  bad_app.source_application = sourceapp::Application{"macos", "x", "", "foreground", {}};
  std::vector<PartMeta> many(4097, Meta("fmt", "text/plain", 1));
  std::vector<PartMeta> total_ok(4, Meta("file", "f", 1LL << 30));
  std::vector<PartMeta> total_over = total_ok;
  total_over.push_back(Meta("fmt", "text/plain", 1));

  const std::vector<Case> cases = {
      {"no parts", Header({}), ""},
      {"explicit intent", with_intent("explicit"), ""},
      {"manual intent", with_intent("manual"), "wire: invalid send intent"},
      {"invalid source application", bad_app, "wire: invalid source application metadata"},
      {"4097 parts", Header(many), "wire: too many parts"},
      {"fmt at the limit", Header({Meta("fmt", "text/plain", 67108864)}), ""},
      {"fmt over the limit", Header({Meta("fmt", "text/plain", 67108865)}),
       "wire: text/plain is 67108865 bytes, over the limit"},
      {"fmt naming an original image", Header({Meta("fmt", "image/jpeg", 1)}),
       "wire: original image requires the image part kind"},
      {"image named png", Header({Meta("image", "image/png", 1)}), "wire: invalid original image"},
      {"image of 0 bytes", Header({Meta("image", "image/gif", 0)}), "wire: invalid original image"},
      {"image over 128 MiB", Header({Meta("image", "image/gif", 134217729)}),
       "wire: invalid original image"},
      {"file over 4 GiB", Header({Meta("file", "big.iso", 4294967297)}),
       "wire: file big.iso is 4294967297 bytes, over the limit"},
      {"packed JPEG", Header({Meta("image", "image/jpeg", 10, 5)}),
       "wire: invalid packed image size"},
      {"packed fmt", Header({Meta("fmt", "text/plain", 10, 5)}), "wire: invalid packed image size"},
      {"packed TIFF at the overhead limit", Header({Meta("image", "image/tiff", 10, 10 + 1048576)}),
       ""},
      {"packed TIFF over the overhead limit",
       Header({Meta("image", "image/tiff", 10, 10 + 1048577)}), "wire: invalid packed image size"},
      {"negative packed size", Header({Meta("image", "image/tiff", 10, -1)}),
       "wire: invalid packed image size"},
      {"unknown kind", Header({Meta("blob\"x", "n", 1)}), "wire: unknown part kind \"blob\\\"x\""},
      {"negative size first", Header({Meta("blob", "n", -1)}), "wire: negative part size"},
      {"packed size before the kind", Header({Meta("blob", "n", 1, 1)}),
       "wire: invalid packed image size"},
      {"total exactly 4 GiB", Header(total_ok), ""},
      {"total one byte over", Header(total_over), "wire: clipboard message too large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto st = c.clip.Validate();
    if (c.message.empty()) {
      EXPECT_TRUE(st) << st.error().message();
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().message(), c.message);
    }
  }
}

TEST(FitsTest, FileLimitThenTotal) {
  const Limits limits{100, 1000};
  auto st = Fits(Header({Meta("fmt", "text/plain", 5), Meta("file", "a.bin", 101)}), limits);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "file a.bin is 101 bytes, over the configured limit");
  st = Fits(Header({Meta("fmt", "text/plain", 901), Meta("file", "a.bin", 100)}), limits);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "clipboard is over the configured size limit");
  EXPECT_TRUE(Fits(Header({Meta("fmt", "text/plain", 900), Meta("file", "a.bin", 100)}), limits));
}

TEST(EncodeTest, ExactBytes) {
  Clip c = Header({Meta("fmt", "text/plain", 3), Meta("image", "image/tiff", 10, 7)});
  EXPECT_EQ(Encode(c),
            "{\"t\":\"clip\",\"id\":\"0123456789abcdef0123456789abcdef\","
            "\"origin\":\"aaaaaaaaaaaaaaaaaaaaaaaaaa\",\"ts\":1700000000000,"
            "\"hash\":\"ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff\","
            "\"parts\":[{\"kind\":\"fmt\",\"name\":\"text/plain\",\"size\":3},"
            "{\"kind\":\"image\",\"name\":\"image/tiff\",\"size\":10,\"zstd_bytes\":7}]}");
  Clip full = Header({});
  full.send_seq = 18446744073709551615ULL;
  full.send_intent = "automatic";
  full.hedged = true;
  full.framed = true;
  full.source_application = sourceapp::Application{"linux", "a<b", "", "foreground", {}};
  full.traceparent = "00-x-y-01";
  full.ts = -5;
  EXPECT_EQ(Encode(full),
            "{\"send_seq\":18446744073709551615,\"send_intent\":\"automatic\",\"hedged\":true,"
            "\"framed\":true,\"source_application\":{\"platform\":\"linux\",\"identifier\":"
            "\"a\\u003cb\",\"attribution\":\"foreground\"},\"traceparent\":\"00-x-y-01\","
            "\"t\":\"clip\",\"id\":\"0123456789abcdef0123456789abcdef\","
            "\"origin\":\"aaaaaaaaaaaaaaaaaaaaaaaaaa\",\"ts\":0,"
            "\"hash\":\"ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff\","
            "\"parts\":null}");
  full.ts = 0;
  auto back = Decode(Encode(full));
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, full);
}

TEST(DecodeTest, AnyCaseAndUnknownKeys) {
  auto c = Decode(R"({"T":"clip","ID":"x","Parts":[{"KIND":"fmt","Name":"text/plain","Size":2,
                      "ZSTD_BYTES":0}],"later":{"a":1}})");
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ(c->t, "clip");
  EXPECT_EQ(c->id, "x");
  ASSERT_EQ(c->parts.size(), 1u);
  EXPECT_EQ(c->parts[0], Meta("fmt", "text/plain", 2));
  EXPECT_FALSE(Decode("{\"t\":1}"));
}

TEST(NewIDTest, FormAndFreshness) {
  const std::string a = NewID();
  ASSERT_EQ(a.size(), 32u);
  for (char ch : a) EXPECT_TRUE((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f'));
  EXPECT_NE(a, NewID());
}

TEST(SafeNameTest, Table) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"report.pdf", "report.pdf"},
      {"..\\..\\windows\\system32\\evil.dll", "evil.dll"},
      {"a/b/c/base.txt", "base.txt"},
      {"/etc/passwd", "passwd"},
      {"dir/", "dir"},
      {"", "file"},
      {"C:", "file"},
      {"C:notes.txt", "notes.txt"},
      {"..", "file"},
      {".", "file"},
      {"/", "file"},
      {"\\", "file"},
      {std::string("a\0b.txt", 7), "ab.txt"},
      // Safe on every platform the file may land on.
      {"CON", "_CON"},
      {"nul.txt", "_nul.txt"},
      {"com1.log", "_com1.log"},
      {"COM10", "COM10"},
      {"name. . ", "name"},
      {"...", "file"},
      {"ab:c*d?e.txt", "ab_c_d_e.txt"},
      {"a:b.txt", "b.txt"},
      {"tab\there", "tab_here"},
      {"名前.txt", "名前.txt"},
      {std::string(300, 'x'), std::string(255, 'x')},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(SafeName(in), want) << in;
}

// Names that name a device on some platform, or hide what they are: the folder manifest refuses
// each, and SafeName makes each safe (without changing the names beside them).
TEST(SafeNameTest, ReservedAndDisguisedNamesAgreeWithTheManifest) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"CON", "_CON"},
      {"CON .txt", "_CON .txt"},
      {"con  .tar.gz", "_con  .tar.gz"},
      {"Prn.x", "_Prn.x"},
      {"aux", "_aux"},
      {"NUL.txt", "_NUL.txt"},
      {"COM1", "_COM1"},
      {"lpt9.log", "_lpt9.log"},
      {"COM\u00b9", "_COM\u00b9"},
      {"com\u00b2.txt", "_com\u00b2.txt"},
      {"LPT\u00b3", "_LPT\u00b3"},
      {"CONIN$", "_CONIN$"},
      {"conout$.log", "_conout$.log"},
      {"evil\u202etxt.exe", "evil_txt.exe"},
      {"a\u2066b\u2069c", "a_b_c"},
      {"x\u200fy\u061cz", "x_y_z"},
  };
  for (const auto& [in, want] : cases) {
    EXPECT_EQ(SafeName(in), want) << in;
    EXPECT_FALSE(directory::ValidName(in)) << in;
    EXPECT_TRUE(directory::ValidName(SafeName(in))) << in;
  }
  // Not reserved: the rule is the whole stem.
  for (std::string_view name :
       {"CONSOLE", "COM10", "LPT\u00b9\u00b9", "com\u2074", "CONIN", "my CON.txt", "NULL"}) {
    EXPECT_TRUE(directory::ValidName(name)) << name;
    EXPECT_EQ(SafeName(name), name);
  }
}

}  // namespace
}  // namespace zuvi::wire
