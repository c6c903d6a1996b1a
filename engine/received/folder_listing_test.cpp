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

  std::shared_ptr<testing::FakeFolder> folder_ = std::make_shared<testing::FakeFolder>();
};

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
