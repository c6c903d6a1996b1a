#include "base/fs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "base/fs_test_util.h"
#include "base/rooted_dir.h"

namespace zuvi::base {
namespace {

TEST_F(FsTest, OsErrorsNameTheOperationPathAndReason) {
  Result<File> f = File::Open(Path("missing"), OpenMode::kRead);
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().message(), "open " + Path("missing") + ": no such file or directory");
  EXPECT_TRUE(f.error().Is(kErrNotExist));
  EXPECT_EQ(ErrnoOf(f.error()), ENOENT);
  EXPECT_EQ(ErrnoOf(Wrap(f.error(), "config")), ENOENT);
  struct Case {
    int errnum;
    const ErrorKind* kind;
    std::string text;
  } cases[] = {
      {EEXIST, &kErrExist, "file exists"},
      {ENOTEMPTY, &kErrExist, "directory not empty"},
      {EACCES, &kErrPermission, "permission denied"},
      {EPERM, &kErrPermission, "operation not permitted"},
      {EXDEV, nullptr, "invalid cross-device link"},
      {EIO, nullptr, "input/output error"},
  };
  for (const Case& c : cases) {
    Error e = PathError("op", "/p", c.errnum);
    EXPECT_EQ(e.message(), "op /p: " + c.text);
    EXPECT_EQ(e.kind(), c.kind) << c.text;
  }
  EXPECT_EQ(SyscallError("flock", EAGAIN).message(), "flock: resource temporarily unavailable");
}

TEST_F(FsTest, FileReadsWritesAndClosesOnce) {
  Result<File> f = File::Open(Path("f"), OpenMode::kReadWrite | OpenMode::kCreate, 0600);
  ASSERT_TRUE(f);
  ASSERT_TRUE(f->WriteString("hello"));
  ASSERT_TRUE(f->Sync());
  EXPECT_EQ(f->Stat()->size, 5);
  ASSERT_TRUE(f->WriteString(" world"));
  ASSERT_TRUE(f->Truncate(5));  // cuts what was written after "hello"
  EXPECT_EQ(f->Stat()->size, 5);
  ASSERT_EQ(*f->Seek(0, SeekFrom::kStart), 0);
  Result<std::string> all = ReadAll(*f, 100);
  ASSERT_TRUE(all);
  EXPECT_EQ(*all, "hello");
  File moved = std::move(*f);
  EXPECT_FALSE(f->is_open());
  EXPECT_TRUE(moved.Close());
  EXPECT_TRUE(moved.Close());
  uint8_t b[1];
  EXPECT_TRUE(moved.Read(b).error().Is(kErrFileClosed));
  EXPECT_TRUE(moved.Truncate(0).error().Is(kErrFileClosed));
}

TEST_F(FsTest, ReadAtLeavesTheOffsetAndEndsWithEof) {
  WriteRaw("f", "0123456789");
  Result<File> f = File::Open(Path("f"), OpenMode::kRead);
  ASSERT_TRUE(f);
  uint8_t buf[4];
  ASSERT_EQ(*f->ReadAt(buf, 3), 4u);
  EXPECT_EQ(std::string(buf, buf + 4), "3456");
  ASSERT_EQ(*f->ReadAt(buf, 8), 2u);
  EXPECT_EQ(std::string(buf, buf + 2), "89");
  EXPECT_TRUE(f->ReadAt(buf, 10).error().Is(kErrEOF));
  EXPECT_TRUE(f->ReadAt(buf, 50).error().Is(kErrEOF));
  // The file offset did not move.
  EXPECT_EQ(*f->Seek(0, SeekFrom::kCurrent), 0);
  EXPECT_EQ(*f->Seek(-2, SeekFrom::kEnd), 8);
  ASSERT_TRUE(f->Close());
  EXPECT_TRUE(f->ReadAt(buf, 0).error().Is(kErrFileClosed));
}

TEST_F(FsTest, OpenModes) {
  // Write without create fails on a missing file; create makes it; truncate empties it.
  EXPECT_TRUE(File::Open(Path("w"), OpenMode::kWrite).error().Is(kErrNotExist));
  Result<File> w = File::Open(Path("w"), OpenMode::kWrite | OpenMode::kCreate, 0600);
  ASSERT_TRUE(w);
  ASSERT_TRUE(w->WriteString("abc"));
  ASSERT_TRUE(w->Close());
  uint8_t b[1];
  Result<File> ro = File::Open(Path("w"), OpenMode::kRead);
  ASSERT_TRUE(ro);
  EXPECT_FALSE(ro->WriteString("x"));  // read only
  ASSERT_TRUE(File::Open(Path("w"), OpenMode::kWrite | OpenMode::kTruncate));
  EXPECT_EQ(Stat(Path("w"))->size, 0);
  Result<File> wo = File::Open(Path("w"), OpenMode::kWrite);
  ASSERT_TRUE(wo);
  EXPECT_FALSE(wo->Read(b));  // write only
  // No-follow refuses a final link; directory refuses a file and opens a directory.
  ASSERT_EQ(::symlink(Path("w").c_str(), Path("lw").c_str()), 0);
  EXPECT_TRUE(File::Open(Path("lw"), OpenMode::kRead));
  EXPECT_FALSE(File::Open(Path("lw"), OpenMode::kRead | OpenMode::kNoFollow));
  EXPECT_FALSE(File::Open(Path("w"), OpenMode::kRead | OpenMode::kDirectory));
  Result<File> d = File::Open(dir_, OpenMode::kRead | OpenMode::kDirectory);
  ASSERT_TRUE(d);
  EXPECT_TRUE(d->Sync());
}

TEST_F(FsTest, AppendModeWritesAtTheEndWhoeverElseWrote) {
  // Two handles append in turn; neither overwrites the other, and seeking back does not move
  // where the next write lands.
  const OpenMode append = OpenMode::kWrite | OpenMode::kCreate | OpenMode::kAppend;
  Result<File> a = File::Open(Path("log"), append, 0600);
  Result<File> b = File::Open(Path("log"), append, 0600);
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(a->WriteString("one\n"));
  ASSERT_TRUE(b->WriteString("two\n"));
  ASSERT_TRUE(a->Seek(0, SeekFrom::kStart));
  ASSERT_TRUE(a->WriteString("three\n"));
  EXPECT_EQ(Read(Path("log")), "one\ntwo\nthree\n");
  // Without kAppend a second handle starts at offset 0 and overwrites.
  Result<File> c = File::Open(Path("log"), OpenMode::kWrite);
  ASSERT_TRUE(c && c->WriteString("ONE"));
  EXPECT_EQ(Read(Path("log")), "ONE\ntwo\nthree\n");
}

TEST_F(FsTest, ExclusiveModeCreatesOnlyANewName) {
  const OpenMode exclusive = OpenMode::kWrite | OpenMode::kExclusive;
  const mode_t old_umask = ::umask(0022);
  Result<File> first = File::Open(Path("mark"), exclusive, 0666);
  ::umask(old_umask);
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(ModeOf(Path("mark")), 0644u);  // the umask applies, as with kCreate
  ASSERT_TRUE(first->WriteString("x"));
  Result<File> again = File::Open(Path("mark"), exclusive);
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().Is(kErrExist));
  EXPECT_EQ(Read(Path("mark")), "x");  // the existing file is left as it was
  // A link is an existing name even when it dangles: nothing is created where it points.
  ASSERT_EQ(::symlink(Path("target").c_str(), Path("dangling").c_str()), 0);
  EXPECT_TRUE(File::Open(Path("dangling"), exclusive).error().Is(kErrExist));
  EXPECT_TRUE(Lstat(Path("target")).error().Is(kErrNotExist));
  // The same beneath a rooted directory.
  Result<RootedDir> root = RootedDir::Open(dir_);
  ASSERT_TRUE(root);
  EXPECT_TRUE(root->OpenBeneath("mark2", exclusive));
  EXPECT_TRUE(root->OpenBeneath("mark2", exclusive).error().Is(kErrExist));
}

