#include "engine/history/file_cache.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/history/history_test_util.h"

namespace zuvi::engine {
namespace {

namespace fs = std::filesystem;
using testing::StoreDir;

class FileCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    staged_ = d_.dir() + "/staged";
    std::ofstream(staged_) << "0123456789";
    cache_dir_ = d_.dir() + "/inbox/file-cache";
    cache_ = MustOpen();
  }

  std::unique_ptr<FileCache> MustOpen() {
    auto c = FileCache::Open(cache_dir_, d_.st(), clock_);
    EXPECT_TRUE(c) << c.error().message();
    return c ? std::move(*c) : nullptr;
  }

  void Refer(const std::string& id, std::string item_id, std::vector<std::string> tags = {}) {
    store::HistoryItem item = testing::BlobItem(std::move(item_id), clock_.Now(), "", 0, tags);
    store::HistoryPart part;
    part.Kind = "file";
    part.MIME = "text/plain";
    part.Name = "a.txt";
    part.Size = 10;
    part.Ref = std::string(kCacheRefPrefix) + id;
    item.Parts = {part};
    ASSERT_TRUE(d_.st().InsertHistory(item));
  }

  bool OnDisk(const std::string& id) const { return fs::exists(cache_dir_ + "/" + id); }

  base::ManualClock clock_;
  StoreDir d_{clock_};
  std::string staged_;
  std::string cache_dir_;
  std::unique_ptr<FileCache> cache_;
};

TEST_F(FileCacheTest, EmptyCacheReportsAnEmptyList) {
  FileCacheState s = cache_->State();
  EXPECT_EQ(s.scope, "default_directory_only");
  EXPECT_EQ(s.stored_bytes, 0);
  EXPECT_TRUE(s.files.empty());
  auto json = base::json::Marshal(s);
  ASSERT_TRUE(json);
  EXPECT_EQ(*json,
            R"({"scope":"default_directory_only","stored_bytes":0,"reserved_bytes":0,"files":[]})");
  EXPECT_EQ(testing::ModeOf(cache_dir_), 0700u);
}

TEST_F(FileCacheTest, LinkedDirectoriesAreRefused) {
  const std::string real = d_.dir() + "/real";
  fs::create_directories(real + "/sub");
  fs::create_directory_symlink(real, d_.dir() + "/link");
  for (const std::string& dir : {d_.dir() + "/link", d_.dir() + "/link/sub"}) {
    SCOPED_TRACE(dir);
    auto c = FileCache::Open(dir, d_.st(), clock_);
    ASSERT_FALSE(c);
    EXPECT_TRUE(c.error().Is(kErrCacheSymlink));
    EXPECT_EQ(c.error().message(), "default cache must not use symlinks");
  }
}

TEST_F(FileCacheTest, DamagedRowsFailTheOpening) {
  const std::string ok(32, 'a');
  for (const store::CachedFile& row :
       {store::CachedFile{std::string(31, 'a'), "x", 1, 1, true},
        store::CachedFile{std::string(32, 'A'), "x", 1, 1, true},
        store::CachedFile{std::string(31, 'a') + "g", "x", 1, 1, true},
        store::CachedFile{ok, "dir/x", 1, 1, true}, store::CachedFile{ok, "..", 1, 1, true}}) {
    SCOPED_TRACE(row.ID + " " + row.Name);
    ASSERT_TRUE(d_.st().PutCachedFile(row));
    auto c = FileCache::Open(cache_dir_, d_.st(), clock_);
    ASSERT_FALSE(c);
    EXPECT_TRUE(c.error().Is(kErrCacheIdentity));
    ASSERT_TRUE(d_.st().ForgetCachedFile(row.ID));
  }
}

TEST_F(FileCacheTest, PromotedNamesAreMadeSafe) {
  struct Case {
    std::string given;
    std::string stored;
  };
  for (const Case& c : {Case{"..", "file"}, Case{"\\", "file"}, Case{"", "file"},
                        Case{"a/b/c.txt", "c.txt"}, Case{"a\\b.txt", "b.txt"}}) {
    SCOPED_TRACE(c.given);
    Promoted p = cache_->Promote(staged_, c.given, 10);
    ASSERT_TRUE(p.status) << p.status.error().message();
    EXPECT_EQ(p.path, cache_dir_ + "/" + p.id + "/" + c.stored);
    EXPECT_TRUE(fs::is_regular_file(p.path));
    EXPECT_EQ(testing::ModeOf(p.path), 0600u);
    EXPECT_EQ(testing::ModeOf(cache_dir_ + "/" + p.id), 0700u);
  }
  Promoted a = cache_->Promote(staged_, "same", 10);
  Promoted b = cache_->Promote(staged_, "same", 10);
  EXPECT_NE(a.id, b.id);
  EXPECT_EQ(cache_->Bytes(), 70);
}

