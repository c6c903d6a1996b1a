#include "app/desktop/internal/desktopui/workspaces/history/folder_preview.h"

#include "app/desktop/internal/desktopui/live/entries.h"
#include "app/desktop/internal/desktopui/workspaces/history/detail_body.h"
#include "app/desktop/internal/desktopui/workspaces/history/detail_test_util.h"

namespace zuvi::desktopui::history {
namespace {

using detailtest::DetailViewTest;
using detailtest::MakeEntry;

class FolderPreviewTest : public DetailViewTest {
 protected:
  void ShowFolder(std::shared_ptr<const FolderInfo> f) {
    e_ = MakeEntry("f", kKindFolder, "");
    e_.folder = std::move(f);
    Show([this](gui::Ui& ui) {
      FolderPreview(kit_, ui, v(), e_,
                    {.Kind = desktopkit::TextBody, .Tone = desktopkit::TextSecondary});
    });
  }
  Entry e_;
};

TEST_F(FolderPreviewTest, NotLoadedShowsAnEmptySummary) {
  ShowFolder(nullptr);
  EXPECT_TRUE(ShowsText("0 个文件 · 0 个文件夹 · 0 B"));
  EXPECT_FALSE(Has("head0"));
  EXPECT_FALSE(Has("row0"));
}

TEST_F(FolderPreviewTest, TwoTreesCappedRowsAndIndent) {
  auto f = std::make_shared<FolderInfo>();
  f->names = {"photos", "docs"};
  f->files = 248;
  f->dirs = 2;
  f->bytes = 4'404'019;
  for (int i = 0; i < 200; ++i) {
    f->rows.push_back(
        {.depth = i == 1 ? 3 : 0, .name = "n" + std::to_string(i), .dir = i == 0, .size = 2048});
  }
  f->truncated = true;
  ShowFolder(f);
  EXPECT_TRUE(Has("head0"));
  EXPECT_TRUE(Has("head1"));
  EXPECT_TRUE(ShowsText("photos"));
  EXPECT_TRUE(ShowsText("248 个文件 · 2 个文件夹 · 4.2 MiB")) << "counts over every entry";
  EXPECT_EQ(Count("row199"), 1);
  EXPECT_FALSE(Has("row200"));
  EXPECT_TRUE(ShowsText("仅显示前 200 项"));
  // The row of depth 3 is indented by 48; a folder row shows no size.
  const gui::Node* row1 = Node("row1");
  ASSERT_NE(row1, nullptr);
  EXPECT_EQ(row1->layout.padding.left, 48);
  int sizes = 0;
  for (const std::string& t : Texts()) sizes += t == "2.0 KiB";
  EXPECT_EQ(sizes, 199) << "every file row but not the folder row";
}

// Files copied beside a folder are headed as files, the folder as a folder.
TEST_F(FolderPreviewTest, EachHeadingIsBadgedAsWhatItNames) {
  auto f = std::make_shared<FolderInfo>();
  f->reference = true;
  f->names = {"a.txt", "b.txt", "project"};
  f->name_is_file = {true, true, false};
  ShowFolder(f);
  const std::string want[] = {"文件", "文件", "文件夹"};
  for (int i = 0; i < 3; ++i) {
    const gui::Node* badge = Node("badge" + std::to_string(i));
    ASSERT_NE(badge, nullptr) << i;
    const gui::AccessRecord* a = host_.LastTree().Access(*badge);
    ASSERT_NE(a, nullptr) << i;
    EXPECT_EQ(host_.LastTree().Arena(a->name_begin, a->name_len), want[i]) << f->names[i];
  }
}

TEST_F(FolderPreviewTest, ListingErrorKeepsOnlyTheHeadings) {
  auto f = std::make_shared<FolderInfo>();
  f->names = {"moved"};
  f->reference = true;
  f->list_error = true;
  f->rows.push_back({.name = "stale"});
  ShowFolder(f);
  EXPECT_TRUE(Has("head0"));
  EXPECT_TRUE(ShowsText("无法读取文件夹，可能已移动或删除。"));
  EXPECT_FALSE(Has("row0"));
  for (const std::string& t : Texts()) EXPECT_EQ(t.find("个文件 ·"), std::string::npos) << t;
}

TEST(FolderSummary, OnlyEmptySubfolders) {
  ViewState v;
  Entry e;
  FolderInfo f{.files = 0, .dirs = 3, .bytes = 0};
  EXPECT_EQ(FolderSummary(v, e, f), "0 个文件 · 3 个文件夹 · 0 B");
  v.language = "en";
  f.files = 12;
  f.bytes = 4'404'019;
  EXPECT_EQ(FolderSummary(v, e, f), "12 files · 3 folders · 4.2 MiB");
}

// Each count takes the plural form its number takes in the language, and the size the language's
// decimal mark.
TEST(FolderSummary, CountsTakeTheirPluralAndTheSizeTheLanguagesDecimals) {
  struct Case {
    const char* language;
    int files, dirs;
    int64_t bytes;
    const char* want;
  } cases[] = {
      {"en", 1, 1, 1536, "1 file · 1 folder · 1.5 KiB"},
      {"en", 2, 0, 0, "2 files · 0 folders · 0 B"},
      {"de", 1, 2, 1536, "1 Datei · 2 Ordner · 1,5 KiB"},
      {"pt-BR", 1, 1, 1536, "1 arquivo · 1 pasta · 1,5 KiB"},
      {"ru", 5, 1, 1536, "Файлов: 5 · Папок: 1 · 1,5 KiB"},
      {"zh-CN", 1, 1, 1536, "1 个文件 · 1 个文件夹 · 1.5 KiB"},
  };
  for (const Case& c : cases) {
    ViewState v;
    v.language = c.language;
    FolderInfo f{.files = c.files, .dirs = c.dirs, .bytes = c.bytes};
    EXPECT_EQ(FolderSummary(v, Entry{}, f), c.want) << c.language;
  }
}

// Two files copied with a folder of one: the summary counts the whole item, as its size does,
// and the row gives no size of the two files alone.
TEST(FolderSummary, AFolderCopiedWithFilesCountsThemAllAsItsSizeDoes) {
  ViewState v;
  api::HistoryItem item;
  item.id = "mixed";
  item.kind = "directory_reference";
  item.total_bytes = 19;
  Entry e = ProjectHistory(item, 0);
  EXPECT_EQ(e.size, "") << "what it stores alone is not its size";
  auto f = std::make_shared<FolderInfo>();
  f->reference = true;
  f->names = {"a.txt", "b.txt", "project"};
  f->files = 1;
  f->bytes = 2;
  f->stored_files = 2;
  e.folder = f;
  EXPECT_EQ(FolderSummary(v, e, *f), "3 个文件 · 0 个文件夹 · 21 B");
  EXPECT_EQ(SizeLabel(v, e), "21 B");
}

}  // namespace
}  // namespace zuvi::desktopui::history