TEST_F(FsTest, SetModeMkdirSyncDirAndReadDir) {
  WriteRaw("f", "x");
  Result<File> f = File::Open(Path("f"), OpenMode::kRead);
  ASSERT_TRUE(f);
  ASSERT_TRUE(f->SetMode(0400));
  EXPECT_EQ(ModeOf(Path("f")), 0400u);

  ASSERT_TRUE(Mkdir(Path("d"), 0700));
  EXPECT_EQ(ModeOf(Path("d")), 0700u);
  EXPECT_TRUE(Mkdir(Path("d")).error().Is(kErrExist));
  EXPECT_TRUE(Mkdir(Path("missing/d")).error().Is(kErrNotExist));
  EXPECT_TRUE(SyncDir(Path("d")));
  EXPECT_FALSE(SyncDir(Path("f")));

  ASSERT_EQ(::symlink(Path("f").c_str(), Path("link").c_str()), 0);
  Result<std::vector<DirEntry>> entries = ReadDir(dir_);
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 3u);
  EXPECT_EQ((*entries)[0].name, "d");
  EXPECT_TRUE((*entries)[0].type == FileType::kDirectory);
  EXPECT_EQ((*entries)[1].name, "f");
  EXPECT_TRUE((*entries)[1].type == FileType::kRegular);
  EXPECT_EQ((*entries)[2].name, "link");
  EXPECT_TRUE((*entries)[2].type == FileType::kSymlink);
  EXPECT_TRUE(ReadDir(Path("nothing")).error().Is(kErrNotExist));
}

