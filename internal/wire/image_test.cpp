#include <sodium.h>
#include <stdlib.h>
#include <zstd.h>

#include <filesystem>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "base/encoding.h"
#include "internal/wire/image.h"

namespace zuvi::wire {
namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> Pattern(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>((i * 7) % 251 ^ (i >> 10));
  return v;
}

std::vector<uint8_t> Compress(std::span<const uint8_t> data, int window_log = 0) {
  std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> cctx(ZSTD_createCCtx(), ZSTD_freeCCtx);
  if (window_log) ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_windowLog, window_log);
  std::vector<uint8_t> out(ZSTD_compressBound(data.size()));
  const size_t n = ZSTD_compress2(cctx.get(), out.data(), out.size(), data.data(), data.size());
  EXPECT_FALSE(ZSTD_isError(n));
  out.resize(n);
  return out;
}

size_t CountEntries(const fs::path& dir) {
  return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

// A reader that blocks its first read until released, to hold the packing slot from a test.
class GateReader final : public base::Reader {
 public:
  explicit GateReader(std::shared_future<void> gate) : gate_(std::move(gate)) {}
  base::Result<size_t> Read(std::span<uint8_t> buf) override {
    entered_.set_value();
    gate_.wait();
    buf[0] = 1;
    return size_t{1};
  }
  std::future<void> Entered() { return entered_.get_future(); }

 private:
  std::shared_future<void> gate_;
  std::promise<void> entered_;
};

class ImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zuvi-wire-image-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
  base::Context ctx_ = base::Context::Background();
};

TEST_F(ImageTest, PackedTIFFRestoresByteForByte) {
  const auto tiff = Pattern(700 * 1024);
  base::BytesReader src(tiff);
  auto packed = PackTIFF(ctx_, dir_, src, static_cast<int64_t>(tiff.size()));
  ASSERT_TRUE(packed) << packed.error().message();
  EXPECT_EQ(CountEntries(dir_), 0u);  // the name is gone while the file is open
  auto body = base::ReadAll(*packed->image, 4 << 20);
  ASSERT_TRUE(body);
  EXPECT_EQ(static_cast<int64_t>(body->size()), packed->length);
  EXPECT_EQ(ZSTD_getFrameContentSize(body->data(), body->size()), tiff.size());
  std::vector<uint8_t> restored(tiff.size());
  EXPECT_EQ(ZSTD_decompress(restored.data(), restored.size(), body->data(), body->size()),
            tiff.size());
  EXPECT_EQ(restored, tiff);
  EXPECT_TRUE(packed->image->Close());
  EXPECT_TRUE(packed->image->Close());
}

TEST_F(ImageTest, TwoPackedImagesOfOneSendDoNotWaitOnEachOther) {
  const auto tiff = Pattern(1000);
  base::BytesReader a(tiff), b(tiff);
  auto first = PackTIFF(ctx_, dir_, a, 1000);
  ASSERT_TRUE(first);
  auto [ctx, cancel] = base::WithTimeout(ctx_, 5000);
  auto second = PackTIFF(ctx, dir_, b, 1000);  // the first is still open
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_TRUE(first->image->Close());
  EXPECT_TRUE(second->image->Close());
}

TEST_F(ImageTest, InvalidSizesAndShortStreamsKeepNothing) {
  base::BytesReader empty("");
  EXPECT_TRUE(PackTIFF(ctx_, dir_, empty, 0).error().Is(kErrInvalidTIFFSize));
  EXPECT_TRUE(PackTIFF(ctx_, dir_, empty, 134217729).error().Is(kErrInvalidTIFFSize));
  const auto data = Pattern(100);
  base::BytesReader short_src(data);
  auto r = PackTIFF(ctx_, dir_, short_src, 101);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(base::kErrUnexpectedEOF)) << r.error().message();
  EXPECT_EQ(CountEntries(dir_), 0u);
  // The slot is free again.
  base::BytesReader ok(data);
  auto packed = PackTIFF(ctx_, dir_, ok, 100);
  ASSERT_TRUE(packed);
  EXPECT_TRUE(packed->image->Close());
}

TEST_F(ImageTest, EndedContextWhileTheSlotIsTaken) {
  std::promise<void> release;
  GateReader gate(release.get_future().share());
  auto entered = gate.Entered();
  const fs::path other = dir_ / "other";
  fs::create_directory(other);
  std::thread holder([&] {
    auto r = PackTIFF(base::Context::Background(), other, gate, 1);
    EXPECT_TRUE(r);
    if (r) {
      EXPECT_TRUE(r->image->Close());
    }
  });
  entered.wait();
  auto [ctx, cancel] = base::WithCancel(ctx_);
  cancel();
  base::BytesReader src("x");
  auto r = PackTIFF(ctx, dir_, src, 1);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(base::kCanceled));
  EXPECT_EQ(CountEntries(dir_), 1u);  // only "other"
  release.set_value();
  holder.join();
}

