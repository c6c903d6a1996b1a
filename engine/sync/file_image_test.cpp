// Image files for channel backends: normalising to PNG, the one-part send set, dispatch to a
// backend that renders image files as images, and whether the engine wants a file picture.
#include "engine/sync/file_image.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/fs.h"
#include "engine/core/error.h"
#include "engine/sync/sync_test_util.h"
#include "internal/clip/clip.h"
#include "internal/imagepreview/encoders_test_util.h"

namespace zuvi::engine::sync {
namespace {

namespace img = imagepreview::testing;
using testing::FakeBackend;
using testing::MakeContent;
using testing::SyncEngine;
using testing::TempDir;
using testing::TestPart;

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// "WxH" of a PNG, or "not a png".
std::string PNGSize(const std::vector<uint8_t>& png) {
  const base::Context ctx = base::Context::Background();
  imagepreview::Source source(ctx, png, int64_t{1} << 30);
  auto decoded = imagepreview::PNGCodec().decode(source);
  if (!decoded) return "not a png";
  return std::to_string(decoded->width) + "x" + std::to_string(decoded->height);
}

// What NormalizeImageFilePNG made of input: "same" (unchanged), "png WxH" (re-encoded), "none".
std::string Normalized(const std::string& input) {
  auto out = NormalizeImageFilePNG(base::Context::Background(), Bytes(input));
  if (!out) return "none";
  if (*out == Bytes(input)) return "same";
  return "png " + PNGSize(*out);
}

TEST(NormalizeImageFilePNGTest, WholeImagesOfThreeFormats) {
  const imagepreview::Image quads = img::Quadrants(16, 8);
  const std::string png = img::EncodePNG(quads);
  const std::string jpeg = img::EncodeJPEG(quads);
  const std::string webp = img::EncodeWebP(quads);
  const std::string gif = img::EncodeGIF(4, 4, {{0, 0, 4, 4, 0}});
  std::string garbage_png = png.substr(0, 8) + std::string(200, 'x');
  struct Case {
    const char* what;
    std::string input;
    std::string want;
  } cases[] = {
      {"png", png, "same"},
      {"jpeg", jpeg, "png 16x8"},
      {"webp", webp, "png 16x8"},
      {"gif is no format of these", gif, "none"},
      {"empty", "", "none"},
      {"png cut in half", png.substr(0, png.size() / 2), "none"},
      {"jpeg cut in half", jpeg.substr(0, jpeg.size() / 2), "none"},
      {"webp cut in half", webp.substr(0, webp.size() / 2), "none"},
      {"png signature over garbage", garbage_png, "none"},
      {"text", "just some text, no picture", "none"},
      {"over 16 MiB", std::string(size_t{16} << 20, '\0') + "x", "none"},
  };
  for (const Case& c : cases) EXPECT_EQ(Normalized(c.input), c.want) << c.what;
}

TEST(NormalizeImageFilePNGTest, JPEGTurnedUprightKeepsItsPicture) {
  // Orientation 6: the stored 16x8 picture is shown 8x16.
  const std::string jpeg = img::EncodeJPEG(img::Quadrants(16, 8), 6);
  EXPECT_EQ(Normalized(jpeg), "png 8x16");
}

TEST(NormalizeImageFilePNGTest, PixelLimitFromTheHeader) {
  // Solid pictures compress to a few kilobytes; only the pixel count decides.
  EXPECT_EQ(Normalized(img::EncodePNG(img::Solid(4096, 4096, img::kRed))), "same");
  EXPECT_EQ(Normalized(img::EncodePNG(img::Solid(4097, 4097, img::kRed))), "none");
}

TEST(NormalizeImageFilePNGTest, AlphaSurvivesReencoding) {
  imagepreview::Image pic = img::Solid(4, 4, img::kClear);
  std::memcpy(pic.Pixel(1, 1), img::kBlue.data(), 4);
  auto out = NormalizeImageFilePNG(base::Context::Background(), Bytes(img::EncodeWebP(pic)));
  ASSERT_TRUE(out);
  const base::Context ctx = base::Context::Background();
  imagepreview::Source source(ctx, *out, int64_t{1} << 20);
  auto decoded = imagepreview::PNGCodec().decode(source);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(img::At(*decoded, 0, 0), img::kClear);
  EXPECT_EQ(img::At(*decoded, 1, 1), img::kBlue);
}

class ImageFileSendSetTest : public ::testing::Test {
 protected:
  // Content with one file part of recorded size whose stored file holds bytes (no file written
  // when bytes is nullopt: opening it fails).
  std::shared_ptr<ContentObj> FileContent(std::optional<std::string> bytes, int64_t size,
                                          std::vector<TestPart> more = {}) {
    std::vector<TestPart> parts = {{.kind = std::string(part_kinds::kFile), .size = size}};
    parts.insert(parts.end(), more.begin(), more.end());
    auto c = MakeContent(parts);
    c->parts[0].path = dir_.Sub("file-" + std::to_string(++n_));
    if (bytes) {
      EXPECT_TRUE(base::AtomicReplace(c->parts[0].path, *bytes));
    }
    return c;
  }
  // "png WxH", "empty" or the error's text.
  std::string Set(const std::shared_ptr<ContentObj>& c) {
    auto set = ImageFileSendSet(ctx_, c);
    if (!set) return ErrorOf(set.error()).Text();
    if (set->empty()) return "empty";
    EXPECT_TRUE(set->parts.empty());
    EXPECT_EQ(set->own_parts.size(), 1u);
    const PartRec& p = set->own_parts[0];
    EXPECT_EQ(p.desc.kind, part_kinds::kRepresentation);
    EXPECT_EQ(p.desc.mime, "image/png");
    EXPECT_EQ(p.desc.size, set->total);
    EXPECT_EQ(static_cast<int64_t>(p.data->size()), set->total);
    clip::Snapshot snap;
    snap.parts.emplace_back().format = "image/png";
    snap.parts[0].data = *p.data;
    EXPECT_EQ(set->hash, clip::Hash(snap));
    return "png " + PNGSize(*p.data);
  }

