#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "engine/content/content_test_util.h"
#include "engine/engine.h"
#include "internal/store/store.h"

namespace zuvi::engine {
namespace {

using testing::CodeOf;
using testing::Entries;
using testing::FixtureEngine;
using testing::MessageOf;
using testing::ScriptedReader;

class ContentEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Options o;
    o.data_dir = dir_.Sub("profile");
    o.migration_mode = true;
    o.clock = &clock_;
    ASSERT_TRUE(engine_.Open(ctx_, std::move(o)));
  }
  void TearDown() override { engine_.Close(ctx_); }

  base::Result<ContentHandle> ImportTextAndFile() {
    ScriptedReader text("hello");
    ScriptedReader file("file bytes");
    ContentInput in;
    in.representations.push_back({"text/plain", 5, &text});
    in.files.push_back({"notes.txt", "text/plain", 10, &file, nullptr});
    return engine_->ImportContent(ctx_, in);
  }

  // Stores an item of inline representations (MIME type, text) straight into the database.
  store::HistoryItem InsertStored(std::string id,
                                  const std::vector<std::pair<std::string, std::string>>& reps,
                                  bool sync_blocked = false) {
    store::HistoryItem item;
    item.ID = std::move(id);
    item.Kind = "text";
    item.OriginKind = "migration";
    item.CreatedMs = clock_.Now();
    item.UpdatedMs = item.CreatedMs;
    item.SyncBlocked = sync_blocked;
    item.SearchReady = true;
    for (const auto& [mime, text] : reps) {
      store::HistoryPart part;
      part.Kind = "rep";
      part.MIME = mime;
      part.Size = static_cast<int64_t>(text.size());
      part.Inline.assign(text.begin(), text.end());
      item.TotalBytes += part.Size;
      item.Parts.push_back(std::move(part));
    }
    EXPECT_TRUE(engine_->core().storage->Db().InsertHistory(item));
    return item;
  }

  std::vector<std::string> StagingDirs() {
    std::vector<std::string> out;
    for (const std::string& name : Entries(dir_.Sub("profile/inbox"))) {
      if (name.starts_with("zuvi-content-")) out.push_back(name);
    }
    return out;
  }

  testing::TempDir dir_;
  base::ManualClock clock_;
  base::Context ctx_ = base::Context::Background();
  FixtureEngine engine_;
};

TEST_F(ContentEngineTest, LeasesAndReadersThroughThePublicCalls) {
  auto h = ImportTextAndFile();
  ASSERT_TRUE(h) << h.error().message();
  EXPECT_TRUE(h->content.id.starts_with(engine_->InstanceID() + "-"));
  auto second = engine_->RetainContent(ctx_, h->content.id);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->content, h->content);

  auto path = engine_->LocalFilePath(ctx_, h->lease_id, "p2");
  ASSERT_TRUE(path);
  EXPECT_TRUE(path->starts_with(dir_.Sub("profile/inbox/zuvi-content-")));
  auto reader = engine_->ReadContent(ctx_, h->lease_id, "p2");
  ASSERT_TRUE(reader);
  ASSERT_TRUE(engine_->ReleaseContent(ctx_, h->lease_id));
  ASSERT_TRUE(engine_->ReleaseContent(ctx_, h->lease_id));  // harmless twice
  ASSERT_TRUE(engine_->ReleaseContent(ctx_, second->lease_id));
  EXPECT_EQ(testing::ReadAllOf(**reader), "file bytes");
  EXPECT_EQ(StagingDirs().size(), 1u);
  ASSERT_TRUE((*reader)->Close());
  EXPECT_TRUE(StagingDirs().empty());
  EXPECT_EQ(CodeOf(engine_->RetainContent(ctx_, h->content.id)), "resource_expired");
}

TEST_F(ContentEngineTest, CloseAbortsReadersRemovesStagingAndRefusesCalls) {
  auto h = ImportTextAndFile();
  ASSERT_TRUE(h);
  auto reader = engine_->ReadContent(ctx_, h->lease_id, "p1");
  ASSERT_TRUE(reader);
  ASSERT_EQ(StagingDirs().size(), 1u);
  ASSERT_TRUE(engine_->Close(ctx_));
  EXPECT_TRUE(StagingDirs().empty());
  std::array<uint8_t, 4> buf;
  auto n = (*reader)->Read(buf);
  ASSERT_FALSE(n);
  EXPECT_EQ(CodeOf(base::Status(base::Err(n.error()))), "closed");
  EXPECT_TRUE((*reader)->Close());
  EXPECT_TRUE(IsShared(ImportTextAndFile().error(), ErrClosed()));
  EXPECT_TRUE(IsShared(engine_->ReleaseContent(ctx_, h->lease_id).error(), ErrClosed()));
}

TEST_F(ContentEngineTest, StoredHistoryItemsComeBackAsLeasedContent) {
  const store::HistoryItem item = InsertStored(std::string(32, 'a'), {{"text/plain", "hi"}}, true);

  auto send = engine_->RetainHistoryForSend(ctx_, item.ID);
  EXPECT_EQ(CodeOf(send), "sync_disabled");
  auto h = engine_->RetainHistoryContent(ctx_, item.ID);
  ASSERT_TRUE(h) << h.error().message();
  EXPECT_EQ(h->content.parts,
            (std::vector<PartDescriptor>{{"p1", "representation", "text/plain", "", 2, false}}));
  auto r = engine_->ReadContent(ctx_, h->lease_id, "p1");
  ASSERT_TRUE(r);
  EXPECT_EQ(testing::ReadAllOf(**r), "hi");
  ASSERT_TRUE((*r)->Close());
  ASSERT_TRUE(engine_->ReleaseContent(ctx_, h->lease_id));
  EXPECT_EQ(MessageOf(engine_->RetainHistoryContent(ctx_, std::string(32, 'b')).error()),
            "no such history item");
}

TEST_F(ContentEngineTest, OnePartOfAStoredItemComesBackAsALeaseOfItsOwn) {
  const store::HistoryItem item =
      InsertStored(std::string(32, 'a'), {{"text/plain", "hi"}, {"text/html", "you"}});

  auto h = engine_->RetainHistoryPart(ctx_, item.ID, 1);
  ASSERT_TRUE(h) << h.error().message();
  EXPECT_EQ(h->content.parts,
            (std::vector<PartDescriptor>{{"p2", "representation", "text/html", "", 3, false}}));
  auto r = engine_->ReadContent(ctx_, h->lease_id, "p2");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(testing::ReadAllOf(**r), "you");
  ASSERT_TRUE((*r)->Close());
  EXPECT_EQ(CodeOf(engine_->ReadContent(ctx_, h->lease_id, "p1")), "not_found");
  ASSERT_TRUE(engine_->ReleaseContent(ctx_, h->lease_id));

  auto past = engine_->RetainHistoryPart(ctx_, item.ID, 2);
  EXPECT_EQ(CodeOf(past), "not_found");
  EXPECT_EQ(MessageOf(past.error()), "no such part");
  EXPECT_EQ(MessageOf(engine_->RetainHistoryPart(ctx_, std::string(32, 'b'), 0).error()),
            "no such history item");
  ASSERT_TRUE(engine_->Close(ctx_));
  EXPECT_EQ(CodeOf(engine_->RetainHistoryPart(ctx_, item.ID, 0)),
            CodeOf(engine_->RetainHistoryContent(ctx_, item.ID)));
}

}  // namespace
}  // namespace zuvi::engine
