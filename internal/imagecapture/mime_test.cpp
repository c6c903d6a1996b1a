#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/imagecapture/imagecapture.h"

namespace zuvi::imagecapture {
namespace {

TEST(ImageCaptureMIMETest, MapsEveryAliasAndNothingElse) {
  struct Case {
    std::string_view name;
    std::string_view want;
  };
  const Case cases[] = {
      {"image/png", "image/png"},
      {"image/x-png", "image/png"},
      {"public.png", "image/png"},
      {"image/jpeg", "image/jpeg"},
      {"image/jpg", "image/jpeg"},
      {"image/pjpeg", "image/jpeg"},
      {"public.jpeg", "image/jpeg"},
      {"public.jpg", "image/jpeg"},
      {"image/tiff", "image/tiff"},
      {"image/x-tiff", "image/tiff"},
      {"public.tiff", "image/tiff"},
      {"NSTIFFPboardType", "image/tiff"},
      {"image/gif", "image/gif"},
      {"public.gif", "image/gif"},
      {"com.compuserve.gif", "image/gif"},
      {"image/webp", "image/webp"},
      {"public.webp", "image/webp"},
      {"org.webmproject.webp", "image/webp"},
      {"image/heic", "image/heic"},
      {"public.heic", "image/heic"},
      {"public.heics", "image/heic"},
      {"image/heif", "image/heif"},
      {"public.heif", "image/heif"},
      {"public.heifs", "image/heif"},
      // Parameters are dropped, white space trimmed, case ignored.
      {"IMAGE/JPG; q=0.9", "image/jpeg"},
      {" \timage/png\n", "image/png"},
      {"image/png;", "image/png"},
      {"\u00a0image/gif\u3000", "image/gif"},
      // Not supported, or not exactly an alias.
      {"\u0130mage/png", ""},
      {"image/bmp", ""},
      {"public.image", ""},
      {"image/avif", ""},
      {"image/pngx", ""},
      {"image/ png", ""},
      {"x image/png", ""},
      {";image/png", ""},
      {"", ""},
      {"org.webmproject.webp.extra.long.name", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CanonicalMIME(c.name), c.want) << c.name;
  }
}

std::vector<Offer> Offers(std::initializer_list<const char*> tokens) {
  std::vector<Offer> out;
  for (const char* t : tokens) out.push_back({t});
  return out;
}

const std::vector<std::string> kAllTypes = {"image/png",  "image/jpeg", "image/tiff", "image/gif",
                                            "image/webp", "image/heic", "image/heif"};

constexpr int64_t k64MiB = int64_t{64} << 20;
constexpr int64_t k128MiB = int64_t{128} << 20;

TEST(ImageCaptureChooseTest, Table) {
  struct Case {
    std::string name;
    std::vector<Offer> offers;
    std::vector<std::string> accepted;
    bool keep_first;
    bool derived;
    int64_t limit;
    Choice want;
  };
  const Case cases[] = {
      {"gif sorts before png",
       Offers({"image/png", "image/gif"}),
       kAllTypes,
       false,
       false,
       0,
       {kKindReadEncoded, "image/gif", "image/gif", 1, k128MiB, {}}},
      {"keep first keeps the first candidate",
       Offers({"image/png", "image/gif"}),
       kAllTypes,
       true,
       false,
       0,
       {kKindReadEncoded, "image/png", "image/png", 0, k64MiB, {}}},
      {"earliest of the same canonical type wins, token kept as offered",
       Offers({"text/plain", "Public.PNG", "image/png"}),
       {"image/png"},
       false,
       false,
       0,
       {kKindReadEncoded, "image/png", "Public.PNG", 1, k64MiB, {}}},
      {"only accepted types are candidates",
       Offers({"image/gif", "image/jpeg"}),
       {"image/jpg", "not/a-type", "image/jpeg"},
       false,
       false,
       0,
       {kKindReadEncoded, "image/jpeg", "image/jpeg", 1, k128MiB, {}}},
      {"byte limit lowers the type limit",
       Offers({"image/webp"}),
       kAllTypes,
       false,
       false,
       1000,
       {kKindReadEncoded, "image/webp", "image/webp", 0, 1000, {}}},
      {"byte limit above the type limit is ignored",
       Offers({"image/png"}),
       kAllTypes,
       false,
       false,
       k64MiB + 1,
       {kKindReadEncoded, "image/png", "image/png", 0, k64MiB, {}}},
      {"negative byte limit",
       Offers({"image/png"}),
       kAllTypes,
       false,
       true,
       -1,
       {kKindReject, "", "", -1, 0, Codes::kInvalidArgument}},
      {"an image without a canonical type is refused",
       Offers({"image/bmp"}),
       kAllTypes,
       false,
       true,
       0,
       {kKindReject, "", "", -1, 0, Codes::kUnsupported}},
      {"public.image counts as an image offer",
       Offers({"text/plain", " PUBLIC.IMAGE "}),
       kAllTypes,
       false,
       true,
       0,
       {kKindReject, "", "", -1, 0, Codes::kUnsupported}},
      {"a supported but unaccepted image is refused",
       Offers({"image/tiff"}),
       {"image/png"},
       false,
       true,
       0,
       {kKindReject, "", "", -1, 0, Codes::kUnsupported}},
      {"derived bitmap when no image is offered",
       Offers({"text/plain"}),
       {"image/x-png"},
       false,
       true,
       0,
       {kKindDerivedBitmapPNG, "image/png", "", -1, k64MiB, {}}},
      {"derived bitmap under a byte limit",
       {},
       {"image/png"},
       false,
       true,
       1000,
       {kKindDerivedBitmapPNG, "image/png", "", -1, 1000, {}}},
      {"derived bitmap needs png accepted",
       Offers({"text/plain"}),
       {"image/jpeg"},
       false,
       true,
       0,
       {kKindNone, "", "", -1, 0, {}}},
      {"nothing to capture",
       Offers({"text/plain"}),
       kAllTypes,
       false,
       false,
       0,
       {kKindNone, "", "", -1, 0, {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Choice got = Choose(c.offers, c.accepted, c.keep_first, c.derived, c.limit);
    EXPECT_EQ(got.kind, c.want.kind);
    EXPECT_EQ(got.mime, c.want.mime);
    EXPECT_EQ(got.token, c.want.token);
    EXPECT_EQ(got.index, c.want.index);
    EXPECT_EQ(got.limit, c.want.limit);
    EXPECT_EQ(got.code, c.want.code);
  }
}

TEST(ImageCaptureChooseTest, CanonicalTypesWinInByteOrder) {
  // Offered in reverse of the winning order; each round drops the winner of the last.
  std::vector<Offer> offers = Offers({"image/webp", "image/tiff", "image/png", "image/jpeg",
                                      "image/heif", "image/heic", "image/gif"});
  const std::string_view order[] = {"image/gif", "image/heic", "image/heif", "image/jpeg",
                                    "image/png", "image/tiff", "image/webp"};
  for (std::string_view want : order) {
    Choice got = Choose(offers, kAllTypes, false, false, 0);
    ASSERT_EQ(got.mime, want);
    ASSERT_EQ(offers[static_cast<size_t>(got.index)].token, want);
    offers.erase(offers.begin() + got.index);
  }
}

TEST(ImageCaptureCodeTest, ErrorCarriesTheCodeAsItsText) {
  base::Error err = ToError(Codes::kLimitExceeded);
  EXPECT_EQ(err.message(), "limit_exceeded");
  EXPECT_EQ(CodeOf(err), Codes::kLimitExceeded);
  EXPECT_EQ(CodeOf(base::Wrap(err, "original image")), "limit_exceeded");
  EXPECT_TRUE(CodeOf(base::Error("other")).empty());
}

}  // namespace
}  // namespace zuvi::imagecapture