TEST_F(FsTest, AtomicReplaceWritesPrivateFileAndLeavesNoTemporary) {
  ASSERT_TRUE(AtomicReplace(Path("state.json"), "first"));
  EXPECT_EQ(Read(Path("state.json")), "first");
  EXPECT_EQ(ModeOf(Path("state.json")), 0600u);
  WriteRaw("loose", "x");
  ::chmod(Path("loose").c_str(), 0644);
  ASSERT_TRUE(AtomicReplace(Path("loose"), "second"));
  EXPECT_EQ(ModeOf(Path("loose")), 0600u);
  EXPECT_EQ(Names(dir_), (std::vector<std::string>{"loose", "state.json"}));
}

TEST_F(FsTest, AtomicReplaceKeepsOldContentOnFailure) {
  ASSERT_TRUE(AtomicReplace(Path("state.json"), "old"));
  // The content source fails after writing part of the new content.
  Status s = AtomicReplaceWith(Path("state.json"), 0600, [](Writer& w) -> Status {
    ZUVI_RETURN_IF_ERROR(w.WriteString("new-but-"));
    return Err("disk full");
  });
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "disk full");
  EXPECT_EQ(Read(Path("state.json")), "old");
  EXPECT_EQ(Names(dir_), (std::vector<std::string>{"state.json"}));

  // The rename fails: the target is a non-empty directory.
  ASSERT_TRUE(MkdirAll(Path("busy/inner")));
  s = AtomicReplace(Path("busy"), "x");
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().message().find("rename "), std::string::npos) << s.error().message();
  EXPECT_EQ(Names(dir_), (std::vector<std::string>{"busy", "state.json"}));
  EXPECT_TRUE(Stat(Path("busy/inner"))->IsDir());
}

TEST_F(FsTest, ExclusiveCreationRefusesExistingNamesAndLinks) {
  Result<File> f = CreateExclusive(Path("new"), 0600);
  ASSERT_TRUE(f);
  EXPECT_EQ(ModeOf(Path("new")), 0600u);
  Result<File> again = CreateExclusive(Path("new"));
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().Is(kErrExist));
  // A dangling link must not be followed to create its target.
  ASSERT_EQ(::symlink(Path("target").c_str(), Path("link").c_str()), 0);
  EXPECT_TRUE(CreateExclusive(Path("link")).error().Is(kErrExist));
  EXPECT_TRUE(Lstat(Path("target")).error().Is(kErrNotExist));
  // The umask does not narrow the requested mode.
  mode_t old = ::umask(0077);
  Result<File> shared = CreateExclusive(Path("shared"), 0644);
  ::umask(old);
  ASSERT_TRUE(shared);
  EXPECT_EQ(ModeOf(Path("shared")), 0644u);
}

TEST_F(FsTest, StagingFilesGetUniquePrefixedNames) {
  Result<File> a = CreateStagingFile(dir_, "zuvi-recv-");
  Result<File> b = CreateStagingFile(dir_, "zuvi-recv-");
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->name(), b->name());
  std::string base = a->name().substr(dir_.size() + 1);
  ASSERT_EQ(base.size(), 10u + 16u);
  EXPECT_EQ(base.rfind("zuvi-recv-", 0), 0u);
  EXPECT_EQ(base.find_first_not_of("0123456789abcdef", 10), std::string::npos);
  EXPECT_EQ(ModeOf(a->name()), 0600u);
  EXPECT_EQ(UniqueName("p").size(), 17u);
}

