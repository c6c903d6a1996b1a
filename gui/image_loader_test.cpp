#include "gui/image_loader.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/fs.h"
#include "gui/headless_host.h"
#include "gui/image.h"

namespace zuvi::gui {
namespace {

cairo_status_t Append(void* out, const unsigned char* data, unsigned int length) {
  auto* v = static_cast<std::vector<uint8_t>*>(out);
  v->insert(v->end(), data, data + length);
  return CAIRO_STATUS_SUCCESS;
}

// A w x h PNG of one opaque colour.
ImageSource SolidPng(int w, int h, Color c) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(s);
  cairo_set_source_rgb(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0);
  cairo_paint(cr);
  cairo_destroy(cr);
  auto bytes = std::make_shared<std::vector<uint8_t>>();
  cairo_surface_write_to_png_stream(s, Append, bytes.get());
  cairo_surface_destroy(s);
  return ImageSource::Bytes(std::shared_ptr<const std::vector<uint8_t>>(std::move(bytes)));
}

ImageSource Garbage() {
  return ImageSource::Bytes(std::make_shared<const std::string>("\x89PNG\r\n\x1a\n broken"));
}

ImageRequest Request(std::string key, ImageSource source, int w = 0, int h = 0,
                     ImageFit fit = ImageFit::kContain) {
  return ImageRequest{std::move(key), std::move(source), w, h, fit};
}

ImageLoaderOptions NoThreads() {
  ImageLoaderOptions o;
  o.threads = 0;
  return o;
}

constexpr Color kOpaqueWhite = Color::Rgb(0xffffff);
constexpr Color kOpaqueRed = Color::Rgb(0xff0000);
constexpr Color kOpaqueBlue = Color::Rgb(0x0000ff);

TEST(ImageLoaderTest, AnswersAtOnceAndWakesWhenTheDecodeEnds) {
  base::ManualClock clock;
  FrameScheduler scheduler(clock);
  scheduler.BeginFrame();
  ImageLoader loader(NoThreads());
  ImageRequest req = Request("red", SolidPng(400, 300, kOpaqueRed), 40, 40);
  ImageLookup first = loader.Get(req, &scheduler);
  EXPECT_EQ(first.status, ImageStatus::kLoading);
  EXPECT_FALSE(first.image);
  EXPECT_EQ(loader.stats().waiting, 1u);
  EXPECT_FALSE(scheduler.NeedsFrame());

  EXPECT_EQ(loader.RunPending(), 1u);
  EXPECT_TRUE(scheduler.NeedsFrame());
  ImageLookup ready = loader.Get(req, &scheduler);
  ASSERT_EQ(ready.status, ImageStatus::kReady);
  EXPECT_EQ(ready.image->width(), 400);
  EXPECT_EQ(RasterSizeOf(*ready.image), (RasterSize{40, 30}));  // decoded for its box
}

TEST(ImageLoaderTest, CachesByKeyAndRasterSize) {
  ImageLoader loader(NoThreads());
  ImageSource src = SolidPng(400, 300, kOpaqueRed);
  auto decode = [&](const ImageRequest& r) {
    ImageLookup got = loader.Get(r, nullptr);
    if (got.status == ImageStatus::kLoading) {
      loader.RunPending();
      got = loader.Get(r, nullptr);
    }
    return got;
  };
  struct Case {
    ImageRequest request;
    uint64_t decodes_after;  // decodes so far once it is answered
    RasterSize raster;
  };
  const Case cases[] = {
      {Request("red", src, 40, 40), 1, {40, 30}},
      {Request("red", src, 40, 40), 1, {40, 30}},                    // cached
      {Request("red", src, 40, 30, ImageFit::kCover), 1, {40, 30}},  // another box, same raster
      {Request("red", src, 80, 80), 2, {80, 60}},
      {Request("red", src, 0, 0), 3, {400, 300}},
      {Request("red", src, 1000, 1000), 3, {400, 300}},  // never enlarged: the full-size one
  };
  for (const Case& c : cases) {
    ImageLookup got = decode(c.request);
    ASSERT_EQ(got.status, ImageStatus::kReady);
    EXPECT_EQ(RasterSizeOf(*got.image), c.raster);
    EXPECT_EQ(loader.stats().decoded, c.decodes_after)
        << c.request.box_width << "x" << c.request.box_height;
  }
  // While a new size decodes, the lookup offers one already at hand.
  ImageLookup pending = loader.Get(Request("red", src, 20, 20), nullptr);
  EXPECT_EQ(pending.status, ImageStatus::kLoading);
  ASSERT_TRUE(pending.image);
  EXPECT_EQ(RasterSizeOf(*pending.image), (RasterSize{400, 300}));
  loader.RunPending();
  // Forgetting the key decodes it again.
  loader.Forget("red");
  EXPECT_EQ(loader.Get(Request("red", src, 40, 40), nullptr).status, ImageStatus::kLoading);
}

TEST(ImageLoaderTest, RemembersFailures) {
  ImageLoader loader(NoThreads());
  struct Case {
    ImageRequest request;
    const base::ErrorKind& kind;
  };
  const Case cases[] = {
      {Request("broken", Garbage()), kErrBadImage},
      {Request("missing", ImageSource::File("testdata/images/none.png")), base::kErrNotExist},
      {Request("", SolidPng(4, 4, kOpaqueRed)), kErrBadImage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request.key);
    loader.Get(c.request, nullptr);
    loader.RunPending();
    uint64_t decodes = loader.stats().decoded;
    ImageLookup got = loader.Get(c.request, nullptr);
    ASSERT_EQ(got.status, ImageStatus::kFailed);
    ASSERT_TRUE(got.error);
    EXPECT_TRUE(got.error->Is(c.kind)) << got.error->message();
    loader.RunPending();
    EXPECT_EQ(loader.stats().decoded, decodes);  // not decoded again
  }
}

TEST(ImageLoaderTest, FullQueueDropsTheRequestAskedForLongestAgo) {
  ImageLoaderOptions o = NoThreads();
  o.max_waiting = 2;
  ImageLoader loader(o);
  for (const char* key : {"a", "b", "c"})
    loader.Get(Request(key, SolidPng(4, 4, kOpaqueRed)), nullptr);
  EXPECT_EQ(loader.stats().waiting, 2u);
  EXPECT_EQ(loader.stats().dropped, 1u);
  EXPECT_EQ(loader.RunPending(), 2u);
  EXPECT_EQ(loader.Get(Request("c", SolidPng(4, 4, kOpaqueRed)), nullptr).status,
            ImageStatus::kReady);
  EXPECT_EQ(loader.Get(Request("b", SolidPng(4, 4, kOpaqueRed)), nullptr).status,
            ImageStatus::kReady);
  EXPECT_EQ(loader.Get(Request("a", SolidPng(4, 4, kOpaqueRed)), nullptr).status,
            ImageStatus::kLoading);  // asked again, queued again
}

TEST(ImageLoaderTest, DetachedSchedulerIsNeverWoken) {
  base::ManualClock clock;
  ImageLoader loader(NoThreads());
  auto scheduler = std::make_unique<FrameScheduler>(clock);
  loader.Get(Request("red", SolidPng(4, 4, kOpaqueRed)), scheduler.get());
  loader.Detach(scheduler.get());
  scheduler.reset();
  EXPECT_EQ(loader.RunPending(), 1u);  // the sanitizer would catch a wake of the freed one
}

TEST(ImageLoaderTest, WorkerThreadsDecodeAndWake) {
  base::ManualClock clock;
  FrameScheduler scheduler(clock);
  scheduler.BeginFrame();
  ImageLoader loader;  // two threads
  std::vector<ImageRequest> requests;
  for (int i = 0; i < 12; ++i) {
    requests.push_back(
        Request("img" + std::to_string(i), SolidPng(64 + i, 48, kOpaqueBlue), 16, 16));
    EXPECT_NE(loader.Get(requests.back(), &scheduler).status, ImageStatus::kFailed);
  }
  loader.WaitIdle();
  EXPECT_TRUE(scheduler.NeedsFrame());
  for (const ImageRequest& r : requests) {
    ImageLookup got = loader.Get(r, &scheduler);
    ASSERT_EQ(got.status, ImageStatus::kReady) << r.key;
    EXPECT_EQ(RasterSizeOf(*got.image).w, 16);
  }
  EXPECT_EQ(loader.stats().decoded, 12u);
}

TEST(ImageCacheTest, EvictsLeastRecentlyUsedBeyondTheBound) {
  std::vector<uint8_t> px(32 * 32 * 4, 255);
  auto make = [&] { return *Image::FromRgba(32, 32, px); };  // 4096 bytes each
  ImageCache cache(3 * 4096, 0);
  for (const char* key : {"a", "b", "c"}) cache.Insert(key, make());
  ASSERT_TRUE(cache.Find("a", {32, 32}));  // a is now the most recent
  cache.Insert("d", make());
  EXPECT_EQ(cache.size(), 3u);
  EXPECT_LE(cache.bytes(), 3u * 4096);
  EXPECT_TRUE(cache.Find("a", {32, 32}));
  EXPECT_FALSE(cache.Find("b", {32, 32}));
  EXPECT_TRUE(cache.Find("d", {32, 32}));
  EXPECT_EQ(cache.SourceSize("c"), (RasterSize{32, 32}));
  cache.Erase("c");
  EXPECT_FALSE(cache.SourceSize("c"));
  EXPECT_EQ(cache.size(), 2u);
}

TEST(ImageCacheTest, KeepsPicturesNobodyFetchedYetWithinTheGrace) {
  std::vector<uint8_t> px(32 * 32 * 4, 255);
  auto make = [&] { return *Image::FromRgba(32, 32, px); };
  ImageCache cache(4096, 3);  // room for one; three unfetched pictures are spared
  for (const char* key : {"a", "b", "c"}) cache.Insert(key, make());
  EXPECT_EQ(cache.size(), 3u);
  for (const char* key : {"a", "b", "c"}) EXPECT_TRUE(cache.Find(key, {32, 32})) << key;
  cache.Insert("d", make());  // the fetched ones go now
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_TRUE(cache.Find("d", {32, 32}));
}

// The element: placeholder, decode at the element's device size, fade-in, failures.
class ImageElementTest : public ::testing::Test {
 protected:
  void Open(float scale = 1) {
    host_ =
        std::make_unique<HeadlessHost>(clock_, HeadlessOptions{{100, 100}, scale, kOpaqueWhite});
    host_->ui().SetImageLoader(&loader_);
  }
  // Frames until the window is idle (bounded).
  int Settle() {
    int ran = 0;
    while (ran < 50 && host_->FrameIfDue()) ++ran;
    return ran;
  }
  const Image* Shown() const {
    const Tree& t = host_->LastTree();
    uint32_t i = t.FindKey("gui.image");
    return i == kNoNode ? nullptr : t.ImageOf(t.at(i));
  }

