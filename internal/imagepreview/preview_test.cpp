// The checks around a decode: edge and source limits, header and decoded dimensions, the read
// budget, the context and the preview's size and scaling, with stand-in header readers and
// decoders.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/imagepreview/encoders_test_util.h"
#include "internal/imagepreview/imagepreview.h"

namespace zuvi::imagepreview {
namespace {

using testing::At;
using testing::kBlue;
using testing::kClear;
using testing::kRed;
using testing::Solid;

base::File OpenFile(const std::string& path) {
  auto f = base::File::Open(path, base::OpenMode::kRead);
  EXPECT_TRUE(f) << path;
  return std::move(*f);
}

HeaderReader FixedHeader(int64_t w, int64_t h) {
  return [w, h](Source&) -> base::Result<Header> { return Header{ColorModel::kRGBA, w, h}; };
}

Decoder FixedImage(int w, int h) {
  return [w, h](Source&) -> base::Result<Image> { return Solid(w, h, kRed); };
}

class PreviewTest : public ::testing::Test {
 protected:
  base::Context ctx_ = base::Context::Background();
  testing::TempDir dir_;
  std::string small_ = dir_.Write("small", std::string(100, 'x'));
};

TEST_F(PreviewTest, EdgeOutsideRangeFailsBeforeTheFileIsTouched) {
  base::File closed;  // a closed file would fail any status query
  for (int edge : {0, -1, 1025}) {
    auto r = DecodeWith(ctx_, closed, edge, FixedHeader(1, 1), FixedImage(1, 1));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Is(kErrInvalidEdge)) << edge;
    EXPECT_EQ(r.error().message(), "invalid image preview edge");
  }
  EXPECT_TRUE(DecodeWith(ctx_, OpenFile(small_), 1, FixedHeader(1, 1), FixedImage(1, 1)));
  EXPECT_TRUE(DecodeWith(ctx_, OpenFile(small_), 1024, FixedHeader(1, 1), FixedImage(1, 1)));
}

TEST_F(PreviewTest, FileStatusErrorIsPassedThrough) {
  base::File closed;
  auto r = DecodeWith(ctx_, closed, 64, FixedHeader(1, 1), FixedImage(1, 1));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(base::kErrFileClosed));
}

TEST_F(PreviewTest, InvalidSources) {
  const std::string empty = dir_.Write("empty", "");
  const std::string big = dir_.path() + "/big";
  {
    auto f = base::File::Open(big, base::OpenMode::kWrite | base::OpenMode::kCreate);
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->Truncate(kMaxFileBytes + 1));  // sparse: no disk is used
  }
  for (const std::string& path : {empty, big, dir_.path()}) {
    auto file = base::File::Open(path, base::OpenMode::kRead);
    ASSERT_TRUE(file) << path;
    auto r = DecodeWith(ctx_, *file, 64, FixedHeader(1, 1), FixedImage(1, 1));
    ASSERT_FALSE(r) << path;
    EXPECT_TRUE(r.error().Is(kErrInvalidSource)) << path;
  }
  // Exactly the largest size is accepted.
  {
    auto f = base::File::Open(big, base::OpenMode::kWrite);
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->Truncate(kMaxFileBytes));
  }
  EXPECT_TRUE(DecodeWith(ctx_, OpenFile(big), 64, FixedHeader(1, 1), FixedImage(1, 1)));
}

TEST(PreviewLimits, DimensionRule) {
  struct Case {
    int64_t w, h;
    bool ok;
  } cases[] = {
      {1, 1, true},        {8192, 1, true},     {1, 8192, true},     {8193, 1, false},
      {1, 8193, false},    {0, 10, false},      {10, 0, false},      {-1, 10, false},
      {5000, 4000, true},  {5000, 4001, false}, {4000, 5000, true},  {8192, 2441, true},
      {8192, 2442, false}, {4472, 4472, true},  {4473, 4472, false},
  };
  for (const Case& c : cases) EXPECT_EQ(WithinLimits(c.w, c.h), c.ok) << c.w << "x" << c.h;
}

