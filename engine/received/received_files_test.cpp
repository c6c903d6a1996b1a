#include "engine/received/received_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "base/io.h"
#include "engine/directory_test_util.h"
#include "engine/history/file_cache.h"

namespace zuvi::engine {
namespace {

using testing::CodeOf;
using testing::FakeSource;
using testing::MessageOf;
using testing::ScriptedReader;

class ReceivedFilesTest : public testing::FolderEngineTest {
 protected:
  // Staged files as a transfer leaves them.
  ContentHandle ImportStaged(const std::vector<std::pair<std::string, std::string>>& files) {
    std::vector<ScriptedReader> readers;
    readers.reserve(files.size());
    ContentInput in;
    for (const auto& [name, bytes] : files) {
      readers.emplace_back(bytes);
      in.files.push_back({name, "", static_cast<int64_t>(bytes.size()), &readers.back(), nullptr});
    }
    auto h = engine_->ImportContent(ctx_, in);
    EXPECT_TRUE(h) << h.error().message();
    return h ? *h : ContentHandle{};
  }
  // The host's hooks (the tests change them case by case).
  ReceivedStorageHooks& Hooks() { return hooks_; }
  // Finalises c as the engine's receive path does, with the hooks as they are now.
  base::Status Finalize(ContentObj& c) {
    ReceivedFiles files(hooks_, *C().content);
    files.AttachCache(C().cache.get());
    return files.Finalize(ctx_, c);
  }
  std::string ReadPart(const ContentHandle& h, std::string_view part) {
    auto r = engine_->ReadContent(ctx_, h.lease_id, part);
    EXPECT_TRUE(r) << r.error().message();
    return r ? testing::ReadAllOf(**r) : std::string();
  }

