#include "base/encoding.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zuvi::base {
namespace {

std::string Str(const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); }

// RFC 4648 section 10.
const char* const kInputs[] = {"", "f", "fo", "foo", "foob", "fooba", "foobar"};

TEST(EncodingTest, Rfc4648Vectors) {
  const char* const base64[] = {"", "Zg==", "Zm8=", "Zm9v", "Zm9vYg==", "Zm9vYmE=", "Zm9vYmFy"};
  const char* const base64_raw[] = {"", "Zg", "Zm8", "Zm9v", "Zm9vYg", "Zm9vYmE", "Zm9vYmFy"};
  const char* const base32[] = {"", "my", "mzxq", "mzxw6", "mzxw6yq", "mzxw6ytb", "mzxw6ytboi"};
  const char* const hex[] = {"", "66", "666f", "666f6f", "666f6f62", "666f6f6261", "666f6f626172"};
  for (size_t i = 0; i < std::size(kInputs); ++i) {
    const std::string in = kInputs[i];
    EXPECT_EQ(EncodeBase64(in), base64[i]);
    EXPECT_EQ(EncodeBase64(in, kBase64RawStd), base64_raw[i]);
    EXPECT_EQ(EncodeBase32(in), base32[i]);
    EXPECT_EQ(EncodeHex(in), hex[i]);
    EXPECT_EQ(Str(*DecodeBase64(base64[i])), in);
    EXPECT_EQ(Str(*DecodeBase64(base64_raw[i], kBase64RawStd)), in);
    EXPECT_EQ(Str(*DecodeBase32(base32[i])), in);
    EXPECT_EQ(Str(*DecodeHex(hex[i])), in);
  }
  // The RFC's own upper-case padded Base32 forms are read leniently.
  EXPECT_EQ(Str(*DecodeBase32("MZXW6YQ=", DecodeMode::kLenient)), "foob");
  EXPECT_EQ(Str(*DecodeBase32("MZXW6YTBOI======", DecodeMode::kLenient)), "foobar");
}

TEST(EncodingTest, UrlAlphabetAndAllByteValues) {
  const std::vector<uint8_t> marks = {0xfb, 0xff, 0xbf};
  EXPECT_EQ(EncodeBase64(marks), "+/+/");
  EXPECT_EQ(EncodeBase64(marks, kBase64Url), "-_-_");
  EXPECT_EQ(*DecodeBase64("-_-_", kBase64Url), marks);
  EXPECT_FALSE(DecodeBase64("-_-_", kBase64Std));
  EXPECT_FALSE(DecodeBase64("+/+/", kBase64Url));

  std::vector<uint8_t> all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<uint8_t>(i));
  for (const Base64Encoding& enc : {kBase64Std, kBase64Url, kBase64RawStd, kBase64RawUrl}) {
    EXPECT_EQ(*DecodeBase64(EncodeBase64(all, enc), enc), all);
  }
  EXPECT_EQ(*DecodeBase32(EncodeBase32(all)), all);
  EXPECT_EQ(*DecodeHex(EncodeHex(all)), all);
  EXPECT_EQ(*DecodeHex("DEADbeef"), (std::vector<uint8_t>{0xde, 0xad, 0xbe, 0xef}));
}

struct Refusal {
  const char* name;
  const char* text;
  Base64Encoding enc;
  bool lenient_ok;
};

TEST(EncodingTest, Base64StrictRefusalsAndLenientAcceptances) {
  const Refusal cases[] = {
      {"missing padding", "Zg", kBase64Std, true},
      {"one pad of two", "Zg=", kBase64Std, false},
      {"extra padding", "Zm8==", kBase64Std, false},
      {"padding in the middle", "Zg==Zg==", kBase64Std, false},
      {"padding on raw", "Zg==", kBase64RawStd, true},
      {"non-zero unused bits (one byte)", "Zh==", kBase64Std, true},
      {"non-zero unused bits (two bytes)", "Zm9=", kBase64Std, true},
      {"line breaks", "Zm9v\r\nYmFy", kBase64Std, true},
      {"space", "Zm9v YmFy", kBase64Std, false},
      {"bad character", "Zm9*", kBase64Std, false},
      {"impossible length", "Zm9vY", kBase64Std, false},
      {"only padding", "==", kBase64Std, false},
  };
  for (const auto& c : cases) {
    auto strict = DecodeBase64(c.text, c.enc);
    ASSERT_FALSE(strict) << c.name;
    EXPECT_TRUE(strict.error().Is(kErrEncoding)) << c.name;
    EXPECT_EQ(DecodeBase64(c.text, c.enc, DecodeMode::kLenient).has_value(), c.lenient_ok)
        << c.name;
  }
  EXPECT_EQ(Str(*DecodeBase64("Zm9v\r\nYmFy", kBase64Std, DecodeMode::kLenient)), "foobar");
  EXPECT_EQ(Str(*DecodeBase64("Zh", kBase64Std, DecodeMode::kLenient)), "f");
}

TEST(EncodingTest, Base32AndHexRefusals) {
  const struct {
    const char* text;
    bool lenient_ok;
  } base32[] = {
      {"MZXW6", true},     // upper case
      {"mzxw6===", true},  // padding
      {"mzxw7", true},     // non-zero unused bits
      {"mzx", false},      // impossible length
      {"mzxw1", false},    // '1' is not in the alphabet
      {"mz w6", false},
  };
  for (const auto& c : base32) {
    EXPECT_FALSE(DecodeBase32(c.text)) << c.text;
    EXPECT_EQ(DecodeBase32(c.text, DecodeMode::kLenient).has_value(), c.lenient_ok) << c.text;
  }
  for (const char* bad : {"abc", "0g", "zz", "12 4"}) {
    auto r = DecodeHex(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(r.error().Is(kErrEncoding));
  }
}

}  // namespace
}  // namespace zuvi::base
