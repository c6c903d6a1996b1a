#include "app/desktop/internal/desktopui/workspaces/history/rows.h"

#include <gtest/gtest.h>

#include "app/desktop/internal/desktopui/live/images/link_preview.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/workspaces/history/image_names.h"

namespace zuvi::desktopui::history {
namespace {

Entry Make(ContentKind kind, std::string title, std::string text) {
  Entry e;
  e.id = "h1";
  e.kind = kind;
  e.title = std::move(title);
  e.text = std::move(text);
  e.generated_title = false;
  return e;
}

TEST(ListRowExcerpt, ByKind) {
  struct Case {
    const char* name;
    Entry e;
    std::string title, want;
  } cases[] = {
      {"code lines joined", Make(kKindCode, "int a;", "int a;\n  int b;\n\n int c;  "), "int a;",
       "int a; int b; int c;"},
      {"code equal to title", Make(kKindCode, "x", " x \n"), "x", ""},
      {"image", Make(kKindImage, "pic", "pic.png"), "pic", ""},
      {"files without the title", Make(kKindFile, "a.txt", "a.txt\n b.txt \n\nc.txt"), "a.txt",
       "b.txt, c.txt"},
      {"folder alone", Make(kKindFolder, "dir", "dir"), "dir", ""},
      {"text equal to title", Make(kKindText, "hello", " hello "), "hello", ""},
      {"text after title", Make(kKindText, "hello", "hello\n  world  and\tmore"), "hello",
       "world and more"},
      {"title only as prefix", Make(kKindText, "hello", "hello   "), "hello", ""},
      {"other text collapsed", Make(kKindText, "t", "a\n\nb   c"), "t", "a b c"},
  };
  for (const Case& c : cases) EXPECT_EQ(ListRowExcerpt(c.title, c.e), c.want) << c.name;
  Entry preview = Make(kKindText, "t", "");
  preview.preview = "from preview";
  EXPECT_EQ(ListRowExcerpt("t", preview), "from preview");
}

TEST(HistoryHighlightTerms, RangesThenQueryWords) {
  Entry e = Make(kKindText, "title", "");
  e.preview = "日本語 text Text";
  struct Case {
    const char* name;
    std::vector<HighlightRange> ranges;
    std::string query;
    std::vector<std::string> want;
  } cases[] = {
      {"code points, not bytes", {{0, 3}}, "", {"日本語"}},
      {"start below 1 counts as 0, end cut to length", {{-5, 1}, {9, 99}}, "", {"日", "Text"}},
      {"duplicates by case keep first form", {{4, 8}, {9, 13}}, "", {"text"}},
      {"empty range falls back to query", {{5, 5}}, "word", {"word"}},
      {"operator words are skipped", {}, "plain #tag @dev on:today /x", {"plain"}},
      {"quotes trimmed", {}, "\"quoted\" 'x' \"\"", {"quoted", "x"}},
      {"blank query", {}, "   ", {}},
  };
  for (const Case& c : cases) {
    e.highlights = c.ranges;
    EXPECT_EQ(HistoryHighlightTerms(e, c.query), c.want) << c.name;
  }
  Entry by_title = Make(kKindText, "Title here", "");
  by_title.highlights = {{0, 5}};
  EXPECT_EQ(HistoryHighlightTerms(by_title, ""), std::vector<std::string>{"Title"});
}

TEST(HistoryGroups, FirstWordOfDate) {
  ViewState v;
  std::vector<Entry> entries;
  for (const char* date : {"今天 10:00", "今天 09:00", "昨天 23:00", "2026-12-01 08:00",
                           "2026-11-30 08:00", "2026-11-30 07:00", "今天 01:00"}) {
    Entry e;
    e.date = date;
    entries.push_back(e);
  }
  auto groups = HistoryGroups(v, entries);
  std::vector<std::pair<std::string, int64_t>> got;
  for (const auto& g : groups) got.emplace_back(g.ID, g.Count);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, int64_t>>{
                     {"今天", 2}, {"昨天", 1}, {"2026-12-01", 1}, {"2026-11-30", 2}, {"今天", 1}}));
  EXPECT_EQ(groups[0].Trailing, "2 项");
  v.language = "en";
  groups = HistoryGroups(v, entries);
  EXPECT_EQ(groups[0].Title, "Today");
  EXPECT_EQ(groups[1].Title, "Yesterday");
  EXPECT_EQ(groups[2].Title, "2026-12-01");
  EXPECT_EQ(groups[0].Trailing, "2 items");
  EXPECT_EQ(TimeText("今天 10:00"), "10:00");
  EXPECT_EQ(TimeText("昨天 23:00"), "23:00");
  EXPECT_EQ(TimeText("2026-12-01 08:00"), "2026-12-01 08:00");
}

