#include "base/rooted_dir.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "base/fs_test_util.h"

namespace zuvi::base {
namespace {

// A root with a file inside, a secret outside, and links planted to lead out of it.
class RootedDirTest : public FsTest {
 protected:
  void SetUp() override {
    FsTest::SetUp();
    ASSERT_TRUE(MkdirAll(Path("root/sub")));
    ASSERT_TRUE(MkdirAll(Path("outside")));
    WriteRaw("outside/secret", "secret");
    WriteRaw("root/sub/inside", "inside");
    ASSERT_EQ(::symlink(Path("outside").c_str(), Path("root/dir_out").c_str()), 0);
    ASSERT_EQ(::symlink("../outside/secret", Path("root/file_out").c_str()), 0);
    ASSERT_EQ(::symlink("sub/inside", Path("root/link_in").c_str()), 0);
    Result<RootedDir> r = RootedDir::Open(Path("root"));
    ASSERT_TRUE(r) << r.error().message();
    root_ = std::move(*r);
  }
  RootedDir root_;
};

TEST_F(RootedDirTest, RefusesEveryWayOut) {
  const char* escapes[] = {"../outside/secret", "/etc/passwd",    "sub/../../outside/secret",
                           "file_out",          "dir_out/secret", "dir_out/../root/sub/inside"};
  for (const char* rel : escapes) {
    Result<File> f = root_.OpenBeneath(rel, OpenMode::kRead);
    ASSERT_FALSE(f) << rel;
    EXPECT_TRUE(f.error().Is(kErrEscapes)) << rel << ": " << f.error().message();
    EXPECT_TRUE(root_.StatBeneath(rel).error().Is(kErrEscapes)) << rel;
  }
  // Acting on a name below a link that leads out is refused too.
  for (const char* rel : {"dir_out/new", "../outside/new", "/tmp/new"}) {
    EXPECT_TRUE(root_.MkdirBeneath(rel).error().Is(kErrEscapes)) << rel;
    EXPECT_TRUE(root_.CreateBeneath(rel).error().Is(kErrEscapes)) << rel;
    EXPECT_TRUE(root_.RemoveBeneath(rel).error().Is(kErrEscapes)) << rel;
  }
  EXPECT_TRUE(root_.RemoveBeneath("dir_out/secret").error().Is(kErrEscapes));
  EXPECT_TRUE(root_.RenameBeneath("sub/inside", "dir_out/stolen").error().Is(kErrEscapes));
  EXPECT_TRUE(root_.LinkBeneath("dir_out/secret", "grabbed").error().Is(kErrEscapes));
  EXPECT_TRUE(root_.ReadDirBeneath("dir_out").error().Is(kErrEscapes));
  EXPECT_TRUE(root_.OpenDirBeneath("..").error().Is(kErrEscapes));
  EXPECT_EQ(Read(Path("outside/secret")), "secret");
  EXPECT_EQ(Names(Path("outside")), (std::vector<std::string>{"secret"}));
}

TEST_F(RootedDirTest, FollowsLinksThatStayInsideButActsOnFinalNames) {
  Result<File> f = root_.OpenBeneath("link_in", OpenMode::kRead);
  ASSERT_TRUE(f) << f.error().message();
  EXPECT_EQ(*ReadAll(*f, 100), "inside");
  EXPECT_TRUE(root_.StatBeneath("link_in")->IsRegular());
  EXPECT_TRUE(root_.LstatBeneath("link_in")->IsSymlink());
  EXPECT_TRUE(root_.LstatBeneath("file_out")->IsSymlink());  // the link itself may be examined
  EXPECT_TRUE(root_.OpenBeneath("link_in", OpenMode::kRead | OpenMode::kNoFollow)
                  .error()
                  .message()
                  .find("too many levels of symbolic links") != std::string::npos);

  // Removing a link that leads out removes the link, never its target.
  ASSERT_TRUE(root_.RemoveBeneath("file_out"));
  ASSERT_TRUE(root_.RemoveAllBeneath("dir_out"));
  EXPECT_EQ(Read(Path("outside/secret")), "secret");
  EXPECT_EQ(Names(Path("root")), (std::vector<std::string>{"link_in", "sub"}));
}

TEST_F(RootedDirTest, RenamesBetweenRootsWithoutReplacing) {
  Result<RootedDir> sub = root_.OpenDirBeneath("sub");
  ASSERT_TRUE(sub);
  WriteRaw("root/new", "new");
  EXPECT_TRUE(root_.RenameNoReplaceBeneath("new", *sub, "inside").error().Is(kErrExist));
  EXPECT_EQ(ReadFile(Path("root/sub/inside"), 100).value_or(""), "inside");
  ASSERT_TRUE(root_.RenameNoReplaceBeneath("new", *sub, "fresh"));
  EXPECT_EQ(ReadFile(Path("root/sub/fresh"), 100).value_or(""), "new");
  EXPECT_TRUE(sub->RenameNoReplaceBeneath("fresh", root_, "dir_out/x").error().Is(kErrEscapes));
  Result<uint64_t> free = root_.FreeBytes();
  ASSERT_TRUE(free);
  EXPECT_GT(*free, 0u);
}

TEST_F(RootedDirTest, CreatesRenamesLinksListsAndRemoves) {
  ASSERT_TRUE(root_.MkdirAllBeneath("a/b/c"));
  EXPECT_EQ(ModeOf(Path("root/a/b/c")), 0700u);
  EXPECT_TRUE(root_.MkdirBeneath("a").error().Is(kErrExist));
  Result<File> f = root_.CreateBeneath("a/b/file");
  ASSERT_TRUE(f);
  ASSERT_TRUE(f->WriteString("data"));
  ASSERT_TRUE(f->Close());
  EXPECT_EQ(ModeOf(Path("root/a/b/file")), 0600u);
  EXPECT_TRUE(root_.CreateBeneath("a/b/file").error().Is(kErrExist));

  ASSERT_TRUE(root_.RenameBeneath("a/b/file", "a/moved"));
  ASSERT_TRUE(root_.LinkBeneath("a/moved", "sub/hard"));
  EXPECT_EQ(root_.StatBeneath("sub/hard")->nlink, 2u);
  EXPECT_TRUE(root_.StatBeneath("sub/hard")->SameFile(*root_.StatBeneath("a/moved")));

  Result<std::vector<DirEntry>> entries = root_.ReadDirBeneath("a");
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 2u);
  EXPECT_EQ((*entries)[0].name, "b");
  EXPECT_EQ((*entries)[0].type, FileType::kDirectory);
  EXPECT_EQ((*entries)[1].name, "moved");
  EXPECT_EQ((*entries)[1].type, FileType::kRegular);

  Result<RootedDir> a = root_.OpenDirBeneath("a");
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->OpenBeneath("../sub/inside", OpenMode::kRead).error().Is(kErrEscapes));
  EXPECT_TRUE(a->StatBeneath("moved")->IsRegular());

  EXPECT_TRUE(root_.RemoveBeneath("a").error().Is(kErrExist));  // not empty
  ASSERT_TRUE(root_.RemoveAllBeneath("a"));
  EXPECT_TRUE(root_.StatBeneath("a").error().Is(kErrNotExist));
  EXPECT_TRUE(root_.RemoveAllBeneath("a"));
  EXPECT_TRUE(root_.StatBeneath("missing").error().Is(kErrNotExist));
}

}  // namespace
}  // namespace zuvi::base
