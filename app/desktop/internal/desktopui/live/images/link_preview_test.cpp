#include "app/desktop/internal/desktopui/live/images/link_preview.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "app/desktop/internal/desktopui/live/images/images_test_util.h"
#include "base/clock.h"
#include "gui/headless_host.h"
#include "internal/localapi/test_server.h"

namespace zuvi::desktopui::images {
namespace {

using api::testing::JsonReply;
using api::testing::RecordedRequest;
using api::testing::ScriptedReply;
using api::testing::ScriptedServer;
using imagepreview::testing::EncodePNG;
using imagepreview::testing::kBlue;
using imagepreview::testing::kRed;
using imagepreview::testing::Solid;

constexpr std::string_view kAssets =
    "/v1/history/h%2F1/annotations/builtin.link/link_preview.v1/assets/";

base::json::Value Annotation(std::string_view type, std::string_view payload_json,
                             std::string_view plugin = "builtin.link") {
  std::string doc = R"({"plugin_id":")" + std::string(plugin) + R"(","type":")" +
                    std::string(type) + R"(","payload":)" + std::string(payload_json) + "}";
  return *base::json::Parse(doc);
}

ScriptedReply Asset(std::string_view mime, const std::string& body) {
  return JsonReply(200, body, "Content-Type: " + std::string(mime) + "\r\n");
}

// A stand-in service serving assets by key; unknown keys answer 404.
class LinkPreviewTest : public ::testing::Test {
 protected:
  LinkPreviewTest()
      : server_([this](const RecordedRequest& r) {
          std::string key = r.target.substr(std::min(r.target.size(), kAssets.size()));
          auto it = assets_.find(key);
          if (!r.target.starts_with(kAssets) || it == assets_.end()) {
            return JsonReply(404, R"({"error":"not found","reason":"not_found"})",
                             "Content-Type: application/json\r\n");
          }
          return it->second;
        }),
        client_(server_.socket_path()) {}

  LinkPreviewPtr Load(std::vector<base::json::Value> annotations, int edge = 64) {
    return LoadLinkPreview(base::Context::Background(), client_, "h/1", edge, annotations);
  }

  std::map<std::string, ScriptedReply> assets_;
  ScriptedServer server_;
  api::Client client_;
};

TEST_F(LinkPreviewTest, FirstQualifyingAnnotationWins) {
  struct Case {
    std::string name;
    std::vector<base::json::Value> annotations;
    std::string want_title;  // empty: no preview
  } cases[] = {
      {"none", {}, ""},
      {"other type", {Annotation("summary.v1", R"({"title":"x"})")}, ""},
      {"title only", {Annotation("link_preview.v1", R"({"title":"T","description":""})")}, "T"},
      {"description only", {Annotation("link_preview.v1", R"({"description":"D"})")}, ""},
      {"blank title and description skipped, later one qualifies",
       {Annotation("link_preview.v1", R"({"title":"  ","description":"\t"})"),
        Annotation("link_preview.v1", R"({"title":"Second"})")},
       "Second"},
      {"undecodable payload skipped",
       {Annotation("link_preview.v1", R"({"title":5})"), Annotation("link_preview.v1", "[1]"),
        Annotation("link_preview.v1", R"({"title":"Third"})")},
       "Third"},
  };
  for (Case& c : cases) {
    LinkPreviewPtr info = Load(std::move(c.annotations));
    if (c.want_title.empty() && c.name != "description only") {
      EXPECT_EQ(info, nullptr) << c.name;
      continue;
    }
    ASSERT_NE(info, nullptr) << c.name;
    EXPECT_EQ(info->title, c.want_title) << c.name;
  }
}