TEST(ImageNames, TableAndFixedList) {
  SetMimeTypesForTest(ParseMimeTypes(
      "# comment\nimage/x-custom  cst  CST2\ntext/plain txt # trailing\napplication/x-png png\n"));
  struct Case {
    const char* name;
    bool want;
  } cases[] = {
      {"photo.cst", true},
      {"photo.CST2", true},
      {" IMG.JPG ", true},
      {"a.png", true},
      {"notes.txt", false},
      {"noext", false},
      {"dir.png/file", false},
      {"c:\\x.d\\file", false},
      {"a.tar.webp", true},
      {".heic", true},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsImageFilename(c.name), c.want) << c.name;
}

TEST(ExpectImagePreview, FilePartsAndSize) {
  SetMimeTypesForTest({});
  ViewState v;
  struct Case {
    const char* name;
    Entry e;
    bool want;
  } cases[] = {
      {"image entry", Make(kKindImage, "", ""), true},
      {"file, picture name", Make(kKindFile, "", "DSC_0001.JPG"), true},
      {"file, two lines", Make(kKindFile, "", "a.png\nb.png"), false},
      {"file, title fallback", Make(kKindFile, " shot.webp ", " "), true},
      {"file, no picture name", Make(kKindFile, "", "doc.pdf"), false},
      {"text entry", Make(kKindText, "", "a.png"), false},
  };
  for (const Case& c : cases) EXPECT_EQ(ExpectImagePreview(v, c.e), c.want) << c.name;

  // With the service's record known, only one file part up to 32 MiB qualifies.
  v.live = std::make_unique<LiveState>();
  Entry file = Make(kKindFile, "", "photo.JPG");
  api::HistoryPart part{.available = true, .kind = "file", .size = 2 << 20};
  struct PartCase {
    const char* name;
    std::vector<api::HistoryPart> parts;
    bool want;
  } part_cases[] = {
      {"2 MiB", {part}, true},
      {"exactly 32 MiB", {{.kind = "file", .size = kImagePreviewMaxBytes}}, true},
      {"one byte more", {{.kind = "file", .size = kImagePreviewMaxBytes + 1}}, false},
      {"40 MiB", {{.kind = "file", .size = 40 << 20}}, false},
      {"two file parts", {part, part}, false},
      {"a file and another part", {part, {.kind = "text", .size = 3}}, false},
      {"no part", {}, false},
  };
  for (const PartCase& c : part_cases) {
    v.live->items["h1"] = api::HistoryItem{.id = "h1", .parts = c.parts};
    EXPECT_EQ(ExpectImagePreview(v, file), c.want) << c.name;
  }
  file.picture = std::make_shared<HistoryImage>();
  EXPECT_TRUE(ExpectImagePreview(v, file)) << "a decoded picture shows whatever the record says";
}

// A row's and a card's size are written with the language's decimal mark.
TEST(ListRowMeta, TheSizeTakesTheLanguagesDecimalMark) {
  ViewState v;
  Entry e = Make(kKindFile, "a.bin", "");
  e.size = "1.5 MiB";
  for (const char* language : {"de", "pt-BR", "ru"}) {
    v.language = language;
    EXPECT_EQ(ListRowMeta(v, e, "PC", false), "PC · 1,5 MiB") << language;
    EXPECT_EQ(GridCardMeta(v, e, "PC"), "PC · 1,5 MiB") << language;
  }
  v.language = "en";
  EXPECT_EQ(ListRowMeta(v, e, "PC", false), "PC · 1.5 MiB");
}