TEST_F(FsTest, PrivateDirectories) {
  ASSERT_TRUE(MkdirAll(Path("a/b/c")));
  EXPECT_EQ(ModeOf(Path("a")), 0700u);
  EXPECT_EQ(ModeOf(Path("a/b/c")), 0700u);
  EXPECT_TRUE(MkdirAll(Path("a/b")));  // existing is fine
  WriteRaw("file", "x");
  Status s = MkdirAll(Path("file/sub"));
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().message().find("not a directory"), std::string::npos) << s.error().message();

  ASSERT_EQ(::mkdir(Path("open").c_str(), 0755), 0);
  ::chmod(Path("open").c_str(), 0755);
  ASSERT_TRUE(EnsurePrivateDir(Path("open")));
  EXPECT_EQ(ModeOf(Path("open")), 0700u);
  ASSERT_TRUE(EnsurePrivateDir(Path("fresh/one")));
  EXPECT_EQ(ModeOf(Path("fresh/one")), 0700u);
}

// A directory for a socket is checked, never narrowed: a shared one is refused as it is.
TEST_F(FsTest, UnsharedDirectoriesAreCreatedOrCheckedButNeverChanged) {
  struct Case {
    std::string name;
    uint32_t mode;  // 0: not created beforehand
    bool ok;
    std::string message;  // the end of it
  } cases[] = {
      {"missing", 0, true, ""},
      {"private", 0700, true, ""},
      {"readable by others", 0755, true, ""},
      {"shared with the sticky bit", 01777, false, " can be written by other users"},
      {"writable by the group", 0770, false, " can be written by other users"},
      {"writable by everyone", 0777, false, " can be written by other users"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = Path("sock-" + std::to_string(c.mode) + "/run");
    if (c.mode != 0) {
      ASSERT_TRUE(MkdirAll(dir));
      ASSERT_EQ(::chmod(dir.c_str(), c.mode), 0);
    }
    Status st = EnsureUnsharedDir(dir);
    EXPECT_EQ(static_cast<bool>(st), c.ok) << (st ? "" : st.error().message());
    if (!st) {
      EXPECT_TRUE(st.error().Is(kErrNotPrivate));
      EXPECT_EQ(st.error().message(), dir + c.message);
    }
    EXPECT_EQ(ModeOf(dir), c.mode == 0 ? 0700u : c.mode);
  }
  // A file in the way is no directory.
  WriteRaw("plain", "x");
  EXPECT_FALSE(EnsureUnsharedDir(Path("plain")));
  // Owned by another user: only root can set that up.
  if (::geteuid() == 0) {
    const std::string theirs = Path("theirs");
    ASSERT_TRUE(MkdirAll(theirs));
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    Status st = EnsureUnsharedDir(theirs);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), theirs + " is owned by another user");
    EXPECT_EQ(ModeOf(theirs), 0700u);
  }
}

// A name that is not a regular file is refused at once, a FIFO without waiting for a writer.
TEST_F(FsTest, RegularOpensRefuseEverythingButRegularFiles) {
  WriteRaw("plain", "text");
  ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
  ASSERT_EQ(::symlink(Path("plain").c_str(), Path("link").c_str()), 0);
  ASSERT_TRUE(MkdirAll(Path("dir")));
  Result<RootedDir> root = RootedDir::Open(dir_);
  ASSERT_TRUE(root) << root.error().message();
  struct Case {
    std::string name;
    bool ok;
  } cases[] = {{"plain", true}, {"fifo", false}, {"link", false}, {"dir", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool beneath : {false, true}) {
      Result<File> f = beneath ? root->OpenRegularBeneath(c.name) : OpenRegularFile(Path(c.name));
      ASSERT_EQ(static_cast<bool>(f), c.ok) << (f ? "" : f.error().message());
      if (f) {
        // Back in blocking mode: a read gives the bytes.
        Result<std::string> text = ReadAll(*f, 100);
        ASSERT_TRUE(text) << text.error().message();
        EXPECT_EQ(*text, "text");
      }
    }
  }
  Result<File> fifo = OpenRegularFile(Path("fifo"));
  ASSERT_FALSE(fifo);
  EXPECT_TRUE(fifo.error().Is(kErrNotRegular));
}