  TempDir dir_;
  base::Context ctx_ = base::Context::Background();
  int n_ = 0;
};

TEST_F(ImageFileSendSetTest, FromTheRenderingOrTheFile) {
  const std::string jpeg = img::EncodeJPEG(img::Quadrants(16, 8));
  const std::string webp = img::EncodeWebP(img::Quadrants(6, 4));
  const std::string gif = img::EncodeGIF(4, 4, {{0, 0, 4, 4, 0}});
  const auto n = [](const std::string& s) { return static_cast<int64_t>(s.size()); };

  // A usable rendering is sent as it is; the file is never opened (there is none).
  auto rendered = FileContent(std::nullopt, n(jpeg));
  const std::string png = img::EncodePNG(img::Solid(3, 2, img::kGreen));
  rendered->file_image_png = Bytes(png);
  auto set = ImageFileSendSet(ctx_, rendered);
  ASSERT_TRUE(set) << set.error().message();
  EXPECT_EQ(*set->own_parts.at(0).data, Bytes(png));

  struct Case {
    const char* what;
    std::shared_ptr<ContentObj> c;
    std::string want;
  } cases[] = {
      {"jpeg file", FileContent(jpeg, n(jpeg)), "png 16x8"},
      {"webp file", FileContent(webp, n(webp)), "png 6x4"},
      {"gif file", FileContent(gif, n(gif)), "empty"},
      {"a jpeg named as a png is read as what it holds", FileContent(jpeg, n(jpeg)), "png 16x8"},
      {"file grew by one byte", FileContent(jpeg + "x", n(jpeg)),
       "source_changed: the image file changed during reading"},
      {"file shrank by one byte", FileContent(jpeg.substr(1), n(jpeg)),
       "source_changed: the image file changed during reading"},
      {"empty file", FileContent("", 0), "empty"},
      {"16 MiB are read", FileContent(std::string((size_t{16} << 20) + 1, 'x'), int64_t{16} << 20),
       "source_changed: the image file changed during reading"},
      {"over 16 MiB is not opened", FileContent(std::nullopt, (int64_t{16} << 20) + 1), "empty"},
      {"stored file gone", FileContent(std::nullopt, n(jpeg)),
       "resource_expired: the stored file is gone"},
      {"two files",
       FileContent(jpeg, n(jpeg), {{.kind = std::string(part_kinds::kFile), .size = 1}}), "empty"},
      {"a folder",
       FileContent(jpeg, n(jpeg), {{.mime = std::string(kDirectoryManifestMIME), .data = "{}"}}),
       "empty"},
      {"a folder reference",
       FileContent(jpeg, n(jpeg), {{.mime = std::string(kDirectoryReferenceMIME), .data = "r"}}),
       "empty"},
      {"text beside the file does not matter", FileContent(jpeg, n(jpeg), {{.data = "caption"}}),
       "png 16x8"},
  };
  for (const Case& c : cases) EXPECT_EQ(Set(c.c), c.want) << c.what;

  // A rendering that is no whole PNG falls back to the file.
  auto damaged = FileContent(jpeg, n(jpeg));
  damaged->file_image_png = Bytes(png.substr(0, png.size() - 20));
  EXPECT_EQ(Set(damaged), "png 16x8");
}

TEST_F(ImageFileSendSetTest, EndedContext) {
  const std::string jpeg = img::EncodeJPEG(img::Quadrants(16, 8));
  auto [ctx, cancel] = base::WithCancel(ctx_);
  cancel();
  auto set = ImageFileSendSet(ctx, FileContent(jpeg, static_cast<int64_t>(jpeg.size())));
  ASSERT_FALSE(set);
  EXPECT_EQ(ErrorOf(set.error()).code, codes::kCancelled);
}

// Dispatch to channel backends and the engine's question whether a file picture is wanted.
class ImageFileDispatchTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(eng_.Open(ctx_, clock_, dir_.Sub("profile"))); }
  void TearDown() override { eng_.Close(ctx_); }