TEST_F(FileCacheTest, PromotionHoldsForTheCallerAndMovesTheReservation) {
  ASSERT_TRUE(cache_->Reserve(25));
  Promoted p = cache_->Promote(staged_, "x", 10);
  ASSERT_TRUE(p.status);
  FileCacheState s = cache_->State();
  EXPECT_EQ(s.reserved_bytes, 15);
  EXPECT_EQ(s.stored_bytes, 10);
  ASSERT_EQ(s.files.size(), 1u);
  EXPECT_EQ(s.files[0], (CacheFileState{p.id, 10, clock_.Now(), true, true}));
  cache_->Cancel(15);
  EXPECT_EQ(cache_->State().reserved_bytes, 0);
}

// A staged file that may go is moved in, so its bytes are not written again; one of another size
// than promoted is copied as before (or fails when it is short) and stays where it is.
TEST_F(FileCacheTest, AMovedStagedFileBecomesTheCacheFile) {
  const uint64_t staged_inode = base::Stat(staged_).value().ino;
  Promoted p = cache_->Promote(staged_, "x", 10, StagedFile::kMove);
  ASSERT_TRUE(p.status) << p.status.error().message();
  EXPECT_EQ(base::Stat(p.path).value().ino, staged_inode);
  EXPECT_FALSE(fs::exists(staged_));
  EXPECT_EQ(testing::ModeOf(p.path), 0600u);
  EXPECT_TRUE(cache_->Available(p.id));

  for (int64_t size : {9, 11}) {
    SCOPED_TRACE(size);
    std::ofstream(staged_) << "0123456789";
    const uint64_t inode = base::Stat(staged_).value().ino;
    Promoted q = cache_->Promote(staged_, "y", size, StagedFile::kMove);
    EXPECT_EQ(q.status.has_value(), size == 9);
    EXPECT_TRUE(fs::exists(staged_));
    if (q.status) {
      EXPECT_NE(base::Stat(q.path).value().ino, inode);
      EXPECT_EQ(fs::file_size(q.path), 9u);
    }
  }
}

TEST_F(FileCacheTest, ShortSourceFailsAndLeavesNothing) {
  Promoted p = cache_->Promote(staged_, "x", 11);
  EXPECT_FALSE(p.status);
  EXPECT_FALSE(p.id.empty());
  EXPECT_FALSE(OnDisk(p.id));
  EXPECT_TRUE(cache_->State().files.empty());
  EXPECT_EQ(cache_->Bytes(), 0);
  auto rows = d_.st().CachedFiles();
  ASSERT_TRUE(rows);
  EXPECT_TRUE(rows->empty());
}

TEST_F(FileCacheTest, HoldChecksTheFileOnDisk) {
  Promoted p = cache_->Promote(staged_, "x", 10);
  ASSERT_TRUE(p.status);
  Refer(p.id, "h1");
  EXPECT_TRUE(cache_->Available(p.id));
  auto held = cache_->Hold(p.id);
  ASSERT_TRUE(held);
  EXPECT_EQ(*held, p.path);
  std::ofstream(p.path, std::ios::app) << "grown";
  EXPECT_FALSE(cache_->Hold(p.id));
  EXPECT_FALSE(cache_->Available(p.id));
  EXPECT_FALSE(cache_->Hold(std::string(32, '0')));
}

TEST_F(FileCacheTest, PinPathMatchesTheExactPath) {
  Promoted p = cache_->Promote(staged_, "x", 10);
  ASSERT_TRUE(p.status);
  EXPECT_EQ(cache_->PinPath(p.path), p.id);
  EXPECT_FALSE(cache_->PinPath(p.path + "/"));
  EXPECT_FALSE(cache_->PinPath(cache_dir_ + "/./" + p.id + "/x"));
}

TEST_F(FileCacheTest, ReapRemovesOnlyUnreferencedUnheldFiles) {
  Promoted kept = cache_->Promote(staged_, "kept", 10);
  Promoted held = cache_->Promote(staged_, "held", 10);
  Promoted gone = cache_->Promote(staged_, "gone", 10);
  Refer(kept.id, "h1");
  const std::vector<std::string> release = {kept.id, gone.id, std::string(32, '9')};
  cache_->Release(release);  // reaps
  EXPECT_TRUE(OnDisk(kept.id));
  EXPECT_TRUE(OnDisk(held.id));
  EXPECT_FALSE(OnDisk(gone.id));
  EXPECT_EQ(cache_->Bytes(), 20);
  FileCacheState s = cache_->State();
  ASSERT_EQ(s.files.size(), 2u);
  for (const auto& f : s.files) EXPECT_EQ(f.held, f.id == held.id);
  auto rows = d_.st().CachedFiles();
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->size(), 2u);
}

