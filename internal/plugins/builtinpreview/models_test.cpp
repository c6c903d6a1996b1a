#include "internal/plugins/builtinpreview/models.h"

#include <string>

#include <gtest/gtest.h>

namespace zuvi::builtinpreview {
namespace {

TEST(ArchivePreviewTest, RoundTripAndParse) {
  ArchivePreview a;
  a.Filename = "src.zip";
  a.Format = "ZIP";
  a.TotalFiles = 2;
  a.Entries = {{"docs", true, 0, 1}, {"docs/a.txt", false, 12, 0}};
  a.Truncated = true;
  auto json = base::json::Marshal(a);
  ASSERT_TRUE(json);
  EXPECT_EQ(*json,
            R"({"filename":"src.zip","format":"ZIP","total_files":2,"entries":[{"name":"docs",)"
            R"("is_dir":true,"child_count":1},{"name":"docs/a.txt","size":12}],"truncated":true})");
  auto back = ParseArchivePreview(*json);
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->Equal(a));
  EXPECT_TRUE(ParseArchivePreview(R"({"FORMAT":"TAR","extra":1})"));
  EXPECT_FALSE(ParseArchivePreview(R"({"format":"  "})"));
  EXPECT_FALSE(ParseArchivePreview(""));
  EXPECT_FALSE(ParseArchivePreview("{"));
}

TEST(ArchivePreviewTest, SearchTermsListSixteenNames) {
  ArchivePreview a;
  a.Filename = "hidden-name.zip";
  a.Format = "ZIP";
  for (int i = 0; i < 20; ++i) a.Entries.push_back({"n" + std::to_string(i)});
  std::string terms = a.SearchTerms();
  EXPECT_EQ(terms.find("hidden-name"), std::string::npos);
  EXPECT_TRUE(terms.starts_with("ZIP zip archive 压缩包 n0 n1"));
  EXPECT_TRUE(terms.ends_with(" n15"));
}

TEST(TablePreviewTest, RoundTripAndSearchTerms) {
  TablePreview t;
  t.Format = "CSV";
  t.Delimiter = ",";
  t.Headers = {"name", "age"};
  t.Rows = {{"ann", "3"}};
  t.TotalRows = 1;
  t.TotalCols = 2;
  auto json = base::json::Marshal(t);
  ASSERT_TRUE(json);
  auto back = ParseTablePreview(*json);
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->Equal(t));
  EXPECT_EQ(t.SearchTerms(), "CSV csv table spreadsheet 表格 name age");
  EXPECT_FALSE(ParseTablePreview(R"({"format":""})"));
}

TEST(VideoPreviewTest, Labels) {
  struct Case {
    int64_t w, h;
    std::string tier, aspect;
    bool portrait;
  };
  const Case cases[] = {
      {1920, 1080, "1080p", "16:9", false}, {1080, 1920, "1080p", "9:16", true},
      {3840, 1600, "4K", "21:9", false},    {640, 360, "360p", "16:9", false},
      {2560, 1080, "2K", "21:9", false},    {1000, 1000, "720p", "1:1", false},
      {640, 480, "480p", "4:3", false},     {480, 640, "480p", "3:4", true},
      {0, 1080, "", "MP4", false},
  };
  for (const Case& c : cases) {
    VideoPreview v;
    v.Container = "MP4";
    v.Width = c.w;
    v.Height = c.h;
    EXPECT_EQ(v.ResolutionTier(), c.tier) << c.w << "x" << c.h;
    EXPECT_EQ(v.AspectLabel(), c.aspect) << c.w << "x" << c.h;
    EXPECT_EQ(v.Portrait(), c.portrait) << c.w << "x" << c.h;
  }
}

TEST(VideoPreviewTest, DurationsAndBitrates) {
  struct D {
    int64_t ms;
    std::string want;
  };
  for (const D& d : {D{0, ""}, D{400, "00:01"}, D{59500, "01:00"}, D{3600000, "1:00:00"},
                     D{3725000, "1:02:05"}, D{61000, "01:01"}}) {
    VideoPreview v;
    v.DurationMS = d.ms;
    EXPECT_EQ(v.FormatDuration(), d.want) << d.ms;
  }
  struct B {
    int64_t bps;
    std::string want;
  };
  for (const B& b : {B{0, ""}, B{999, "999 bps"}, B{1000, "1 Kbps"}, B{999999, "1000 Kbps"},
                     B{1500000, "1.5 Mbps"}}) {
    VideoPreview v;
    v.BitrateBPS = b.bps;
    EXPECT_EQ(v.FormatBitrate(), b.want) << b.bps;
  }
}

TEST(VideoPreviewTest, ValidAndRoundTrip) {
  VideoPreview v;
  v.Container = "MKV";
  v.Filename = "clip.mkv";
  v.HasAudio = false;
  v.FPS = 30;
  EXPECT_TRUE(v.Valid());
  auto json = base::json::Marshal(v);
  ASSERT_TRUE(json);
  EXPECT_EQ(*json, R"({"filename":"clip.mkv","container":"MKV","fps":30,"has_audio":false})");
  auto back = base::json::Unmarshal<VideoPreview>(*json);
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->Equal(v));
  VideoPreview unknown = v;
  unknown.HasAudio.reset();
  EXPECT_FALSE(unknown.Equal(v));

  auto broken = [&](auto change) {
    VideoPreview b = v;
    change(b);
    return b.Valid();
  };
  EXPECT_FALSE(broken([](VideoPreview& b) { b.Container = std::string(17, 'A'); }));
  EXPECT_FALSE(broken([](VideoPreview& b) { b.Container = ""; }));
  EXPECT_FALSE(broken([](VideoPreview& b) { b.Filename = "a\nb.mkv"; }));
  EXPECT_FALSE(broken([](VideoPreview& b) { b.FPS = -1; }));
  EXPECT_FALSE(broken([](VideoPreview& b) { b.VideoCodec = std::string(33, 'h'); }));
  EXPECT_FALSE(broken([](VideoPreview& b) { b.Filename = std::string(257, 'f'); }));
}

TEST(VideoPreviewTest, ContainerFromName) {
  struct Case {
    std::string name, want;
  };
  for (const Case& c : {Case{"a.MP4", "MP4"}, Case{" b.webm ", "WebM"}, Case{"c.mov", "MOV"},
                        Case{"d.m4v", "M4V"}, Case{"e.mkv", "MKV"}, Case{"f.AVI", "AVI"},
                        Case{"g.mp3", ""}, Case{"dir.mp4/file", ""}, Case{"noext", ""}}) {
    EXPECT_EQ(VideoContainerFromName(c.name), c.want) << c.name;
    EXPECT_EQ(IsVideoFilename(c.name), !c.want.empty()) << c.name;
  }
}

}  // namespace
}  // namespace zuvi::builtinpreview