  std::shared_ptr<FakeBackend> AddChannelBackend(const std::string& id, bool images_as_images,
                                                 bool preparing = false) {
    auto b =
        std::make_shared<FakeBackend>(id, "object_store",
                                      BackendDescription{.external_channels = true,
                                                         .image_files_as_images = images_as_images,
                                                         .preparing = preparing});
    b->fn = [this, id](std::shared_ptr<BackendHost> host, const BackendView& view) {
      sent_.clear();
      for (const PartRec& p : view.set.own_parts) sent_.push_back(*p.data);
      return host->Register({TargetKey{id, "group", "ch-1"}}) ? base::Result<int>(1)
                                                              : base::Result<int>(0);
    };
    EXPECT_TRUE(eng_.service->AddBackend(b));
    return b;
  }
  void AddChannel(const std::string& backend) {
    const std::vector<uint8_t> remote = {4, 5, 6};
    auto ch = eng_.db().AddChannel("ch-" + backend, backend, remote, "group");
    ASSERT_TRUE(ch) << ch.error().message();
  }
  std::string Dispatch(const std::shared_ptr<ContentObj>& c,
                       std::optional<std::vector<std::string>> devices = std::nullopt) {
    ProcessedContent pc;
    pc.c = c;
    SubmitRequest req;
    req.request_id = "req-" + std::to_string(++n_);
    req.origin = std::string(origins::kExplicit);
    req.device_ids = std::move(devices);
    DispatchInput in;
    in.pc = &pc;
    in.req = &req;
    in.policy_sync = true;
    auto out = eng_.service->DispatchProcessed(ctx_, in);
    if (!out) return "error " + ErrorOf(out.error()).Text();
    std::string s;
    for (const auto& r : out->results) {
      s += r.backend_id + "=" + r.disposition + (r.error ? "(" + r.error->message + ")" : "") + " ";
    }
    return s + "=" + out->disposition;
  }
  std::shared_ptr<ContentObj> File(const std::string& bytes, int64_t size = -1) {
    auto c = MakeContent({{.kind = std::string(part_kinds::kFile),
                           .size = size >= 0 ? size : static_cast<int64_t>(bytes.size())}});
    c->parts[0].path = dir_.Sub("file-" + std::to_string(++n_));
    EXPECT_TRUE(base::AtomicReplace(c->parts[0].path, bytes));
    contents_.push_back(c);
    return c;
  }
  bool Wants() {
    auto w = eng_.engine->WantsClipboardFileImage(ctx_);
    EXPECT_TRUE(w) << w.error().message();
    return w && *w;
  }

