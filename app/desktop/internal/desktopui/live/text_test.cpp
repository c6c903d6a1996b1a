#include <gtest/gtest.h>
#include <time.h>
#include <string>
#include <utility>
#include <vector>

#include "app/desktop/internal/desktopui/i18n.h"
#include "app/desktop/internal/desktopui/live/entries.h"
#include "app/desktop/internal/desktopui/live/html_text.h"
#include "app/desktop/internal/desktopui/live/images/link_preview.h"
#include "app/desktop/internal/desktopui/live/live_details.h"
#include "app/desktop/internal/desktopui/live/live_selection.h"
#include "app/desktop/internal/desktopui/live/tags.h"
#include "app/desktop/internal/desktopui/shared.h"
#include "app/desktop/internal/desktopui/view_state.h"

namespace zuvi::desktopui {
namespace {

int64_t WallClock(int y, int mo, int d, int h, int mi, int s = 0) {
  struct tm t {};
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_sec = s;
  t.tm_isdst = -1;
  return static_cast<int64_t>(mktime(&t)) * 1000;
}

TEST(TextTest, FormatRelativeAt) {
  setenv("TZ", "Asia/Shanghai", 1);
  tzset();
  int64_t noon = WallClock(2024, 5, 10, 12, 0);
  int64_t just_after_midnight = WallClock(2024, 5, 10, 0, 0, 30);
  struct Case {
    const char* name;
    int64_t t, now;
    std::string want;
  };
  const Case cases[] = {
      {"59 s", noon - 59'000, noon, "刚刚"},
      {"60 s", noon - 60'000, noon, "1 分钟前"},
      {"59 min 59 s", noon - 3'599'000, noon, "59 分钟前"},
      {"60 min today", noon - 3'600'000, noon, "今天 11:00"},
      {"60 min yesterday", WallClock(2024, 5, 9, 23, 30), WallClock(2024, 5, 10, 0, 30),
       "昨天 23:30"},
      {"30 s ahead", noon + 30'000, noon, "刚刚"},
      {"5 min ahead", noon + 300'000, noon, "2024-05-10 12:05"},
      {"23:59 just after midnight", WallClock(2024, 5, 9, 23, 59), just_after_midnight, "1 分钟前"},
      {"23:00 just after midnight", WallClock(2024, 5, 9, 23, 0), just_after_midnight,
       "昨天 23:00"},
      {"two days back", WallClock(2024, 5, 8, 9, 5), noon, "2024-05-08 09:05"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatRelativeAt(c.t, c.now), c.want) << c.name;
  EXPECT_EQ(FormatSeenAt(0, noon), "");
  EXPECT_EQ(FormatSeenAt(-5, noon), "");
  EXPECT_EQ(FormatDateAt(WallClock(2024, 5, 9, 23, 59), just_after_midnight), "昨天 23:59");
  EXPECT_EQ(FormatDateAt(WallClock(2024, 5, 10, 0, 0), just_after_midnight), "今天 00:00");
}

TEST(TextTest, DisplayTextsTranslateWhereDrawn) {
  ViewState v;
  v.language = "en";
  EXPECT_EQ(CurrentLanguage(v), "en");
  EXPECT_EQ(DisplayRelativeTime(v, "12 分钟前"), "12 min ago");
  EXPECT_EQ(DisplayRelativeTime(v, " 昨天 08:15 "), "Yesterday 08:15");
  EXPECT_EQ(DisplayRelativeTime(v, "刚刚"), "Just now");
  EXPECT_EQ(DisplayDate(v, "今天 10:00"), "Today 10:00");
  EXPECT_EQ(HistoryOriginLabel(v, "local", "x"), "This device");
  EXPECT_EQ(HistoryOriginLabel(v, "dev-1", "Phone"), "Phone");
  Entry e;
  e.title = "图片";
  EXPECT_EQ(EntryTitle(v, e), "Image");  // one item, not the filter's "Images"
  e.generated_title = false;
  EXPECT_EQ(EntryTitle(v, e), "图片");
  // Counts in the form the number takes; a state apart from the action written alike.
  EXPECT_EQ(TrCount(v, "%d 条", 1), "1 entry");
  EXPECT_EQ(TrCount(v, "%d 条", 2), "2 entries");
  EXPECT_EQ(TrCount(v, "%d 项", 1), "1 item");
  EXPECT_EQ(TrCount(v, "%d 台设备正在等待批准", 1), "1 device is waiting for approval");
  EXPECT_EQ(TrIn(v, "state", "关闭"), "Off");
  EXPECT_EQ(Tr(v, "关闭"), "Close");
  v.language.clear();
  v.preferred_languages = {"fr-FR", "pt_BR"};
  EXPECT_EQ(CurrentLanguage(v), "pt-BR");
  v.preferred_languages = {"fr-FR"};
  EXPECT_EQ(CurrentLanguage(v), "en");
  v.preferred_languages.clear();
  EXPECT_EQ(CurrentLanguage(v), "zh-CN");
}

TEST(TextTest, TagListColoursSidebarAndLabels) {
  ViewState v;
  v.language = "en";
  v.live = std::make_unique<LiveState>();
  EXPECT_EQ(TagColorKey("work"),
            "00e13ed7af55b27622f1d6eab5bec0147e68efe28dc2b12461117afa1a5ed40e");
  // The configuration recolours a built-in tag and hides a user tag from the sidebar.
  auto& desktop = v.live->config.config.desktop;
  desktop.tag_colors[TagColorKey("builtin:code")] = "orange";
  desktop.tag_sidebar[TagColorKey("work")] = false;
  desktop.tag_sidebar[TagColorKey("builtin:folder")] = true;
  ProjectTags(v, {"work", "builtin:text", "favorite", "work", "home"});
  const auto& tags = v.live->history_rows.tags;
  ASSERT_EQ(tags.size(), 18u);  // 16 built-in, then work and home once each
  EXPECT_EQ(tags[0].id, "builtin:text");
  EXPECT_TRUE(tags[0].builtin);
  EXPECT_EQ(tags[3].id, "builtin:folder");
  EXPECT_TRUE(tags[3].sidebar);
  EXPECT_EQ(tags[4].color, "orange");
  EXPECT_EQ(tags[16].id, "work");
  EXPECT_FALSE(tags[16].sidebar);
  EXPECT_EQ(tags[16].color, "gray");
  EXPECT_EQ(tags[17].id, "home");
  EXPECT_TRUE(tags[17].sidebar);

  EXPECT_EQ(TagLabel(v, "builtin:image"), "Images");
  EXPECT_EQ(TagLabel(v, "builtin:files"), "Files");  // a kind of content, not one item's "File"
  EXPECT_EQ(TagLabel(v, "builtin:folder"), "Folders");
  EXPECT_EQ(TagLabel(v, "work"), "work");
  EXPECT_EQ(TagLabel(v, "gone"), "gone");
  Entry a, b;
  a.tags = {"work"};
  b.tags = {"work", "home"};
  v.live->history_rows.entries = {a, b};
  EXPECT_EQ(TagCount(v, "work"), 2);  // no count known: the loaded page
  EXPECT_EQ(TagCount(v, "home"), 1);

  struct Case {
    std::string_view dimension, value, label, candidate, filter;
  };
  const Case cases[] = {
      {"favorite", "", "", "★ Favorited", "★ Favorited"},
      {"tag", "favorite", "", "favorite", "★ Favorited"},
      {"tag", "builtin:image", "", "Images", "#Images"},
      {"source", "local", "x", "This device", "@This device"},
      {"source", "dev-1", "Phone", "Phone", "Phone"},
      {"extension", ".md", "md", "md", ".md"},
      {"extension", "txt", "txt", "txt", ".txt"},
      {"extension", "", "", "", "."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SearchCandidateLabel(v, c.dimension, c.value, c.label), c.candidate)
        << c.dimension << " " << c.value;
    EXPECT_EQ(FilterLabel(v, c.dimension, c.value, c.label), c.filter)
        << c.dimension << " " << c.value;
  }
}

TEST(TextTest, HumanBytesKindNamesAndShortText) {
  struct Case {
    int64_t n;
    const char* want;
  };
  for (const Case& c : {Case{1023, "1023 B"}, Case{1536, "1.5 KiB"}, Case{1024 * 1024, "1.0 MiB"},
                        Case{5LL << 50, "5120.0 TiB"}, Case{-5, "-5 B"}}) {
    EXPECT_EQ(HumanBytes(c.n), c.want) << c.n;
  }
  EXPECT_EQ(KindName(kKindFolder), "文件夹");
  EXPECT_EQ(KindName(kKindCode), "代码");
  std::string ninety;
  for (int i = 0; i < 90; ++i) ninety += "字";
  EXPECT_EQ(ShortText(ninety), ninety);
  EXPECT_EQ(ShortText(ninety + "a"), ninety + "…");
}

TEST(TextTest, ThumbnailEdgesAndPictureFit) {
  EXPECT_EQ(ThumbnailEdge(41), 256);
  EXPECT_EQ(ThumbnailEdge(42), 128);
  EXPECT_EQ(ThumbnailEdge(168), 128);
  EXPECT_EQ(ThumbnailEdge(169), 64);
  EXPECT_EQ(ThumbnailEdge(2519), 32);
  EXPECT_EQ(ThumbnailEdge(2520), 16);
  EXPECT_TRUE(PictureFits(0, 0));
  EXPECT_FALSE(PictureFits(0, 128));
  EXPECT_FALSE(PictureFits(128, 0));
  EXPECT_TRUE(PictureFits(128, 256));
  EXPECT_FALSE(PictureFits(256, 128));
}

TEST(TextTest, ProjectHistory) {
  api::HistoryItem it;
  it.id = "x";
  it.kind = "directory_reference";
  it.origin = "external";
  it.plugin_id = "plug";
  it.tags = {"work", "favorite"};
  it.total_bytes = 1536;
  Entry e = ProjectHistory(it, 0);
  EXPECT_EQ(e.kind, kKindFolder);
  EXPECT_EQ(e.title, "源目录引用");
  EXPECT_TRUE(e.generated_title);
  EXPECT_EQ(e.source, "external");
  EXPECT_EQ(e.source_backend_id, "plug");
  EXPECT_EQ(e.tags, (std::vector<std::string>{"work"}));
  EXPECT_TRUE(e.pinned);
  EXPECT_EQ(e.size, "") << "counted once its folders are listed, not what it stores alone";
  it.origin = "local";
  it.device_id = "";
  EXPECT_EQ(ProjectHistory(it, 0).source, "local");
  EXPECT_EQ(ProjectHistory(it, 0).source_backend_id, "");
}

// A loaded detail reaches the list's rows through CopyDetail, its typed previews included; a
// cleared detail drops them.
TEST(TextTest, CopyDetailCarriesTheTypedPreviews) {
  Entry detail;
  detail.qr_preview = "https://example.com";
  detail.color_preview = std::make_shared<builtinpreview::RGBColor>();
  detail.json_preview = std::make_shared<builtinpreview::JSONSummary>();
  detail.video_preview = std::make_shared<builtinpreview::VideoPreview>();
  detail.link_preview = std::make_shared<images::LinkPreviewInfo>();
  detail.preview_revision = 7;
  Entry row;
  row.id = "r";
  CopyDetail(detail, row);
  EXPECT_EQ(row.id, "r");
  EXPECT_EQ(row.qr_preview, detail.qr_preview);
  EXPECT_EQ(row.color_preview, detail.color_preview);
  EXPECT_EQ(row.json_preview, detail.json_preview);
  EXPECT_EQ(row.video_preview, detail.video_preview);
  EXPECT_EQ(row.link_preview, detail.link_preview) << "the link card";
  EXPECT_EQ(row.preview_revision, 7u);
  ClearDetail(row);
  EXPECT_FALSE(row.color_preview);
  EXPECT_FALSE(row.link_preview);
}

// A row whose title was made up (the search gave no text of the item, as for a text too long for
// the index) takes the title the detail read from the content; a title of the row's own stays.
TEST(TextTest, AMadeUpTitleGivesWayToTheDetailsOwn) {
  Entry detail;
  SetContentTitle(detail, "BIGTEXT start of a long copy");
  api::HistoryItem item;
  item.id = "big";
  item.kind = "text";
  Entry made_up = ProjectHistory(item, 0);
  ASSERT_TRUE(made_up.generated_title);
  CopyDetail(detail, made_up);
  EXPECT_EQ(made_up.title, "BIGTEXT start of a long copy");
  EXPECT_FALSE(made_up.generated_title);
  Entry own;
  SetContentTitle(own, "the search's preview");
  CopyDetail(detail, own);
  EXPECT_EQ(own.title, "the search's preview");
}

TEST(TextTest, HTMLBecomesRunsAndPlainText) {
  RichDocument d = ParseHTML(
      "<html><head><style>p{}</style></head><body><p>Hello <b>bold</b> "
      "<a href=\"https://x.test\">link</a></p><ul><li>one</li><li>two</li></ul>"
      "<script>evil()</script><pre>a  b\nc</pre></body></html>");
  EXPECT_EQ(d.plain, "Hello bold link\n• one\n• two\na  b\nc");
  bool bold = false, link = false;
  for (const RichRun& r : d.runs) {
    if (r.text.ends_with("bold")) bold = r.bold;
    if (r.text.ends_with("link")) link = r.link == "https://x.test";
    EXPECT_EQ(r.text.find("evil"), std::string::npos);
  }
  EXPECT_TRUE(bold);
  EXPECT_TRUE(link);
}

TEST(TextTest, SelectEntryAndCurrent) {
  ViewState v;
  v.live = std::make_unique<LiveState>();
  Entry a;
  a.id = "a";
  v.live->history_rows.entries = {a};
  SetSelectedID(v, "a");
  // The history workspace hears of each move before the selection changes.
  std::vector<std::pair<std::string, std::string>> moves;
  v.commands.Handle<cmd::SelectHistoryItem>([&](ViewState& view, std::string_view id) {
    moves.emplace_back(SelectedID(view), std::string(id));
  });
  SelectEntry(v, "a");
  ASSERT_NE(Current(v), nullptr);
  Entry r;
  r.id = "r";
  v.live->retained = r;
  SelectEntry(v, "r");
  ASSERT_NE(Current(v), nullptr);
  EXPECT_EQ(Current(v)->id, "r");
  SelectEntry(v, "");
  EXPECT_EQ(Current(v), nullptr);
  EXPECT_EQ(moves,
            (std::vector<std::pair<std::string, std::string>>{{"a", "a"}, {"a", "r"}, {"r", ""}}));
}

}  // namespace
}  // namespace zuvi::desktopui