TEST(ListRowMeta, SourcesAndPrefixes) {
  ViewState v;
  Entry e = Make(kKindImage, "t", "");
  e.size = "1.0 MB";
  EXPECT_EQ(ListRowMeta(v, e, "本机", false), "本机 · 1.0 MB") << "the list keeps a picture's size";
  EXPECT_EQ(GridCardMeta(v, e, "本机"), "本机") << "the grid leaves it out";
  e.source_app_name = "Editor";
  EXPECT_EQ(ListRowMeta(v, e, "本机", false), "Editor · 本机 · 1.0 MB");
  EXPECT_EQ(ListRowMeta(v, e, "本机", true), "本机 · Editor · 1.0 MB");
  e.size.clear();
  EXPECT_EQ(ListRowMeta(v, e, "本机", false), "Editor · 本机");
  e.verification_code = "123456";
  EXPECT_EQ(ListRowMeta(v, e, "本机", false), "验证码 · Editor · 本机");
  TitleExcerpt te = ListRowTitleExcerpt(v, e);
  EXPECT_EQ(te.title, "123456");
  e.color_preview = std::make_shared<builtinpreview::RGBColor>();
  e.video_preview = std::make_shared<builtinpreview::VideoPreview>();
  e.archive_preview = std::make_shared<builtinpreview::ArchivePreview>();
  e.table_preview = std::make_shared<builtinpreview::TablePreview>();
  EXPECT_EQ(ListRowMeta(v, e, "本机", false),
            "表格 · 压缩包 · 视频 · 颜色 · 验证码 · Editor · 本机")
      << "each later preview's word goes in front";
}

TEST(BuildListRow, FieldsFromTheEntry) {
  ViewState v;
  v.live = std::make_unique<LiveState>();
  v.live->history_rows.tags = {{.id = "t1", .name = "Work"}};
  Entry e = Make(kKindText, "hello", "hello world");
  e.date = "今天 10:05";
  e.source = "local";
  e.tags = {"t1", "unknown", "favorite"};
  e.pinned = true;
  desktopkit::ItemListItem row = BuildListRow(v, e, nullptr);
  EXPECT_EQ(row.Title, "hello");
  EXPECT_EQ(row.Excerpt, "world");
  EXPECT_EQ(row.Time, "10:05");
  EXPECT_EQ(row.Subtitle, "本机 · 10:05");
  EXPECT_TRUE(row.Pinned);
  EXPECT_TRUE(row.CardRow);
  ASSERT_EQ(row.Tags.size(), 2u);
  EXPECT_EQ(row.Tags[0].Label, "Work");
  EXPECT_EQ(row.Tags[1].Label, "unknown");
  EXPECT_EQ(row.Tags[1].Color, "gray");
  EXPECT_FALSE(row.ImageLoading);

  Entry pic = Make(kKindImage, "p", "");
  EXPECT_TRUE(BuildListRow(v, pic, nullptr).ImageLoading) << "a picture not yet decoded";
  desktopkit::GridItem card = BuildGridCard(v, pic, nullptr);
  EXPECT_TRUE(card.ImageLoading);
  EXPECT_EQ(card.KindLabel, "图片");
}

// A copy of two files and a folder: the row names them with the note on what sending reads, in
// the language; the card badges the files as files and the folder as a folder.
TEST(BuildRowAndCard, AFolderCopiedWithFiles) {
  ViewState v;
  v.language = "de";
  Entry e = Make(kKindFolder, "a.txt, b.txt, project", "a.txt\nb.txt\nproject");
  auto f = std::make_shared<FolderInfo>();
  f->reference = true;
  f->names = {"a.txt", "b.txt", "project"};
  f->name_is_file = {true, true, false};
  e.folder = f;
  EXPECT_EQ(BuildListRow(v, e, nullptr).Excerpt,
            "a.txt, b.txt, project, Verweis auf den Quellordner. Beim Senden wird der aktuelle "
            "Inhalt des Ordners gelesen.");
  desktopkit::GridItem card = BuildGridCard(v, e, nullptr);
  EXPECT_EQ(card.Text, "a.txt\nb.txt\nproject") << "the card's lines are the names alone";
  EXPECT_EQ(card.FileLines, (std::vector<bool>{true, true, false}));
  f->reference = false;
  f->name_is_file = {};
  v.language = "en";
  EXPECT_EQ(BuildListRow(v, e, nullptr).Excerpt,
            "a.txt, b.txt, project, Folder snapshot. Sending it uses the saved contents.");
}

