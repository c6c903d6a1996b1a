#include "app/service/internal/daemon/folder_source.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/service/internal/daemon/file_source_test_util.h"
#include "base/fs.h"
#include "base/io.h"
#include "platform/process.h"

namespace zuvi::daemon {
namespace {

namespace fs = std::filesystem;

void MakeFifo(const std::string& path) {
  platform::SpawnOptions o;
  o.argv = {"/usr/bin/mkfifo", "-m", "600", path};
  auto p = platform::Spawn(o);
  ASSERT_TRUE(p) << p.error().message();
  auto rc = (*p)->Wait();
  ASSERT_TRUE(rc && *rc == 0) << path;
}

class CopiedFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zuvi-folder-src-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = base::Canonical(tmpl).value();
    root_ = dir_ + "/project";
    Write("b.txt", "bee");
    Write("a/inner.txt", "inner bytes");
    Write("a/deeper/last.bin", "0123456789");
    fs::create_directories(root_ + "/empty");
    // Left out of the tree: a link (to a file outside it) and a FIFO.
    Write("../outside.txt", "not in the tree");
    fs::create_symlink(dir_ + "/outside.txt", root_ + "/link.txt");
    MakeFifo(root_ + "/pipe");
  }
  void TearDown() override { fs::remove_all(dir_); }

  void Write(const std::string& rel, std::string_view bytes) {
    fs::create_directories(fs::path(root_ + "/" + rel).parent_path());
    ASSERT_TRUE(base::AtomicReplace(root_ + "/" + rel, bytes));
  }
  static std::string ReadAll(engine::FileSource& src) { return testing::ReadSource(src); }

  base::Context ctx_ = base::Context::Background();
  std::string dir_;
  std::string root_;
};

TEST_F(CopiedFolderTest, TheTreeIsListedReadAndVerifiedWithoutLinksOrPipes) {
  auto src = CopiedFolderSource(root_);
  ASSERT_TRUE(src) << src.error().message();
  EXPECT_EQ((*src)->PersistentRef(), root_);
  auto opened = (*src)->Open(ctx_);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->meta.size, 0);
  (void)opened->reader->Close();

  auto listing = (*src)->ReadDirectory(ctx_);
  ASSERT_TRUE(listing) << listing.error().message();
  std::vector<std::string> paths;
  for (const engine::DirectoryEntry& e : listing->entries) {
    paths.push_back(e.path + (e.directory ? "/" : ""));
    if (e.directory) continue;
    ASSERT_NE(e.source, nullptr) << e.path;
    std::string bytes = ReadAll(*e.source);
    EXPECT_EQ(static_cast<int64_t>(bytes.size()), e.size) << e.path << ": " << bytes;
  }
  EXPECT_EQ(paths, (std::vector<std::string>{"/", "a/", "a/deeper/", "a/deeper/last.bin",
                                             "a/inner.txt", "b.txt", "empty/"}));
  ASSERT_TRUE(listing->verify);
  EXPECT_TRUE(listing->verify(ctx_));
  Write("a/new.txt", "added after the listing");
  EXPECT_FALSE(listing->verify(ctx_)) << "a changed tree passed";
}

TEST_F(CopiedFolderTest, TheListingIsCutAtItsLimit) {
  auto src = CopiedFolderSource(root_);
  ASSERT_TRUE(src);
  struct Case {
    int64_t limit;
    std::vector<std::string> names;
    bool truncated;
  } cases[] = {
      {100, {"a", "a/deeper", "a/deeper/last.bin", "a/inner.txt", "b.txt", "empty"}, false},
      {6, {"a", "a/deeper", "a/deeper/last.bin", "a/inner.txt", "b.txt", "empty"}, false},
      {2, {"a", "a/deeper"}, true},
      {0, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    auto page = (*src)->ListFolder(ctx_, c.limit);
    ASSERT_TRUE(page) << page.error().message();
    std::vector<std::string> names;
    for (const engine::FolderEntry& e : page->entries) names.push_back(e.name);
    EXPECT_EQ(names, c.names);
    EXPECT_EQ(page->truncated, c.truncated);
  }
  auto page = (*src)->ListFolder(ctx_, 100);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->entries[2], (engine::FolderEntry{"a/deeper/last.bin", false, 10}));
  EXPECT_EQ(page->entries[0], (engine::FolderEntry{"a", true, 0}));
}

TEST_F(CopiedFolderTest, AFolderCopiedThroughALinkIsReferredToWhereItLies) {
  fs::create_directory_symlink(root_, dir_ + "/shortcut");
  auto src = CopiedFolderSource(dir_ + "/shortcut");
  ASSERT_TRUE(src) << src.error().message();
  EXPECT_EQ((*src)->PersistentRef(), root_);
}

TEST_F(CopiedFolderTest, OnlyTheResolvedPathOfAFolderResolvesAgain) {
  auto again = ResolveCopiedFolder(root_);
  ASSERT_NE(again, nullptr);
  auto* folder = dynamic_cast<ListableFolderSource*>(again.get());
  ASSERT_NE(folder, nullptr);
  auto page = folder->ListFolder(ctx_, 100);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->entries.size(), 6u);

  fs::create_directory_symlink(root_, dir_ + "/shortcut");
  const std::string refused[] = {
      "",
      "project",                      // not absolute
      root_ + "/b.txt",               // a file
      root_ + "/missing",             // gone
      dir_ + "/shortcut",             // a link
      root_ + "/a/../a",              // not a resolved path
      "/",                            // the file system's root
      "lan-received:project",
  };
  for (const std::string& ref : refused) {
    EXPECT_EQ(ResolveCopiedFolder(ref), nullptr) << ref;
  }
}

TEST_F(CopiedFolderTest, AFileReplacedByAPipeIsRefusedWithoutBlocking) {
  auto src = CopiedFolderSource(root_);
  ASSERT_TRUE(src);
  auto listing = (*src)->ReadDirectory(ctx_);
  ASSERT_TRUE(listing);
  std::shared_ptr<engine::FileSource> b;
  for (const engine::DirectoryEntry& e : listing->entries) {
    if (e.path == "b.txt") b = e.source;
  }
  ASSERT_NE(b, nullptr);
  fs::remove(root_ + "/b.txt");
  MakeFifo(root_ + "/b.txt");
  EXPECT_FALSE(b->Open(ctx_));
}

}  // namespace
}  // namespace zuvi::daemon