  TempDir dir_;
  base::ManualClock clock_{1'700'000'000'000};
  base::Context ctx_ = base::Context::Background();
  SyncEngine eng_;
  std::vector<std::shared_ptr<ContentObj>> contents_;
  std::vector<std::vector<uint8_t>> sent_;
  int n_ = 0;
};

TEST_F(ImageFileDispatchTest, ChannelBackendsGetImageFilesAsPNG) {
  const std::string jpeg = img::EncodeJPEG(img::Quadrants(16, 8));
  const std::string gif = img::EncodeGIF(4, 4, {{0, 0, 4, 4, 0}});
  AddChannelBackend("b1", true);
  AddChannelBackend("b2", false);
  // No enabled channel yet: nothing to address.
  EXPECT_EQ(Dispatch(File(jpeg)), "b1=no_targets b2=policy_filtered =no_targets");
  AddChannel("b1");
  AddChannel("b2");
  EXPECT_EQ(Dispatch(File(jpeg)), "b1=queued b2=policy_filtered =queued");
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(PNGSize(sent_[0]), "16x8");
  EXPECT_EQ(Dispatch(File(gif)), "b1=policy_filtered b2=policy_filtered =policy_filtered");
  EXPECT_EQ(Dispatch(File(jpeg, static_cast<int64_t>(jpeg.size()) + 1)),
            "b1=failed(the image file changed during reading) b2=policy_filtered =failed");
  // A send to chosen devices never goes to channels.
  EXPECT_EQ(Dispatch(File(jpeg), std::vector<std::string>{"dev-a"}),
            "b1=policy_filtered b2=policy_filtered =policy_filtered");
  ASSERT_TRUE(eng_.UpdateSync(ctx_, [](Settings& s) {
    s.backend_policies["b1"] = BackendSyncPolicy{.text = true, .images = false, .files = true};
  }));
  EXPECT_EQ(Dispatch(File(jpeg)), "b1=policy_filtered b2=policy_filtered =policy_filtered");
}

TEST_F(ImageFileDispatchTest, WantsClipboardFileImage) {
  EXPECT_FALSE(Wants()) << "no backend";
  AddChannelBackend("b1", true);
  EXPECT_FALSE(Wants()) << "no enabled channel";
  AddChannel("b1");
  EXPECT_TRUE(Wants());
  ASSERT_TRUE(eng_.UpdateSync(ctx_, [](Settings& s) { s.sync.automatic = false; }));
  EXPECT_FALSE(Wants()) << "automatic sync off";
  ASSERT_TRUE(eng_.UpdateSync(ctx_, [](Settings& s) {
    s.sync.automatic = true;
    s.backend_policies["b1"] = BackendSyncPolicy{.text = true, .images = false, .files = true};
  }));
  EXPECT_FALSE(Wants()) << "images refused by the policy";
  ASSERT_TRUE(eng_.UpdateSync(ctx_, [](Settings& s) { s.backend_policies.clear(); }));
  EXPECT_TRUE(Wants());
  ASSERT_TRUE(eng_.engine->SetRuntimeState(ctx_, "suspended"));
  EXPECT_FALSE(Wants()) << "networking suspended";
}

TEST_F(ImageFileDispatchTest, OnlyReadyBackendsThatRenderImagesCount) {
  AddChannelBackend("b1", false);
  AddChannelBackend("b2", true, /*preparing=*/true);
  AddChannel("b1");
  AddChannel("b2");
  EXPECT_FALSE(Wants());
}

}  // namespace
}  // namespace zuvi::engine::sync