  ReceivedStorageHooks hooks_;
};

TEST_F(ReceivedFilesTest, WithoutHooksEveryFileMovesIntoTheCache) {
  ContentHandle h = ImportStaged({{"a.txt", "alpha"}, {"b.txt", "be"}});
  auto c = Obj(h.lease_id);
  const int64_t owned = c->owned;
  const int64_t reserved = C().content->Reserved();
  ASSERT_TRUE(Finalize(*c));
  for (const PartRec& p : c->parts) {
    EXPECT_FALSE(p.cache.empty());
    EXPECT_TRUE(p.path.starts_with(C().cache->Dir())) << p.path;
  }
  EXPECT_EQ(c->cached.size(), 2u);
  EXPECT_EQ(c->owned, owned - 7);
  EXPECT_EQ(C().content->Reserved(), reserved - 7);
  EXPECT_EQ(C().cache->Bytes(), 7);
  EXPECT_EQ(ReadPart(h, "p1"), "alpha");
  EXPECT_EQ(ReadPart(h, "p2"), "be");

  // A snapshot without either hook goes the same way, file by file.
  ContentHandle snap =
      ImportSnapshot({{"Docs", true}}, {}, {{0, "x.txt", "xyz"}, {0, "y.txt", "yy"}});
  auto s = Obj(snap.lease_id);
  ASSERT_TRUE(Finalize(*s));
  EXPECT_EQ(s->cached.size(), 2u);
  EXPECT_EQ(ReadPart(snap, "p3"), "yy");
}

// A file the transfer staged below the content's directory is moved into the cache, so its bytes
// are written once; the part then names the cache's file.
TEST_F(ReceivedFilesTest, AStagedFileIsMovedIntoTheCacheRatherThanCopied) {
  ContentHandle h = ImportStaged({{"a.txt", "alpha"}});
  auto c = Obj(h.lease_id);
  const std::string staged = c->parts[0].path;
  ASSERT_TRUE(PathBelow(c->dir, staged)) << staged;
  const uint64_t inode = base::Stat(staged).value().ino;
  ASSERT_TRUE(Finalize(*c));
  EXPECT_EQ(base::Stat(c->parts[0].path).value().ino, inode);
  EXPECT_FALSE(std::filesystem::exists(staged));
  EXPECT_EQ(ReadPart(h, "p1"), "alpha");
}

TEST_F(ReceivedFilesTest, FileHookResultsAreChecked) {
  struct Case {
    std::string name;
    // What the hook reads of its input and returns.
    size_t read;
    std::function<base::Result<std::shared_ptr<PersistentFileSource>>()> result;
    std::string code;
    std::string message;
  };
  const std::string bytes = "received";
  const auto good = [&](std::string ref) {
    return [&bytes, ref]() -> base::Result<std::shared_ptr<PersistentFileSource>> {
      return std::make_shared<FakeSource>(bytes, "h1", ref);
    };
  };
  const std::vector<Case> cases = {
      {"stored", 100, good("host:1"), "", ""},
      {"reference of the maximum length", 100, good(std::string(65536, 'r')), "", ""},
      {"partly read", 3, good("host:1"), "invalid_argument",
       "host file storage did not consume the received file"},
      {"hook fails", 100, [] { return base::Err(base::Error("disk")); }, "unavailable",
       "host file storage failed"},
      {"hook throws", 100,
       []() -> base::Result<std::shared_ptr<PersistentFileSource>> {
         throw std::runtime_error("boom");
       },
       "unavailable", "host file storage failed"},
      {"no source", 100, [] { return std::shared_ptr<PersistentFileSource>(); }, "unavailable",
       "host file storage failed"},
      {"cache reference", 100, good("cache:0123"), "invalid_argument",
       "host file storage returned an invalid reference"},
      {"empty reference", 100, good(""), "invalid_argument",
       "host file storage returned an invalid reference"},
      {"reference too long", 100, good(std::string(65537, 'r')), "invalid_argument",
       "host file storage returned an invalid reference"},
      {"unreadable", 100,
       []() -> base::Result<std::shared_ptr<PersistentFileSource>> {
         auto s = std::make_shared<FakeSource>("", "h1", "host:1");
         s->open_error = base::PathError("open", "x", ENOENT);
         return s;
       },
       "unavailable", "host file storage returned unreadable content"},
      {"wrong size", 100,
       []() -> base::Result<std::shared_ptr<PersistentFileSource>> {
         return std::make_shared<FakeSource>("short", "h1", "host:1");
       },
       "invalid_argument", "host file storage returned the wrong size"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    std::string seen;
    Hooks().store_file =
        [&](const base::Context&,
            const ReceivedFile& f) -> base::Result<std::shared_ptr<PersistentFileSource>> {
      EXPECT_EQ(f.name, "r.bin");
      EXPECT_EQ(f.size, static_cast<int64_t>(bytes.size()));
      std::vector<uint8_t> buf(tc.read);
      while (seen.size() < tc.read) {
        auto n = f.reader->Read(std::span<uint8_t>(buf.data(), tc.read - seen.size()));
        if (!n) break;
        seen.append(reinterpret_cast<const char*>(buf.data()), *n);
      }
      return tc.result();
    };
    ContentHandle h = ImportStaged({{"r.bin", bytes}});
    auto c = Obj(h.lease_id);
    const int64_t owned = c->owned;
    base::Status st = Finalize(*c);
    if (tc.code.empty()) {
      ASSERT_TRUE(st) << st.error().message();
      EXPECT_EQ(seen, bytes);
      EXPECT_TRUE(c->parts[0].path.empty());
      EXPECT_TRUE(c->parts[0].desc.referenced);
      EXPECT_EQ(c->parts[0].meta, (FileMeta{8, "h1"}));
      EXPECT_EQ(c->owned, owned - 8);
      EXPECT_EQ(ReadPart(h, "p1"), bytes);  // now read through the host's source
    } else {
      EXPECT_EQ(CodeOf(st), tc.code);
      EXPECT_EQ(MessageOf(st.error()), tc.message);
      EXPECT_FALSE(c->parts[0].path.empty());  // still staged
      EXPECT_EQ(c->owned, owned);
    }
    ASSERT_TRUE(engine_->ReleaseContent(ctx_, h.lease_id));
  }
}

TEST_F(ReceivedFilesTest, AFailedFileLeavesTheFilesBeforeItFinalisedAndTheRestStaged) {
  // The host's storage refuses the second of three files.
  int calls = 0;
  Hooks().store_file =
      [&](const base::Context&,
          const ReceivedFile& f) -> base::Result<std::shared_ptr<PersistentFileSource>> {
    if (++calls == 2) return base::Err(base::Error("disk full"));
    std::vector<uint8_t> buf(static_cast<size_t>(f.size));
    EXPECT_TRUE(base::ReadFull(*f.reader, buf));
    return std::make_shared<FakeSource>(std::string(buf.begin(), buf.end()), "h1",
                                        "host:" + f.name);
  };
  ContentHandle h = ImportStaged({{"a.txt", "alpha"}, {"b.txt", "be"}, {"c.txt", "cee"}});
  auto c = Obj(h.lease_id);
  const int64_t owned = c->owned;
  base::Status st = Finalize(*c);
  EXPECT_EQ(MessageOf(st.error()), "host file storage failed");
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(c->parts[0].desc.referenced && c->parts[0].path.empty());
  EXPECT_FALSE(c->parts[1].desc.referenced || c->parts[1].path.empty());
  EXPECT_FALSE(c->parts[2].desc.referenced || c->parts[2].path.empty());
  EXPECT_EQ(c->owned, owned - 5);
  EXPECT_EQ(ReadPart(h, "p1"), "alpha");
  EXPECT_EQ(ReadPart(h, "p3"), "cee");
  ASSERT_TRUE(engine_->ReleaseContent(ctx_, h.lease_id));

  // Without hooks: a staged file that is gone cannot be copied into the cache; the part keeps the
  // ID the cache drew for it, and the files before it stay cached.
  Hooks().store_file = nullptr;
  h = ImportStaged({{"a.txt", "alpha"}, {"b.txt", "be"}, {"c.txt", "cee"}});
  c = Obj(h.lease_id);
  ASSERT_TRUE(std::filesystem::remove(c->parts[1].path));
  st = Finalize(*c);
  EXPECT_EQ(CodeOf(st), "unavailable");
  EXPECT_EQ(MessageOf(st.error()), "cannot retain received file");
  EXPECT_EQ(c->cached, std::vector<std::string>{c->parts[0].cache});
  EXPECT_TRUE(c->parts[0].path.starts_with(C().cache->Dir()));
  EXPECT_FALSE(c->parts[1].cache.empty());
  EXPECT_FALSE(c->parts[1].path.starts_with(C().cache->Dir()));
  EXPECT_TRUE(c->parts[2].cache.empty());
  EXPECT_EQ(C().cache->Bytes(), 5);  // the failed copy left no entry behind
  EXPECT_EQ(ReadPart(h, "p1"), "alpha");
  ASSERT_TRUE(engine_->ReleaseContent(ctx_, h.lease_id));
}

TEST_F(ReceivedFilesTest, DirectoryHookRebindsEveryPartOrNone) {
  const std::vector<testing::SnapFile> files = {{0, "a.txt", "aaa"}, {0, "sub/b.txt", "bb"}};
  struct Case {
    std::string name;
    std::function<base::Result<StoredDirectory>(const ReceivedDirectory&)> hook;
    std::string code;
    std::string message;
  };
  const auto stored = [](std::vector<std::string> roots, std::string second = "bb") {
    StoredDirectory d;
    d.files = {std::make_shared<FakeSource>("aaa", "d1", "host:a"),
               std::make_shared<FakeSource>(std::move(second), "d1", "host:b")};
    d.roots = std::move(roots);
    return d;
  };
  // A root whose roots JSON (["..."]) is exactly kMaxStoredRootsJSONBytes long.
  const std::string longest_root(65532, 'x');
  const std::vector<Case> cases = {
      {"stored", [&](const ReceivedDirectory&) { return stored({"/home/u/Docs"}); }, "", ""},
      {"roots JSON of the maximum length",
       [&](const ReceivedDirectory&) { return stored({longest_root}); }, "", ""},
      {"roots JSON too long",
       [&](const ReceivedDirectory&) { return stored({longest_root + "x"}); },
       "limit_exceeded", "custom directory roots exceed limit"},
      {"a root missing", [&](const ReceivedDirectory&) { return stored({}); }, "unavailable",
       "custom directory storage failed"},
      {"a member changed", [&](const ReceivedDirectory&) { return stored({"/r"}, "b"); },
       "source_changed", "custom directory member changed"},
      {"a member without reference",
       [&](const ReceivedDirectory&) {
         StoredDirectory d = stored({"/r"});
         d.files[1] = std::make_shared<FakeSource>("bb", "d1", "");
         return d;
       },
       "unavailable", "custom directory storage failed"},
      {"members read through OpenFile",
       [&](const ReceivedDirectory& dir) -> base::Result<StoredDirectory> {
         EXPECT_EQ(dir.manifest.entries.size(), 4u);
         auto r = dir.open_file(1);
         EXPECT_TRUE(r);
         if (r) {
           EXPECT_EQ(testing::ReadAllOf(**r), "bb");
           (void)(*r)->Close();
         }
         auto out = dir.open_file(2);
         EXPECT_EQ(MessageOf(out.error()), "invalid directory member");
         return base::Err(out.error());
       },
       "unavailable", "custom directory storage failed"},
      {"hook throws",
       [&](const ReceivedDirectory&) -> base::Result<StoredDirectory> {
         throw std::runtime_error("boom");
       },
       "unavailable", "custom directory storage failed"},
  };
  Hooks().store_file =
      [](const base::Context&,
         const ReceivedFile&) -> base::Result<std::shared_ptr<PersistentFileSource>> {
    ADD_FAILURE() << "a snapshot goes to the directory hook";
    return base::Err(base::Error("no"));
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    Hooks().store_directory = [&](const base::Context&, const ReceivedDirectory& d) {
      return tc.hook(d);
    };
    ContentHandle h = ImportSnapshot({{"Docs", true}}, {"sub"}, files);
    auto c = Obj(h.lease_id);
    const int64_t owned = c->owned;
    base::Status st = Finalize(*c);
    if (tc.code.empty()) {
      ASSERT_TRUE(st) << st.error().message();
      EXPECT_TRUE(c->parts[1].path.empty() && c->parts[2].path.empty());
      EXPECT_TRUE(c->parts[1].desc.referenced && c->parts[2].desc.referenced);
      EXPECT_EQ(c->parts[0].tree_roots.size(), 1u);
      EXPECT_EQ(c->owned, owned - 5);
      EXPECT_EQ(ReadPart(h, "p3"), "bb");
      auto refs = engine_->DirectoryReferences(ctx_, h.lease_id);
      ASSERT_TRUE(refs);
      EXPECT_EQ(*refs, c->parts[0].tree_roots);
    } else {
      EXPECT_EQ(CodeOf(st), tc.code);
      EXPECT_EQ(MessageOf(st.error()), tc.message);
      for (size_t i = 1; i < 3; ++i) {
        EXPECT_FALSE(c->parts[i].path.empty());
        EXPECT_FALSE(c->parts[i].desc.referenced);
      }
      EXPECT_TRUE(c->parts[0].tree_roots.empty());
      EXPECT_EQ(c->owned, owned);
    }
    ASSERT_TRUE(engine_->ReleaseContent(ctx_, h.lease_id));
  }

  Hooks().store_directory = nullptr;
  ContentHandle h = ImportSnapshot({{"Docs", true}}, {"sub"}, files);
  base::Status st = Finalize(*Obj(h.lease_id));
  EXPECT_EQ(CodeOf(st), "unsupported");
  EXPECT_EQ(MessageOf(st.error()), "host cannot store directories");
}

// The engine's own received files keep what the host's hooks in its options take, and see the
// cache it opens.
class EngineReceivedFilesTest : public ReceivedFilesTest {
 protected:
  void SetUp() override {
    tweak_ = [this](Options& o) {
      o.store_received_file =
          [this](const base::Context&,
                 const ReceivedFile& f) -> base::Result<std::shared_ptr<PersistentFileSource>> {
        stored_.push_back(f.name);
        std::string bytes = testing::ReadAllOf(*f.reader);
        return std::make_shared<FakeSource>(std::move(bytes), "h1", "host:" + f.name);
      };
    };
    ReceivedFilesTest::SetUp();
  }
  std::vector<std::string> stored_;
};

TEST_F(EngineReceivedFilesTest, TheEngineKeepsReceivedFilesThroughTheHostsHooks) {
  ReceivedFiles& files = *C().received_files;
  EXPECT_TRUE(files.HostStoresFiles());
  ContentHandle h = ImportStaged({{"a.txt", "alpha"}});
  auto c = Obj(h.lease_id);
  ASSERT_TRUE(files.Finalize(ctx_, *c));
  EXPECT_EQ(stored_, std::vector<std::string>{"a.txt"});
  EXPECT_TRUE(c->parts[0].desc.referenced);
  EXPECT_EQ(ReadPart(h, "p1"), "alpha");
  ASSERT_TRUE(engine_->ReleaseContent(ctx_, h.lease_id));
}

TEST_F(ReceivedFilesTest, WithoutHooksTheEngineMovesFilesIntoItsCache) {
  ReceivedFiles& files = *C().received_files;
  EXPECT_FALSE(files.HostStoresFiles());
  ContentHandle h = ImportStaged({{"a.txt", "alpha"}});
  auto c = Obj(h.lease_id);
  ASSERT_TRUE(files.Finalize(ctx_, *c));
  EXPECT_TRUE(c->parts[0].path.starts_with(C().cache->Dir())) << c->parts[0].path;
  EXPECT_EQ(C().cache->Bytes(), 5);
  ASSERT_TRUE(engine_->ReleaseContent(ctx_, h.lease_id));
}

}  // namespace
}  // namespace zuvi::engine