TEST_F(PreviewTest, HeaderBeyondLimitsIsRefusedBeforeDecoding) {
  bool decoded = false;
  Decoder decode = [&](Source&) -> base::Result<Image> {
    decoded = true;
    return Solid(1, 1, kRed);
  };
  auto r = DecodeWith(ctx_, OpenFile(small_), 64, FixedHeader(5000, 4001), decode);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(kErrHeaderTooLarge));
  EXPECT_EQ(r.error().message(), "image dimensions exceed preview limits");
  EXPECT_FALSE(decoded);
}

TEST_F(PreviewTest, DecodedImageBeyondLimitsIsRefused) {
  auto r = DecodeWith(ctx_, OpenFile(small_), 64, FixedHeader(10, 10), FixedImage(8193, 1));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(kErrDecodedTooLarge));
  EXPECT_EQ(r.error().message(), "decoded image dimensions exceed preview limits");
}

TEST_F(PreviewTest, HeaderAndDecoderErrorsArePassedThrough) {
  const base::ErrorKind kMine{"mine"};
  HeaderReader bad_header = [&](Source&) -> base::Result<Header> { return base::Err(kMine); };
  Decoder bad_decode = [&](Source&) -> base::Result<Image> { return base::Err(kMine); };
  auto r = DecodeWith(ctx_, OpenFile(small_), 64, bad_header, FixedImage(1, 1));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(kMine));
  r = DecodeWith(ctx_, OpenFile(small_), 64, FixedHeader(1, 1), bad_decode);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(kMine));
}

// Reads the whole file over and over through the source until the budget runs out, then one more
// byte: the budget is twice the size plus 1 MiB, counted over re-reads, and a read past it fails
// without reading.
TEST_F(PreviewTest, ReadBudgetExactlyAtAndPast) {
  const int64_t size = 100;
  const int64_t budget = 2 * size + kBudgetSlack;
  int64_t header_read = 0;
  HeaderReader header = [&](Source& s) -> base::Result<Header> {
    EXPECT_EQ(s.remaining(), budget);
    std::vector<uint8_t> buf(16);
    ZUVI_RETURN_IF_ERROR(s.ReadFullAt(buf, 0));
    header_read = 16;
    return Header{ColorModel::kRGBA, 1, 1};
  };
  auto reread_all = [&](bool one_more) -> Decoder {
    return [&, one_more](Source& s) -> base::Result<Image> {
      EXPECT_EQ(s.offset(), 0);  // rewound after the header
      EXPECT_EQ(s.remaining(), budget - header_read);
      std::vector<uint8_t> buf(static_cast<size_t>(size));
      while (s.remaining() >= size) ZUVI_RETURN_IF_ERROR(s.ReadFullAt(buf, 0));
      std::vector<uint8_t> rest(static_cast<size_t>(s.remaining()));
      ZUVI_RETURN_IF_ERROR(s.ReadFullAt(rest, 0));
      EXPECT_EQ(s.remaining(), 0);
      if (one_more) {
        uint8_t byte[1] = {0};
        auto n = s.ReadAt(byte, 0);
        EXPECT_FALSE(n);
        if (!n) return base::Err(std::move(n).error());
      }
      return Solid(1, 1, kRed);
    };
  };
  ASSERT_EQ(size, static_cast<int64_t>(std::string(100, 'x').size()));
  EXPECT_TRUE(DecodeWith(ctx_, OpenFile(small_), 8, header, reread_all(false)));
  auto r = DecodeWith(ctx_, OpenFile(small_), 8, header, reread_all(true));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(kErrReadBudget));
  EXPECT_EQ(r.error().message(), "image preview read budget exceeded");
}

