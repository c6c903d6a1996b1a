#include "engine/received/directory_view.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/fs.h"
#include "engine/directory_test_util.h"
#include "internal/store/store.h"

namespace zuvi::engine {
namespace {

namespace fs = std::filesystem;
using testing::CodeOf;
using testing::MessageOf;

base::FileInfo StatOf(const std::string& path) {
  base::Result<base::FileInfo> st = base::Lstat(path);
  EXPECT_TRUE(st) << path;
  return st ? *st : base::FileInfo{};
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class DirectoryViewTest : public testing::FolderEngineTest {
 protected:
  ContentHandle Snapshot() {
    return ImportSnapshot({{"Docs", true}, {"one.txt", false}}, {"sub"},
                          {{0, "a.txt", "alpha"}, {0, "sub/b.txt", "beta"}, {1, "", "single"}});
  }
  // The view directory of the leased object.
  std::string ViewOf(const ContentHandle& h) { return Obj(h.lease_id)->dir + "/view"; }
};

TEST_F(DirectoryViewTest, SameVolumeViewUsesReadOnlyLinksAndCostsNothing) {
  ContentHandle h = Snapshot();
  const int64_t reserved = C().content->Reserved();
  auto paths = engine_->DirectoryPaths(ctx_, h.lease_id);
  ASSERT_TRUE(paths) << paths.error().message();
  const std::string view = ViewOf(h);
  EXPECT_EQ(*paths, (std::vector<std::string>{view + "/r0/Docs", view + "/r1/one.txt"}));
  EXPECT_EQ(Slurp(view + "/r0/Docs/sub/b.txt"), "beta");
  EXPECT_EQ(Slurp(view + "/r1/one.txt"), "single");
  EXPECT_EQ(StatOf(view + "/r0/Docs/sub").mode & 07777, 0700u);
  auto c = Obj(h.lease_id);
  const base::FileInfo linked = StatOf(view + "/r0/Docs/a.txt");
  EXPECT_EQ(linked.ino, StatOf(c->parts[1].path).ino);
  // Shared with stored content: no write permission through the view.
  EXPECT_EQ(linked.mode & 0222, 0u);
  EXPECT_EQ(C().content->Reserved(), reserved);

  // A second call returns the recorded paths without touching the disk.
  fs::remove_all(view + "/r0");
  auto again = engine_->DirectoryPaths(ctx_, h.lease_id);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *paths);
  EXPECT_FALSE(fs::exists(view + "/r0"));
}

TEST_F(DirectoryViewTest, RefusalsLeaveNoView) {
  ContentHandle h = Snapshot();
  const std::string stored = Obj(h.lease_id)->parts[2].path;
  { std::ofstream truncate(stored, std::ios::trunc); }
  auto paths = engine_->DirectoryPaths(ctx_, h.lease_id);
  EXPECT_EQ(CodeOf(paths), "resource_expired");
  EXPECT_EQ(MessageOf(paths.error()), "directory payload unavailable");
  EXPECT_FALSE(fs::exists(ViewOf(h)));

  testing::ScriptedReader text("hi");
  ContentInput in;
  in.representations.push_back({"text/plain", 2, &text});
  auto plain = engine_->ImportContent(ctx_, in);
  ASSERT_TRUE(plain);
  paths = engine_->DirectoryPaths(ctx_, plain->lease_id);
  EXPECT_EQ(MessageOf(paths.error()), "content is not a directory snapshot");

  ASSERT_TRUE(engine_->ReleaseContent(ctx_, plain->lease_id));
  paths = engine_->DirectoryPaths(ctx_, plain->lease_id);
  EXPECT_EQ(CodeOf(paths), "resource_expired");
  EXPECT_EQ(MessageOf(paths.error()), "directory lease expired");
}

// A view is built from each entry's own path, so a folder that two entries spell differently
// would split in two on a case-sensitive file system: such a snapshot gets no view.
TEST_F(DirectoryViewTest, AFolderSpelledTwoWaysGetsNoView) {
  const struct {
    std::string dir, file;
  } cases[] = {
      {"sub", "SUB/b.txt"},
      {"Sub", "sub/b.txt"},
      {"caf\u00e9", "cafe\u0301/b.txt"},  // composed folder, decomposed child
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto h = TryImportSnapshot({{"Docs", true}}, {c.dir}, {{0, c.file, "beta"}});
    if (!h) {
      EXPECT_EQ(CodeOf(h), "invalid_argument") << MessageOf(h.error());
      continue;
    }
    auto paths = engine_->DirectoryPaths(ctx_, h->lease_id);
    ASSERT_FALSE(paths);
    EXPECT_EQ(CodeOf(paths), "invalid_argument") << MessageOf(paths.error());
    EXPECT_FALSE(fs::exists(ViewOf(*h)));
  }
  // The same snapshot spelled one way throughout gets its view.
  auto ok = TryImportSnapshot({{"Docs", true}}, {"sub"}, {{0, "sub/b.txt", "beta"}});
  ASSERT_TRUE(ok) << ok.error().message();
  auto paths = engine_->DirectoryPaths(ctx_, ok->lease_id);
  ASSERT_TRUE(paths) << paths.error().message();
  EXPECT_EQ(Slurp(paths->front() + "/sub/b.txt"), "beta");
}

TEST_F(DirectoryViewTest, DirectoryReferencesWithoutRootsAndOnAClosedEngine) {
  ContentHandle h = Snapshot();
  auto refs = engine_->DirectoryReferences(ctx_, h.lease_id);
  ASSERT_TRUE(refs) << refs.error().message();
  EXPECT_TRUE(refs->empty());
  ASSERT_TRUE(engine_->ReleaseContent(ctx_, h.lease_id));
  refs = engine_->DirectoryReferences(ctx_, h.lease_id);
  EXPECT_EQ(MessageOf(refs.error()), "directory lease expired");

  ContentHandle live = Snapshot();
  ASSERT_TRUE(engine_->Close(ctx_));
  refs = engine_->DirectoryReferences(ctx_, live.lease_id);
  ASSERT_FALSE(refs);
  EXPECT_TRUE(IsShared(refs.error(), ErrClosed()));
  auto [cancelled_ctx, cancel] = base::WithCancel(ctx_);
  cancel();
  refs = engine_->DirectoryReferences(cancelled_ctx, live.lease_id);
  EXPECT_EQ(CodeOf(refs), "cancelled");
}

class OutsideInboxViewTest : public DirectoryViewTest {
 protected:
  void SetUp() override {
    tweak_ = [this](Options& o) { o.inbox_dir = dir_.Sub("elsewhere"); };
    DirectoryViewTest::SetUp();
  }
};

TEST_F(OutsideInboxViewTest, EveryFileIsACopyChargedToTheContent) {
  const int64_t empty = C().content->Reserved();
  ContentHandle h = Snapshot();
  const int64_t reserved = C().content->Reserved();
  auto paths = engine_->DirectoryPaths(ctx_, h.lease_id);
  ASSERT_TRUE(paths) << paths.error().message();
  const std::string view = ViewOf(h);
  const base::FileInfo copy = StatOf(view + "/r0/Docs/a.txt");
  EXPECT_NE(copy.ino, StatOf(Obj(h.lease_id)->parts[1].path).ino);
  EXPECT_EQ(copy.mode & 07777, 0600u);
  EXPECT_EQ(Slurp(view + "/r0/Docs/a.txt"), "alpha");
  EXPECT_EQ(C().content->Reserved(), reserved + 15);  // alpha + beta + single
  ASSERT_TRUE(engine_->ReleaseContent(ctx_, h.lease_id));
  EXPECT_EQ(C().content->Reserved(), empty);  // the charge went with the content
}

}  // namespace
}  // namespace zuvi::engine