TEST_F(LinkPreviewTest, FieldsAreTakenUntrimmedAndAssetsFetchedFromTheService) {
  assets_["fav"] = Asset("image/png", EncodePNG(Solid(16, 16, kBlue)));
  assets_["img%2F1"] = Asset("image/png", EncodePNG(Solid(400, 200, kRed)));
  LinkPreviewPtr info = Load({Annotation(
      "link_preview.v1",
      R"({"canonical_url":"https://example.com/a","site_name":" Ex ","title":" T ","description":"D","favicon_asset":"fav","image_asset":"img/1"})")});
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->siteName, " Ex ");
  EXPECT_EQ(info->title, " T ");
  EXPECT_EQ(info->canonical, "https://example.com/a");
  ASSERT_NE(info->favicon, nullptr);
  EXPECT_EQ(info->favicon->width(), 16);
  ASSERT_NE(info->thumbnail, nullptr);
  EXPECT_EQ(info->thumbnail->width, 64);
  EXPECT_EQ(info->thumbnail->height, 32);
  EXPECT_EQ(info->thumbnail->edge, 64);
  std::vector<std::string> targets;
  for (const auto& r : server_.requests()) targets.push_back(r.target);
  EXPECT_EQ(targets, (std::vector<std::string>{std::string(kAssets) + "fav",
                                               std::string(kAssets) + "img%2F1"}));
}

TEST_F(LinkPreviewTest, FaviconLimitAndFailuresLeaveAssetsOut) {
  const std::string png = EncodePNG(Solid(8, 8, kBlue));
  assets_["exact"] = Asset("image/png", testing::PadPNG(png, 65536));
  assets_["over"] = Asset("image/png", testing::PadPNG(png, 65537));
  assets_["empty"] = Asset("image/png", "");
  assets_["junk"] = Asset("image/png", "not a picture");
  assets_["svg"] = Asset(
      "image/svg+xml",
      R"(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24"><rect width="24" height="24"/></svg>)");
  assets_["bad-image"] = Asset("image/png", "junk");
  struct Case {
    std::string favicon;
    bool has_favicon;
  } cases[] = {{"exact", true}, {"over", false}, {"empty", false},
               {"junk", false}, {"svg", true},   {"missing", false}};
  for (const Case& c : cases) {
    LinkPreviewPtr info =
        Load({Annotation("link_preview.v1", R"({"title":"T","favicon_asset":")" + c.favicon +
                                                R"(","image_asset":"missing"})")});
    ASSERT_NE(info, nullptr) << c.favicon;
    EXPECT_EQ(info->favicon != nullptr, c.has_favicon) << c.favicon;
    EXPECT_EQ(info->thumbnail, nullptr) << c.favicon;
  }
  LinkPreviewPtr undecodable =
      Load({Annotation("link_preview.v1", R"({"title":"T","image_asset":"bad-image"})")});
  ASSERT_NE(undecodable, nullptr);
  EXPECT_EQ(undecodable->thumbnail, nullptr);
}

TEST(LinkCardTextsTest, AddressHostAndDescription) {
  struct Case {
    std::string text, site, canonical, description;
    std::string address, host, shown;
  } cases[] = {
      {"  https://www.example.com/a \n", "", "", "d", "https://www.example.com/a", "example.com",
       "d"},
      {"https://news.example.org", "", "", "", "https://news.example.org", "news.example.org", ""},
      {"https://www.", "", "", "", "https://www.", "", ""},
      {"http://www/", "", "", "", "http://www/", "www", ""},
      {"not a url", "", "", "", "not a url", "", ""},
      {"", "", "https://canon.example/x", "", "https://canon.example/x", "canon.example", ""},
      {"https://www.example.com", "Site", "", "", "https://www.example.com", "Site", ""},
      {"", "", "", "", "", "", ""},
  };
  for (const Case& c : cases) {
    LinkPreviewInfo info;
    info.siteName = c.site;
    info.canonical = c.canonical;
    info.description = c.description;
    const LinkCardTexts t = LinkCardTextsOf(c.text, info);
    EXPECT_EQ(t.address, c.address) << c.text;
    EXPECT_EQ(t.host, c.host) << c.text;
    EXPECT_EQ(t.description, c.shown) << c.text;
  }
  LinkPreviewInfo long_text;
  std::string words;
  for (int i = 0; i < 300; ++i) words += i % 2 ? "字" : "a";
  long_text.description = words;
  const LinkCardTexts cut = LinkCardTextsOf("", long_text);
  std::string first180;
  for (int i = 0; i < 180; ++i) first180 += i % 2 ? "字" : "a";
  EXPECT_EQ(cut.description, first180 + "…");
  long_text.description = first180;
  EXPECT_EQ(LinkCardTextsOf("", long_text).description, first180);
}

class LinkCardTest : public ::testing::Test {
 protected:
  void Draw(bool dark) {
    kit_ = desktopkit::For(dark);
    host_.SetView([&](gui::Ui& ui) {
      ui.Root().Padding(20).Children([&] {
        LinkPreviewCardProps p;
        p.text = text_;
        p.info = &info_;
        p.terms = terms_;
        p.card_background = kit_.SubtleCardSurface();
        p.strip_background = kit_.DrawerInnerSurface();
        p.border = kit_.DividerColor();
        RenderLinkPreviewCard(ui, kit_, p).Width(420);
      });
    });
    host_.Frame();
    host_.Frame();
  }
  bool Has(std::string_view key) const { return host_.LastTree().FindKey(key) != gui::kNoNode; }

  base::ManualClock clock_;
  gui::HeadlessHost host_{clock_, gui::HeadlessOptions{{460, 420}, 1}};
  desktopkit::Kit kit_;
  LinkPreviewInfo info_;
  std::string text_ = "https://www.example.com/article";
  std::vector<std::string> terms_ = {"example"};
};

TEST_F(LinkCardTest, CompactCardWithoutThumbnail) {
  info_.title = "A title";
  info_.description = "A description";
  for (bool dark : {false, true}) {
    Draw(dark);
    EXPECT_TRUE(Has("link-preview"));
    EXPECT_TRUE(Has("host"));
    EXPECT_TRUE(Has("ico"));  // no favicon: the link icon in its tinted box
    EXPECT_TRUE(Has("url-strip"));
    EXPECT_FALSE(Has("og-hero"));
    const auto card = host_.Bounds("link-preview");
    ASSERT_TRUE(card);
    EXPECT_LT(card->h, 240);
    if (const char* dir = std::getenv("ZUVI_SCREENSHOT_DIR")) {
      (void)host_.SavePng(std::string(dir) +
                          (dark ? "/link-compact-dark.png" : "/link-compact-light.png"));
    }
  }
}

TEST_F(LinkCardTest, HeroCardOverTheThumbnail) {
  info_.title = "A title over the picture";
  info_.description = "A description";
  auto thumb = std::make_shared<HistoryImage>();
  imagepreview::Image pic = Solid(128, 64, kRed);
  thumb->width = pic.width;
  thumb->height = pic.height;
  thumb->edge = 128;
  thumb->rgba = pic.rgba;
  info_.thumbnail = thumb;
  for (bool dark : {false, true}) {
    Draw(dark);
    EXPECT_TRUE(Has("og-hero"));
    EXPECT_TRUE(Has("og-scrim"));
    EXPECT_TRUE(Has("og-site-pill"));
    EXPECT_TRUE(Has("fav-ico"));
    EXPECT_TRUE(Has("url-strip"));
    const auto card = host_.Bounds("link-preview");
    ASSERT_TRUE(card);
    EXPECT_GE(card->h, 240);
    // The picture shows through the scrim's lightest band near the top.
    const gui::Color c = host_.PixelAt(int(card->x + card->w / 2), int(card->y + card->h * 0.28f));
    EXPECT_GT(c.r, 150);
    EXPECT_LT(c.g, 60);
    if (const char* dir = std::getenv("ZUVI_SCREENSHOT_DIR")) {
      (void)host_.SavePng(std::string(dir) +
                          (dark ? "/link-hero-dark.png" : "/link-hero-light.png"));
    }
  }
}

TEST_F(LinkCardTest, NoHostRowWithoutHostOrFaviconAndNoStripWithoutAddress) {
  info_.title = "T";
  text_ = "not a url";
  Draw(false);
  EXPECT_FALSE(Has("host"));
  EXPECT_TRUE(Has("url-strip"));
  text_ = "";
  Draw(false);
  EXPECT_FALSE(Has("url-strip"));
}

}  // namespace
}  // namespace zuvi::desktopui::images
