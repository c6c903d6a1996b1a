#include "engine/received/folder_listing.h"

#include <gtest/gtest.h>

#include "engine/directory_test_util.h"
#include "engine/history_items_test_util.h"

namespace zuvi::engine {
namespace {

using testing::CodeOf;
using testing::MessageOf;

class FolderListingTest : public testing::EngineHistoryTest {
 protected:
  void SetUp() override {
    folder_->page = {{{"a.txt", false, 3}, {"sub", true, 0}}, true};
    tweak_ = [this](Options& o) {
      o.resolve_file_ref = [this](std::string_view ref) -> std::shared_ptr<FileSource> {
        if (ref == "host:folder") return folder_;
        if (ref == "host:pics") return pics_;
        if (ref == "host:plain") return std::make_shared<testing::FakeSource>("", "dir-v1");
        return nullptr;
      };
    };
    EngineHistoryTest::SetUp();
  }
  // A stored item whose only part is a directory reference to ref.
  std::string InsertFolder(int n, std::string ref) {
    store::HistoryItem item = testing::StoredText(testing::HistID(n), "Docs", 1000 + n);
    item.Kind = "file";
    item.TotalBytes = 0;
    store::HistoryPart& p = item.Parts[0];
    p.Kind = "file";
    p.MIME = std::string(kDirectoryReferenceMIME);
    p.Name = "Docs";
    p.Size = 0;
    p.Inline.clear();
    p.Ref = std::move(ref);
    p.Version = "dir-v1";
    Insert(item);
    return item.ID;
  }

  // A stored item of the folders "Docs" (host:folder) and "Pics" (host:pics), after a file kept
  // by value.
  std::string InsertTwoFolders(int n) {
    store::HistoryItem item = testing::StoredText(testing::HistID(n), "Docs", 1000 + n);
    item.Kind = "file";
    item.TotalBytes = 4;
    store::HistoryPart file = item.Parts[0];
    file.Kind = "file";
    file.MIME = "application/octet-stream";
    file.Name = "notes.txt";
    item.Parts.clear();
    item.Parts.push_back(file);
    for (auto [name, ref] : {std::pair{"Docs", "host:folder"}, std::pair{"Pics", "host:pics"}}) {
      store::HistoryPart p;
      p.Kind = "file";
      p.MIME = std::string(kDirectoryReferenceMIME);
      p.Name = name;
      p.Ref = ref;
      p.Version = "dir-v1";
      item.Parts.push_back(std::move(p));
    }
    Insert(item);
    return item.ID;
  }

  std::shared_ptr<testing::FakeFolder> folder_ = std::make_shared<testing::FakeFolder>();
  std::shared_ptr<testing::FakeFolder> pics_ = std::make_shared<testing::FakeFolder>();
};

// Every folder of an item is listed, each beneath its own name, within one limit.
TEST_F(FolderListingTest, EveryFolderOfAnItemIsListedBeneathItsName) {
  folder_->page = {{{"a.txt", false, 3}, {"sub", true, 0}}, false};
  pics_->page = {{{"cat.png", false, 70}}, false};
  const std::string id = InsertTwoFolders(4);
  using Row = FolderEntry;
  struct Case {
    int64_t limit;
    std::vector<Row> entries;
    bool truncated;
    int64_t pics_limit;  // what the second folder's lister was asked for; -1 when not asked
  } cases[] = {
      {100,
       {{"Docs", true, 0},
        {"Docs/a.txt", false, 3},
        {"Docs/sub", true, 0},
        {"Pics", true, 0},
        {"Pics/cat.png", false, 70}},
       false,
       96},
      {3, {{"Docs", true, 0}, {"Docs/a.txt", false, 3}, {"Docs/sub", true, 0}}, true, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    pics_->last_limit = -1;
    auto page = E().ListHistoryFolder(ctx_, id, c.limit);
    ASSERT_TRUE(page) << page.error().message();
    EXPECT_EQ(page->entries, c.entries);
    EXPECT_EQ(page->truncated, c.truncated);
    EXPECT_EQ(folder_->last_limit, c.limit - 1);
    EXPECT_EQ(pics_->last_limit, c.pics_limit);
  }
  // A folder whose own listing was cut ends the listing there.
  folder_->page.truncated = true;
  auto cut = E().ListHistoryFolder(ctx_, id, 100);
  ASSERT_TRUE(cut) << cut.error().message();
  EXPECT_EQ(cut->entries.size(), 3u);
  EXPECT_TRUE(cut->truncated);
  EXPECT_EQ(E().core().content->LiveCount(), 0u);
}

TEST_F(FolderListingTest, ForwardsTheLimitAndTheHostsPage) {
  const std::string id = InsertFolder(1, "host:folder");
  auto page = E().ListHistoryFolder(ctx_, id, 7);
  ASSERT_TRUE(page) << page.error().message();
  EXPECT_EQ(*page, folder_->page);
  EXPECT_EQ(folder_->last_limit, 7);
  auto json = base::json::Marshal(*page);
  ASSERT_TRUE(json);
  EXPECT_EQ(*json, R"({"entries":[{"name":"a.txt","directory":false,"size":3},)"
                   R"({"name":"sub","directory":true,"size":0}],"truncated":true})");
}

TEST_F(FolderListingTest, ItemsThatCannotBeListed) {
  struct Case {
    std::string name;
    std::string id;
    std::string code;
    std::string message;
  };
  Insert(testing::StoredText(testing::HistID(9), "just text", 2000));
  const std::vector<Case> cases = {
      {"text item", testing::HistID(9), "invalid_argument", "the record is not a folder reference"},
      {"source cannot list", InsertFolder(2, "host:plain"), "source_changed",
       "the folder is unavailable"},
      {"host lost the folder", InsertFolder(3, "host:gone"), "source_changed",
       "the folder is unavailable"},
      {"unknown item", testing::HistID(77), "not_found", "no such history item"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto page = E().ListHistoryFolder(ctx_, tc.id, 10);
    ASSERT_FALSE(page);
    EXPECT_EQ(CodeOf(page), tc.code);
    EXPECT_EQ(MessageOf(page.error()), tc.message);
  }
  EXPECT_EQ(E().core().content->LiveCount(), 0u);  // every rebuilt object was dropped
}

}  // namespace
}  // namespace zuvi::engine