  base::ManualClock clock_;
  ImageLoader loader_{NoThreads()};
  std::unique_ptr<HeadlessHost> host_;  // after the loader: it detaches from it
};

TEST_F(ImageElementTest, PlaceholderThenPictureFadingIn) {
  Open();
  ImageSource src = SolidPng(400, 400, kOpaqueRed);
  std::vector<ImageStatus> seen;
  host_->SetView([&](Ui& ui) {
    ImageOptions o;
    o.placeholder = [&](ImageStatus s) {
      seen.push_back(s);
      ui.Box("ph").Size(10, 10).Background(kOpaqueBlue);
    };
    ui.Image("red", src, o, "pic").Absolute(0, 0).Size(40, 40);
  });
  Settle();
  EXPECT_TRUE(host_->Bounds("ph"));
  EXPECT_EQ(loader_.stats().waiting, 1u);  // asked once its size was known
  EXPECT_EQ(host_->PixelAt(5, 5), kOpaqueBlue);

  loader_.RunPending();
  ASSERT_TRUE(host_->FrameIfDue());  // the decode woke the window
  EXPECT_FALSE(host_->Bounds("ph"));
  ASSERT_TRUE(Shown());
  EXPECT_EQ(RasterSizeOf(*Shown()), (RasterSize{40, 40}));
  EXPECT_EQ(host_->PixelAt(20, 20), kOpaqueWhite);  // the fade starts from transparent
  clock_.Advance(60);
  ASSERT_TRUE(host_->FrameIfDue());
  Color mid = host_->PixelAt(20, 20);
  EXPECT_EQ(mid.r, 255);
  EXPECT_GT(mid.g, 0);
  EXPECT_LT(mid.g, 255);
  clock_.Advance(200);
  Settle();
  EXPECT_EQ(host_->PixelAt(20, 20), kOpaqueRed);
  EXPECT_FALSE(host_->scheduler().TimeToNextFrame());  // idle once settled
  for (ImageStatus s : seen) EXPECT_EQ(s, ImageStatus::kLoading);
}

TEST_F(ImageElementTest, PictureAtHandShowsAtOnceAtTheDeviceSize) {
  Open(2);
  ImageSource src = SolidPng(400, 300, kOpaqueRed);
  loader_.Get(Request("red", src, 80, 60), nullptr);  // what the element will ask at scale 2
  loader_.RunPending();
  host_->SetView([&](Ui& ui) { ui.Image("red", src, {}, "pic").Absolute(0, 0).Size(40, 30); });
  Settle();
  EXPECT_EQ(loader_.stats().decoded, 1u);
  ASSERT_TRUE(Shown());
  EXPECT_EQ(RasterSizeOf(*Shown()), (RasterSize{80, 60}));
  EXPECT_EQ(host_->PixelAt(40, 30), kOpaqueRed);  // device pixels, at full strength
}

TEST_F(ImageElementTest, RoundedCornersAndFailures) {
  Open();
  ImageSource src = SolidPng(40, 40, kOpaqueRed);
  ImageSource broken = Garbage();
  std::vector<ImageStatus> broken_seen;
  host_->SetView([&](Ui& ui) {
    ImageOptions o;
    o.fade_ms = 0;
    o.decode_size = Size{40, 40};
    ui.Image("red", src, o, "pic").Absolute(0, 0).Size(40, 40).Radius(20);
    o.placeholder = [&](ImageStatus s) { broken_seen.push_back(s); };
    ui.Image("broken", broken, o, "bad").Absolute(50, 0).Size(40, 40).Background(kOpaqueBlue);
  });
  Settle();
  loader_.RunPending();
  Settle();
  EXPECT_EQ(host_->PixelAt(20, 20), kOpaqueRed);
  EXPECT_EQ(host_->PixelAt(1, 1), kOpaqueWhite);   // outside the rounded corner
  EXPECT_EQ(host_->PixelAt(70, 20), kOpaqueBlue);  // the failed one keeps its own look
  ASSERT_FALSE(broken_seen.empty());
  EXPECT_EQ(broken_seen.back(), ImageStatus::kFailed);

  // A window without a loader fails every such picture.
  base::ManualClock clock;
  HeadlessHost bare(clock, HeadlessOptions{{50, 50}, 1, kOpaqueWhite});
  ImageStatus status = ImageStatus::kLoading;
  bare.SetView([&](Ui& ui) {
    ImageOptions o;
    o.placeholder = [&](ImageStatus s) { status = s; };
    ui.Image("red", src, o).Size(10, 10);
  });
  bare.Frame();
  EXPECT_EQ(status, ImageStatus::kFailed);
}

}  // namespace
}  // namespace zuvi::gui
