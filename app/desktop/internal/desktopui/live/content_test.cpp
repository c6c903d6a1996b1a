#include "app/desktop/internal/desktopui/live/content.h"

#include <gtest/gtest.h>

#include "app/desktop/internal/desktopui/live/fake_client_test_util.h"
#include "base/text.h"

namespace zuvi::desktopui {
namespace {

using testing::FakeClient;
using testing::TextItem;

// A picture source that reports what it was asked for.
class RecordingPictures final : public PictureSource {
 public:
  PictureResult ReadPreview(const base::Context&, PartContent& part, int edge,
                            bool sniff) override {
    ++reads;
    last_edge = edge;
    last_sniff = sniff;
    last_mime = part.mime;
    auto img = std::make_shared<HistoryImage>();
    img->width = img->height = 1;
    img->edge = edge;
    img->rgba = {1, 2, 3, 255};
    return {img, "", ""};
  }
  int reads = 0;
  int last_edge = -1;
  bool last_sniff = false;
  std::string last_mime;
};

class ContentTest : public ::testing::Test {
 protected:
  Entry Load(const api::HistoryItem& item, int edge = 0) {
    return LoadSearchEntry(base::Context::Background(), fake, pictures, edge, item, 0);
  }
  FakeClient fake;
  RecordingPictures pictures;
};

std::string Manifest(int files) {
  std::string m =
      R"({"roots":[{"name":"top","directory":true}],"entries":[{"root":0,"path":"","directory":true})";
  for (int i = 0; i < files; ++i) {
    m += R"(,{"root":0,"path":"f)" + std::to_string(i) + R"(","file":)" + std::to_string(i) +
         R"(,"size":10,"sha256":")" + std::string(64, 'a') + "\"}";
  }
  return m + "]}";
}

TEST_F(ContentTest, TextPlainHTMLAndSizeLimit) {
  api::HistoryItem plain = TextItem("t");
  plain.parts = {{true, "text", "text/html", 10}, {true, "text", "text/plain", 5}};
  fake.SetContent("t", 0, "<b>html</b>");
  fake.SetContent("t", 1, "  hello\xff  ");
  Entry e = Load(plain);
  EXPECT_EQ(e.text, "  hello\xef\xbf\xbd  ");
  EXPECT_EQ(e.rich, nullptr);
  EXPECT_EQ(e.title, "hello\xef\xbf\xbd");
  EXPECT_FALSE(e.generated_title);

  api::HistoryItem html = TextItem("h");
  html.parts = {{true, "text", "text/html", 10}};
  fake.SetContent("h", 0, "<p>one</p><p>two</p>");
  e = Load(html);
  ASSERT_NE(e.rich, nullptr);
  EXPECT_EQ(e.text, "one\ntwo");

  // A text longer than a detail reads shows its start, cut before the character it would split.
  api::HistoryItem big = TextItem("b");
  std::string long_text = "开头 " + std::string(kTextPreviewMax - 8, 'x') + "中文" + "tail";
  fake.SetContent("b", 0, long_text);
  e = Load(big);
  EXPECT_EQ(e.content_error, "");
  EXPECT_TRUE(e.text_cut);
  EXPECT_EQ(e.text, long_text.substr(0, kTextPreviewMax - 1)) << "no half of a character";
  EXPECT_TRUE(base::ValidUTF8(e.text));
  EXPECT_TRUE(e.title.starts_with("开头 xxx")) << e.title;
  EXPECT_FALSE(e.generated_title);
  fake.SetContent("b", 0, std::string(kTextPreviewMax, 'y'));
  EXPECT_FALSE(Load(big).text_cut) << "a text as long as a detail reads is whole";

  api::HistoryItem blank = TextItem("w");
  fake.SetContent("w", 0, "   \n ");
  e = Load(blank);
  EXPECT_EQ(e.title, "");
  EXPECT_FALSE(e.generated_title);

  api::HistoryItem gone = TextItem("g");
  EXPECT_EQ(Load(gone).content_error, "内容已不可用。");
  api::HistoryItem none = TextItem("n");
  none.parts.clear();
  EXPECT_EQ(Load(none).content_error, "此内容没有可显示的预览。");
}

TEST_F(ContentTest, FolderSnapshotCountsEveryEntryButListsAtMost200) {
  api::HistoryItem it;
  it.id = "d";
  it.kind = "directory";
  it.parts.push_back({true, "file", "application/vnd.zuvi.directory+json", 0});
  for (int i = 0; i < 250; ++i) it.parts.push_back({true, "file", "application/octet-stream", 10});
  // The manifest's own part is a file part too; its size is the first of the sizes.
  it.parts[0].kind = "manifest";
  fake.SetContent("d", 0, Manifest(250), "application/vnd.zuvi.directory+json");
  Entry e = Load(it);
  ASSERT_NE(e.folder, nullptr) << e.content_error;
  EXPECT_EQ(e.content_error, "");
  EXPECT_EQ(e.folder->files, 250);
  EXPECT_EQ(e.folder->bytes, 2500);
  EXPECT_EQ(e.folder->rows.size(), 200u);
  EXPECT_TRUE(e.folder->truncated);
  EXPECT_EQ(e.folder->names, (std::vector<std::string>{"top"}));
  EXPECT_EQ(e.title, "top");
  EXPECT_EQ(e.text, "top") << "the note on sending is the view's to translate";
  EXPECT_EQ(e.folder->name_is_file, (std::vector<bool>{false}));

  fake.SetContent("d", 0, std::string(600 << 10, ' '), "application/vnd.zuvi.directory+json");
  EXPECT_EQ(Load(it).content_error, "目录内容不可用。");
}

// A folder the history refers to is listed as a tree, each entry under its parent; the folders
// of a copy of several head their own trees and are not counted as subfolders.
TEST_F(ContentTest, AFolderReferenceListsItsTree) {
  const std::string ref = "application/vnd.zuvi.directory-reference";
  struct Row {
    int depth;
    std::string name;
  };
  struct Case {
    std::string name;
    std::vector<std::string> folders;
    std::vector<api::FolderEntry> listed;
    int files, dirs;
    int64_t bytes;
    std::vector<Row> rows;
  } cases[] = {
      {"one folder",
       {"project"},
       {{"README", false, 7}, {"src", true, 0}, {"src/main.c", false, 9}},
       2,
       1,
       16,
       {{0, "README"}, {0, "src"}, {1, "main.c"}}},
      {"two folders",
       {"project", "assets"},
       {{"project", true, 0},
        {"project/src", true, 0},
        {"project/src/main.c", false, 9},
        {"assets", true, 0},
        {"assets/logo.svg", false, 6}},
       2,
       1,
       15,
       {{0, "project"}, {1, "src"}, {2, "main.c"}, {0, "assets"}, {1, "logo.svg"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    api::HistoryItem it;
    it.id = "r-" + c.name;
    it.kind = "directory_reference";
    for (size_t i = 0; i < c.folders.size(); ++i) {
      it.parts.push_back({true, "file", ref, 0});
      fake.SetContent(it.id, static_cast<int>(i), "", ref, c.folders[i]);
    }
    fake.SetFolder(it.id, api::FolderListing{.entries = c.listed});
    Entry e = Load(it);
    ASSERT_NE(e.folder, nullptr) << e.content_error;
    EXPECT_EQ(e.content_error, "");
    EXPECT_EQ(e.folder->names, c.folders);
    EXPECT_EQ(e.folder->files, c.files);
    EXPECT_EQ(e.folder->dirs, c.dirs);
    EXPECT_EQ(e.folder->bytes, c.bytes);
    ASSERT_EQ(e.folder->rows.size(), c.rows.size());
    for (size_t i = 0; i < c.rows.size(); ++i) {
      EXPECT_EQ(e.folder->rows[i].depth, c.rows[i].depth) << i;
      EXPECT_EQ(e.folder->rows[i].name, c.rows[i].name) << i;
    }
  }
}

// The files copied beside a folder are counted as the item's own, apart from its listing.
TEST_F(ContentTest, FilesBesideAFolderAreCountedAsStoredByTheItem) {
  const std::string ref = "application/vnd.zuvi.directory-reference";
  api::HistoryItem it;
  it.id = "mixed";
  it.kind = "directory_reference";
  it.parts = {
      {true, "file", "text/plain", 9}, {true, "file", "text/plain", 10}, {true, "file", ref, 0}};
  fake.SetContent(it.id, 0, "", "text/plain", "a.txt");
  fake.SetContent(it.id, 1, "", "text/plain", "b.txt");
  fake.SetContent(it.id, 2, "", ref, "project");
  fake.SetFolder(it.id, api::FolderListing{.entries = {{"README", false, 2}}});
  Entry e = Load(it);
  ASSERT_NE(e.folder, nullptr) << e.content_error;
  EXPECT_EQ(e.folder->stored_files, 2);
  EXPECT_EQ(e.folder->name_is_file, (std::vector<bool>{true, true, false}));
  EXPECT_EQ(e.text, "a.txt\nb.txt\nproject");
  EXPECT_EQ(e.folder->files, 1);
  EXPECT_EQ(e.folder->bytes, 2);
}

// A single file that is no picture is listed as the file it is, with its size.
TEST_F(ContentTest, ASingleFileThatIsNoPictureShowsAsAFile) {
  api::HistoryItem one;
  one.id = "t";
  one.kind = "files";
  one.parts = {{true, "file", "application/octet-stream", 5}};
  fake.SetContent("t", 0, "notes", "application/octet-stream", "notes.txt");
  Entry e = LoadSearchEntry(base::Context::Background(), fake, *DefaultPictureSource(), 0, one, 0);
  EXPECT_EQ(e.content_error, "");
  EXPECT_EQ(e.picture, nullptr);
  EXPECT_EQ(e.text, "notes.txt");
  EXPECT_EQ(e.files, (std::vector<EntryFile>{{"notes.txt", 5}}));
}

TEST_F(ContentTest, FilesReadAPictureOnlyForASingleFile) {
  api::HistoryItem one;
  one.id = "f";
  one.kind = "files";
  one.parts = {{true, "file", "image/png", 100}};
  fake.SetContent("f", 0, "png", "image/png", "a.png");
  Entry e = Load(one, 128);
  EXPECT_EQ(e.title, "a.png");
  EXPECT_EQ(pictures.reads, 1);
  EXPECT_EQ(pictures.last_edge, 128);
  EXPECT_TRUE(pictures.last_sniff);
  ASSERT_NE(e.picture, nullptr);
  EXPECT_NE(e.image, nullptr);

  api::HistoryItem two = one;
  two.id = "g";
  two.parts.push_back({true, "file", "text/plain", 5});
  fake.SetContent("g", 0, "x", "image/png", "a.png");
  fake.SetContent("g", 1, "y", "text/plain", "b.txt");
  e = Load(two);
  EXPECT_EQ(e.text, "a.png\nb.txt");
  EXPECT_EQ(pictures.reads, 1);  // no picture for two files

  api::HistoryItem image;
  image.id = "i";
  image.kind = "image";
  image.parts = {{true, "image", "image/png", 3}};
  fake.SetContent("i", 0, "png", "image/png");
  e = Load(image, 0);
  EXPECT_EQ(pictures.reads, 2);
  EXPECT_FALSE(pictures.last_sniff);
  EXPECT_EQ(e.picture->edge, 0);
}

}  // namespace
}  // namespace zuvi::desktopui