TEST_F(ImageTest, StagingTable) {
  const std::string jpeg = "\xff\xd8\xff";
  struct Case {
    std::string name;
    std::string mime;
    int64_t size;
    std::string data;
    const base::ErrorKind* error;
  };
  const std::vector<Case> cases = {
      {"png is not an original image", "image/png", 3, jpeg, &kErrInvalidOriginalImageSize},
      {"zero size", "image/jpeg", 0, "", &kErrInvalidOriginalImageSize},
      {"over 128 MiB", "image/jpeg", 134217729, "", &kErrInvalidOriginalImageSize},
      {"one byte short", "image/jpeg", 4, jpeg, &kErrOriginalImageSizeMismatch},
      {"one byte long", "image/jpeg", 2, jpeg, &kErrOriginalImageSizeMismatch},
      {"exact", "image/jpeg", 3, jpeg, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::BytesReader src(c.data);
    clip::Part out;
    out.format = "stale";
    auto st = StageOriginalImage(dir_, c.mime, c.size, src, out);
    if (c.error) {
      ASSERT_FALSE(st);
      EXPECT_TRUE(st.error().Is(*c.error)) << st.error().message();
      EXPECT_EQ(out, clip::Part{});
      EXPECT_EQ(CountEntries(dir_), 0u);
      continue;
    }
    ASSERT_TRUE(st) << st.error().message();
    EXPECT_EQ(out.format, "image/jpeg");
    EXPECT_EQ(out.size, 3);
    EXPECT_TRUE(out.data.empty());
    EXPECT_TRUE(fs::path(out.path).filename().string().starts_with("image-"));
    EXPECT_EQ(fs::file_size(out.path), 3u);
    clip::Snapshot staged, memory;
    staged.parts = {out};
    clip::Part in_memory;
    in_memory.format = "image/jpeg";
    in_memory.data.assign(jpeg.begin(), jpeg.end());
    memory.parts = {in_memory};
    EXPECT_EQ(out.sha256.size(), 64u);
    EXPECT_EQ(clip::Hash(staged), clip::Hash(memory));
  }
}

TEST_F(ImageTest, ReadingPackedBodies) {
  const auto tiff = Pattern(5000);
  const auto frame = Compress(tiff);
  const int64_t n = static_cast<int64_t>(frame.size());
  struct Case {
    std::string name;
    std::vector<uint8_t> body;
    int64_t declared;
    bool ok;
  };
  std::vector<uint8_t> with_extra = frame;
  with_extra.push_back(0);
  const auto big = Pattern(2 << 20);
  const std::vector<Case> cases = {
      {"exact frame", frame, n, true},
      {"declared longer than the frame", with_extra, n + 1, false},
      {"stream cut inside the frame", std::vector<uint8_t>(frame.begin(), frame.end() - 10), n,
       false},
      {"not zstd", std::vector<uint8_t>(frame.size(), 7), n, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::BytesReader src(c.body);
    clip::Part out;
    const PartMeta part{"image", "image/tiff", static_cast<int64_t>(tiff.size()), c.declared};
    auto st = ReadOriginalImage(dir_, part, src, out);
    EXPECT_EQ(static_cast<bool>(st), c.ok) << (st ? "" : st.error().message());
    if (c.ok) {
      EXPECT_EQ(out.size, static_cast<int64_t>(tiff.size()));
      fs::remove(out.path);
    } else {
      EXPECT_EQ(out, clip::Part{});
    }
    EXPECT_EQ(CountEntries(dir_), 0u);
  }
  // The declared length exceeds the frame: "unexpected EOF".
  base::BytesReader src(with_extra);
  clip::Part out;
  auto st = ReadOriginalImage(dir_, PartMeta{"image", "image/tiff", 5000, n + 1}, src, out);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "unexpected EOF");

  // A frame whose window is larger than the decoder accepts fails while reading.
  const auto wide = Compress(big, 23);
  base::BytesReader wide_src(wide);
  st = ReadOriginalImage(dir_,
                         PartMeta{"image", "image/tiff", static_cast<int64_t>(big.size()),
                                  static_cast<int64_t>(wide.size())},
                         wide_src, out);
  EXPECT_FALSE(st);
  EXPECT_EQ(CountEntries(dir_), 0u);
}

TEST_F(ImageTest, DecodeBodyPassesPlainBodiesThrough) {
  base::BytesReader src("abc");
  auto r = DecodeBody(PartMeta{"image", "image/gif", 3, 0}, src);
  ASSERT_TRUE(r);
  EXPECT_EQ(*base::ReadAll(**r, 10), "abc");
}

}  // namespace
}  // namespace zuvi::wire