// What the row and the card of an entry with a typed preview show in place of the plain text.
TEST(BuildRowAndCard, TypedPreviews) {
  ViewState v;
  auto link_thumb = std::make_shared<HistoryImage>();
  link_thumb->width = 1;
  link_thumb->height = 1;
  link_thumb->rgba = {9, 8, 7, 255};
  std::vector<uint8_t> px = {1, 2, 3, 255};
  auto favicon_made = gui::Image::FromRgba(1, 1, px);
  ASSERT_TRUE(favicon_made);
  std::shared_ptr<const gui::Image> favicon = *favicon_made;
  auto link = std::make_shared<images::LinkPreviewInfo>();
  link->siteName = "Example";
  link->title = "Example Domain";
  link->description = "An illustrative page.";
  link->favicon = favicon;
  link->thumbnail = link_thumb;
  auto video = std::make_shared<builtinpreview::VideoPreview>(builtinpreview::VideoPreview{
      .Filename = "clip.mp4",
      .Container = "MP4",
      .DurationMS = 65'000,
      .Width = 1080,
      .Height = 1920,
      .FPS = 30,
      .VideoCodec = "H.264",
      .HasAudio = false,
  });

  struct Want {
    std::string row_title, row_excerpt, row_kind, row_meta;
    bool row_mono = false;
    std::string card_title, card_kind, card_text, card_meta;
    std::optional<gui::Color> swatch;
    std::string video_badge;
  };
  struct Case {
    const char* name;
    Entry e;
    Want want;
  };
  Entry color = Make(kKindText, "#3b93ff", "#3b93ff");
  color.color_preview = std::make_shared<builtinpreview::RGBColor>(
      builtinpreview::RGBColor{.rgb = {0x3B, 0x93, 0xFF}});
  Entry json = Make(kKindCode, "{\"a\":1}", "{\"a\": 1, \"b\": 2, \"c\": 3}");
  json.json_preview = std::make_shared<builtinpreview::JSONSummary>(
      builtinpreview::JSONSummary{.Kind = "object", .Count = 3});
  Entry qr = Make(kKindImage, "code.png", "");
  qr.qr_preview = "https://example.com/pay";
  Entry web = Make(kKindText, "https://example.com", "https://example.com");
  web.link_preview = link;
  Entry clip = Make(kKindFile, "clip.mp4", "clip.mp4");
  clip.video_preview = video;
  Entry plain = Make(kKindText, "hello", "hello world");
  Case cases[] = {
      {"colour",
       color,
       {"#3B93FF", "", "颜色", "颜色 · 已移除设备", true, "#3B93FF", "颜色", "#3B93FF",
        "已移除设备", gui::Color{0x3B, 0x93, 0xFF, 255}, ""}},
      {"JSON",
       json,
       {"JSON 对象 · 3 个字段", "", "JSON", "已移除设备", false, "JSON 对象 · 3 个字段", "JSON", "",
        "已移除设备", std::nullopt, ""}},
      {"QR",
       qr,
       {"二维码链接 · example.com", "", "图片", "已移除设备", false, "二维码链接 · example.com",
        "图片", "", "二维码链接 · example.com · 已移除设备", std::nullopt, ""}},
      {"link",
       web,
       {"Example Domain", "An illustrative page.", "链接", "已移除设备", false,
        "https://example.com", "链接", "https://example.com", "已移除设备", std::nullopt, ""}},
      {"video",
       clip,
       {"clip.mp4", "MP4 · 01:05 · 1080p · 30fps · H.264 · 无音轨", "视频", "视频 · 已移除设备",
        false, "clip.mp4", "视频", "clip.mp4", "已移除设备", std::nullopt, "MP4"}},
      {"plain text",
       plain,
       {"hello", "world", "文本", "已移除设备", false, "hello", "文本", "hello world", "已移除设备",
        std::nullopt, ""}},
  };
  for (const Case& c : cases) {
    desktopkit::ItemListItem row = BuildListRow(v, c.e, nullptr);
    EXPECT_EQ(row.Title, c.want.row_title) << c.name;
    EXPECT_EQ(row.Excerpt, c.want.row_excerpt) << c.name;
    EXPECT_EQ(row.KindLabel, c.want.row_kind) << c.name;
    EXPECT_EQ(row.Meta, c.want.row_meta) << c.name;
    EXPECT_EQ(row.Monospace, c.want.row_mono) << c.name;
    EXPECT_EQ(row.ColorSwatch, c.want.swatch) << c.name;
    EXPECT_EQ(row.VideoBadge, c.want.video_badge) << c.name;

    desktopkit::GridItem card = BuildGridCard(v, c.e, nullptr);
    EXPECT_EQ(card.Title, c.want.card_title) << c.name;
    EXPECT_EQ(card.KindLabel, c.want.card_kind) << c.name;
    EXPECT_EQ(card.Text, c.want.card_text) << c.name;
    EXPECT_EQ(card.Meta, c.want.card_meta) << c.name;
    EXPECT_EQ(card.ColorSwatch, c.want.swatch) << c.name;
    EXPECT_EQ(card.VideoPreview.has_value(), c.e.video_preview != nullptr) << c.name;
    EXPECT_EQ(desktopkit::LinkLike(card), c.e.link_preview != nullptr) << c.name;
  }

  desktopkit::GridItem link_card = BuildGridCard(v, web, nullptr);
  EXPECT_EQ(link_card.LinkSite, "Example");
  EXPECT_EQ(link_card.LinkTitle, "Example Domain");
  EXPECT_EQ(link_card.LinkDescription, "An illustrative page.");
  EXPECT_EQ(link_card.LinkFavicon, favicon);
  ASSERT_TRUE(link_card.LinkImage) << "the thumbnail is drawn as the card's picture";
  EXPECT_EQ(link_card.LinkImage->width(), 1);

  desktopkit::GridItem video_card = BuildGridCard(v, clip, nullptr);
  ASSERT_TRUE(video_card.VideoPreview);
  const desktopkit::GridVideoPreview& vp = *video_card.VideoPreview;
  EXPECT_EQ(vp.Container, "MP4");
  EXPECT_EQ(vp.Duration, "01:05");
  EXPECT_EQ(vp.Resolution, "1080p");
  EXPECT_EQ(vp.SpecLine, "1080p · 30fps · H.264 · 无音轨");
  EXPECT_EQ(vp.RatioLabel, "9:16");
  EXPECT_TRUE(vp.Portrait);
  EXPECT_TRUE(vp.Muted) << "the preview says the video has no audio";
  builtinpreview::VideoPreview unknown_audio = *video;
  unknown_audio.HasAudio.reset();
  clip.video_preview = std::make_shared<builtinpreview::VideoPreview>(unknown_audio);
  EXPECT_FALSE(BuildGridCard(v, clip, nullptr).VideoPreview->Muted) << "unknown audio";

  // A link preview without a description keeps the entry's own text as the excerpt.
  auto bare = std::make_shared<images::LinkPreviewInfo>(*link);
  bare->description.clear();
  Entry bare_web = Make(kKindText, "site", " https://example.com/a ");
  bare_web.link_preview = bare;
  EXPECT_EQ(BuildListRow(v, bare_web, nullptr).Excerpt, "https://example.com/a");
}

TEST(PictureImages, MadeOnceAndOnlyFromWholePictures) {
  PictureImages images;
  Entry e = Make(kKindImage, "p", "");
  auto pic = std::make_shared<HistoryImage>();
  pic->width = 2;
  pic->height = 1;
  pic->rgba = {1, 2, 3, 255, 4, 5, 6, 255};
  e.picture = pic;
  desktopkit::ImageSource first = images.Of(e);
  ASSERT_TRUE(first);
  EXPECT_EQ(images.Of(e), first) << "the same picture gives the same image";

  Entry broken = Make(kKindImage, "q", "");
  auto short_pic = std::make_shared<HistoryImage>();
  short_pic->width = 4;
  short_pic->height = 4;
  short_pic->rgba.resize(7);
  broken.picture = short_pic;
  EXPECT_FALSE(images.Of(broken)) << "a picture whose pixels do not fit its size makes no image";

  images.Keep({});
  EXPECT_NE(images.Of(e), first) << "forgotten pictures are made anew";
}

}  // namespace
}  // namespace zuvi::desktopui::history