TEST_F(PreviewTest, ReadsStopAtTheFileEndAndBigRequestsPastTheBudgetReadNothing) {
  Decoder decode = [&](Source& s) -> base::Result<Image> {
    std::vector<uint8_t> buf(1000);
    auto n = s.ReadAt(buf, 90);  // cut to the 10 bytes left
    EXPECT_TRUE(n);
    if (n) {
      EXPECT_EQ(*n, 10u);
    }
    auto end = s.ReadAt(buf, 100);
    EXPECT_FALSE(end);
    if (!end) {
      EXPECT_TRUE(end.error().Is(base::kErrEOF));
    }
    // Drain the budget to 50 bytes, then ask for 100: refused whole, nothing counted.
    std::vector<uint8_t> all(100);
    while (s.remaining() >= 150) EXPECT_TRUE(s.ReadFullAt(all, 0));
    while (s.remaining() > 50) EXPECT_TRUE(s.ReadFullAt(std::span(all).first(1), 0));
    auto refused = s.ReadAt(all, 0);
    EXPECT_FALSE(refused);
    EXPECT_EQ(s.remaining(), 50);
    return Solid(1, 1, kRed);
  };
  EXPECT_TRUE(DecodeWith(ctx_, OpenFile(small_), 8, FixedHeader(1, 1), decode));
}

TEST_F(PreviewTest, EndedContextStopsReadsAndTheResult) {
  auto [ctx, cancel] = base::WithCancel(ctx_);
  HeaderReader header = [&](Source& s) -> base::Result<Header> {
    cancel();
    uint8_t b[1];
    auto n = s.ReadAt(b, 0);
    EXPECT_FALSE(n);
    if (!n) return base::Err(std::move(n).error());
    return Header{};
  };
  auto r = DecodeWith(ctx, OpenFile(small_), 8, header, FixedImage(1, 1));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(base::kCanceled));

  // A decoder that reads nothing still has its result dropped once the context has ended.
  auto [ctx2, cancel2] = base::WithCancel(ctx_);
  Decoder decode = [&](Source&) -> base::Result<Image> {
    cancel2();
    return Solid(1, 1, kRed);
  };
  r = DecodeWith(ctx2, OpenFile(small_), 8, FixedHeader(1, 1), decode);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(base::kCanceled));
}

TEST(PreviewSizeTest, Table) {
  struct Case {
    int w, h, edge;
    Size want;
  } cases[] = {
      {3000, 1000, 512, {512, 170}}, {100, 50, 512, {100, 50}},   {8000, 1, 1024, {1024, 1}},
      {1, 8000, 1024, {1, 1024}},    {512, 512, 512, {512, 512}}, {513, 512, 512, {512, 511}},
      {1000, 3000, 1, {1, 1}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PreviewSize(c.w, c.h, c.edge), c.want) << c.w << "x" << c.h << " @" << c.edge;
  }
}

TEST_F(PreviewTest, PreviewReportsTheDecodedSize) {
  auto r = DecodeWith(ctx_, OpenFile(small_), 512, FixedHeader(3000, 1000), FixedImage(3000, 1000));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->width, 3000);
  EXPECT_EQ(r->height, 1000);
  EXPECT_EQ(r->image.width, 512);
  EXPECT_EQ(r->image.height, 170);
  EXPECT_EQ(At(r->image, 511, 169), kRed);
}

TEST(ScaleTest, KeepsHalvesAndLendsNoColourFromTransparentPixels) {
  // Left half red, right half clear: scaled down, the left stays red, the right stays clear and
  // the colour at the seam is still red (never darkened by the clear pixels' black).
  Image src = Solid(8, 2, kClear);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 4; ++x) std::memcpy(src.Pixel(x, y), kRed.data(), 4);
  }
  Image dst = Scale(src, {4, 1});
  EXPECT_EQ(At(dst, 0, 0), kRed);
  EXPECT_EQ(At(dst, 3, 0)[3], 0);
  for (int x = 0; x < 4; ++x) {
    if (At(dst, x, 0)[3] > 0) {
      EXPECT_EQ(At(dst, x, 0)[0], 255) << x;
    }
  }
  // Same size copies; blue upscaled (never asked by DecodeWith, but well defined) stays blue.
  EXPECT_EQ(Scale(src, {8, 2}).rgba, src.rgba);
  EXPECT_EQ(At(Scale(Solid(2, 2, kBlue), {5, 3}), 4, 2), kBlue);
}

}  // namespace
}  // namespace zuvi::imagepreview