TEST_F(FileCacheTest, OneReapRemovesAtMost256) {
  std::vector<std::string> ids;
  for (int i = 0; i < 300; ++i) {
    Promoted p = cache_->Promote(staged_, "f", 10);
    ASSERT_TRUE(p.status);
    ids.push_back(p.id);
  }
  cache_->Release(ids);
  EXPECT_EQ(cache_->State().files.size(), 300u - kReapBatch);
  cache_->Reap();
  EXPECT_TRUE(cache_->State().files.empty());
  EXPECT_TRUE(fs::is_empty(cache_dir_));
}

TEST_F(FileCacheTest, DeferredStartupProtectsUntilReconciled) {
  Promoted a = cache_->Promote(staged_, "a", 10);
  Promoted b = cache_->Promote(staged_, "b", 10);
  cache_.reset();
  cache_ = MustOpen();  // a restart: no holds
  cache_->DeferStartup();
  for (const auto& f : cache_->State().files) EXPECT_TRUE(f.held);
  EXPECT_FALSE(cache_->Reserve(1));
  cache_->Reap();
  EXPECT_EQ(cache_->State().files.size(), 2u);

  const std::vector<std::string> clipboard = {a.path};
  EXPECT_TRUE(cache_->Reconcile(clipboard));
  EXPECT_FALSE(cache_->Reconcile(clipboard));  // the deferral ends once
  EXPECT_TRUE(cache_->Reserve(1));
  cache_->Reap();
  FileCacheState s = cache_->State();
  ASSERT_EQ(s.files.size(), 1u);
  EXPECT_EQ(s.files[0].id, a.id);
  EXPECT_TRUE(s.files[0].held);
  EXPECT_FALSE(OnDisk(b.id));
}

TEST_F(FileCacheTest, ReplacedDirectoryMakesTheCacheRefuse) {
  Promoted p = cache_->Promote(staged_, "a", 10);
  ASSERT_TRUE(p.status);
  const std::vector<std::string> ids = {p.id};
  fs::rename(cache_dir_, cache_dir_ + ".old");
  fs::create_directories(cache_dir_);
  Promoted q = cache_->Promote(staged_, "b", 10);
  ASSERT_FALSE(q.status);
  EXPECT_TRUE(q.status.error().Is(kErrCacheChanged));
  EXPECT_EQ(q.status.error().message(), "default cache identity changed");
  EXPECT_FALSE(cache_->Reserve(1));
  EXPECT_FALSE(cache_->Hold(p.id));
  cache_->Release(ids);  // the reap must delete nothing
  EXPECT_TRUE(fs::exists(cache_dir_ + ".old/" + p.id + "/a"));
}

TEST_F(FileCacheTest, ReclaimableRespectsHoldsAndProtectedTags) {
  Promoted plain = cache_->Promote(staged_, "p", 10);
  Promoted fav = cache_->Promote(staged_, "f", 10);
  Refer(plain.id, "h1");
  Refer(fav.id, "h2", {"favorite"});
  const std::vector<std::string> tags = {"favorite"};
  EXPECT_FALSE(cache_->Reclaimable(plain.id, tags));  // still held by the promotion
  const std::vector<std::string> ids = {plain.id, fav.id};
  cache_->Release(ids);
  EXPECT_TRUE(cache_->Reclaimable(plain.id, tags));
  EXPECT_FALSE(cache_->Reclaimable(fav.id, tags));
  EXPECT_TRUE(cache_->Reclaimable(fav.id, {}));
  EXPECT_FALSE(cache_->Reclaimable(std::string(32, '1'), {}));
}

TEST_F(FileCacheTest, ClosedCacheRefusesEverything) {
  Promoted p = cache_->Promote(staged_, "a", 10);
  cache_->Close();
  EXPECT_FALSE(cache_->Hold(p.id));
  EXPECT_FALSE(cache_->Reserve(1));
  EXPECT_FALSE(cache_->Promote(staged_, "b", 10).status);
  cache_->Reap();
  EXPECT_TRUE(OnDisk(p.id));
}

}  // namespace
}  // namespace zuvi::engine