TEST_F(FsTest, ReadFileCapAndCanonical) {
  WriteRaw("ten", "0123456789");
  EXPECT_EQ(*ReadFile(Path("ten"), 10), "0123456789");
  Result<std::string> big = ReadFile(Path("ten"), 9);
  ASSERT_FALSE(big);
  EXPECT_TRUE(big.error().Is(kErrTooLarge));
  EXPECT_EQ(big.error().message(), "read " + Path("ten") + ": file exceeds 9 bytes");

  ASSERT_TRUE(MkdirAll(Path("real")));
  ASSERT_EQ(::symlink(Path("real").c_str(), Path("alias").c_str()), 0);
  Result<std::string> canon = Canonical(Path("alias/../alias"));
  ASSERT_TRUE(canon);
  EXPECT_EQ(*canon, *Canonical(Path("real")));
  EXPECT_TRUE(Canonical(Path("nope")).error().Is(kErrNotExist));
}

// A FIFO, a device or a directory in a file's place is refused at once, never waited on; a link
// to a regular file is read through.
TEST_F(FsTest, ReadFileRefusesWhatIsNotARegularFileWithoutBlocking) {
  WriteRaw("plain", "text");
  ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
  ASSERT_TRUE(MkdirAll(Path("dir")));
  ASSERT_EQ(::symlink(Path("plain").c_str(), Path("link").c_str()), 0);
  EXPECT_EQ(ReadFile(Path("link"), 100).value_or(""), "text");
  for (const std::string& path : {Path("fifo"), Path("dir"), std::string("/dev/null")}) {
    Result<std::string> got = ReadFile(path, 100);
    ASSERT_FALSE(got) << path;
    EXPECT_TRUE(got.error().Is(kErrNotRegular)) << path << ": " << got.error().message();
    EXPECT_EQ(got.error().message(), "open " + path + ": not a regular file");
  }
}

TEST_F(FsTest, RemoveAllDoesNotFollowLinks) {
  ASSERT_TRUE(MkdirAll(Path("keep")));
  WriteRaw("keep/precious", "p");
  ASSERT_TRUE(MkdirAll(Path("tree/sub")));
  WriteRaw("tree/sub/f", "x");
  ASSERT_EQ(::symlink(Path("keep").c_str(), Path("tree/sub/link").c_str()), 0);
  ASSERT_TRUE(RemoveAll(Path("tree")));
  EXPECT_TRUE(Lstat(Path("tree")).error().Is(kErrNotExist));
  EXPECT_EQ(Read(Path("keep/precious")), "p");
  EXPECT_TRUE(RemoveAll(Path("tree")));  // already gone
}

TEST_F(FsTest, ExchangeSwapsTwoDirectoriesInOneStep) {
  ASSERT_TRUE(MkdirAll(Path("old")));
  WriteRaw("old/v", "1");
  ASSERT_TRUE(MkdirAll(Path("new")));
  WriteRaw("new/v", "2");
  Status st = Exchange(Path("new"), Path("old"));
  if (!st && st.error().Is(kErrUnsupported)) GTEST_SKIP() << "no exchange on this file system";
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(Read(Path("old/v")), "2");
  EXPECT_EQ(Read(Path("new/v")), "1");
  EXPECT_TRUE(Exchange(Path("new"), Path("missing")).error().Is(kErrNotExist));
  EXPECT_EQ(Read(Path("new/v")), "1");
}

TEST_F(FsTest, LinkGivesTheFileASecondNameAndNeverReplaces) {
  WriteRaw("a", "bytes");
  WriteRaw("taken", "other");
  ASSERT_TRUE(Link(Path("a"), Path("b")));
  auto a = Lstat(Path("a"));
  auto b = Lstat(Path("b"));
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(a->SameFile(*b));
  EXPECT_EQ(b->nlink, 2u);
  ASSERT_TRUE(Remove(Path("a")));
  EXPECT_EQ(Read(Path("b")), "bytes");
  EXPECT_TRUE(Link(Path("b"), Path("taken")).error().Is(kErrExist));
  EXPECT_EQ(Read(Path("taken")), "other");
  EXPECT_TRUE(Link(Path("missing"), Path("c")).error().Is(kErrNotExist));
}

}  // namespace
}  // namespace zuvi::base
