#include "engine/received/directory_snapshot.h"

#include <gtest/gtest.h>

#include "engine/directory_test_util.h"
#include "engine/received/directory_manifest.h"

namespace zuvi::engine {
namespace {

using testing::CodeOf;
using testing::FakeFolder;
using testing::FakeSource;
using testing::MessageOf;

class DirectorySnapshotTest : public testing::FolderEngineTest {
 protected:
  // Prepares a snapshot of the selection, records the stages, and hands back the object with the
  // caller's reference (released at the end of the test).
  base::Result<std::shared_ptr<ContentObj>> Prepare(const ContentHandle& selection) {
    auto sel = Obj(selection.lease_id);
    auto out = C().directory_snapshots->Prepare(
        ctx_, *sel, [this](std::string_view s) { stages_.emplace_back(s); });
    if (out) held_.push_back(*out);
    return out;
  }
  void TearDown() override {
    for (auto& c : held_) C().content->Unref(*c);
    FolderEngineTest::TearDown();
  }
  std::vector<std::string> StagingDirs() {
    std::vector<std::string> out;
    for (const std::string& n : testing::Entries(dir_.Sub("profile/inbox"))) {
      if (n.starts_with("zuvi-content-")) out.push_back(n);
    }
    return out;
  }

  std::vector<std::string> stages_;
  std::vector<std::shared_ptr<ContentObj>> held_;
};

TEST_F(DirectorySnapshotTest, SingleFileBecomesOneRootWithRealDigest) {
  auto src = std::make_shared<FakeSource>("hello world", "v1");
  ContentHandle sel = ImportSelection({{"notes.txt", src}});
  auto snap = Prepare(sel);
  ASSERT_TRUE(snap) << snap.error().message();
  const ContentObj& c = **snap;
  ASSERT_EQ(c.parts.size(), 2u);
  EXPECT_EQ(c.parts[0].desc.mime, kDirectoryManifestMIME);
  EXPECT_EQ(c.parts[1].desc.name, "notes.txt");
  EXPECT_FALSE(c.parts[1].path.empty());  // a staged copy, not the host's source
  const std::string json(c.parts[0].data->begin(), c.parts[0].data->end());
  EXPECT_EQ(static_cast<int64_t>(json.size()), c.parts[0].desc.size);
  auto m = DirectoryManifest(c);
  ASSERT_TRUE(m && *m) << (m ? "none" : m.error().message());
  ASSERT_EQ((*m)->roots.size(), 1u);
  EXPECT_EQ((*m)->roots[0].name, "notes.txt");
  EXPECT_FALSE((*m)->roots[0].directory);
  ASSERT_EQ((*m)->entries.size(), 1u);
  EXPECT_EQ((*m)->entries[0].path, "");
  EXPECT_EQ((*m)->entries[0].sha256, testing::Sha256Hex("hello world"));
  EXPECT_EQ(stages_, (std::vector<std::string>{"scanning", "preparing"}));
  EXPECT_TRUE(VerifyDirectory(ctx_, c));
  // The source was opened at admission, at the first read and at the end: nothing more.
  EXPECT_EQ(src->opens.load(), 4);  // the import of the selection opened it once too
  EXPECT_EQ(src->opens.load(), src->closes.load());
}

TEST_F(DirectorySnapshotTest, FolderTreeInListingOrderAndListingVerified) {
  auto folder = std::make_shared<FakeFolder>();
  folder->AddDir("sub");
  folder->AddFile("a.txt", "aaa");
  folder->AddFile("sub/b.txt", "bb");
  auto single = std::make_shared<FakeSource>("x", "v1");
  ContentHandle sel = ImportSelection({{"Docs", folder}, {"one.bin", single}});
  auto snap = Prepare(sel);
  ASSERT_TRUE(snap) << snap.error().message();
  EXPECT_EQ(folder->verifies, 1);
  auto m = DirectoryManifest(**snap);
  ASSERT_TRUE(m && *m);
  const auto& e = (*m)->entries;
  ASSERT_EQ(e.size(), 5u);
  EXPECT_TRUE(e[0].directory && e[0].path.empty() && e[0].root == 0);
  EXPECT_EQ(e[1].path, "sub");
  EXPECT_EQ(e[2].path, "a.txt");
  EXPECT_EQ(e[2].file, 0);
  EXPECT_EQ(e[3].path, "sub/b.txt");
  EXPECT_EQ(e[3].sha256, testing::Sha256Hex("bb"));
  EXPECT_EQ(e[4].root, 1);
  EXPECT_EQ(e[4].file, 2);
  EXPECT_EQ((*snap)->parts[2].desc.name, "b.txt");
  EXPECT_EQ((*snap)->parts[3].desc.name, "one.bin");
  EXPECT_TRUE(VerifyDirectory(ctx_, **snap));
}

TEST_F(DirectorySnapshotTest, RefusalsBeforeAndDuringTheScan) {
  struct Case {
    std::string name;
    std::function<void(Settings&)> settings;
    std::function<void(FakeFolder&)> folder;
    std::string code;
    std::string message;
    bool scanned;
  };
  const std::vector<Case> cases = {
      {"sync off", [](Settings& s) { s.sync.enabled = false; }, nullptr, "sync_disabled",
       "directory send is disabled", false},
      {"files off", [](Settings& s) { s.sync.files = false; }, nullptr, "sync_disabled",
       "directory send is disabled", false},
      {"policy", [](Settings& s) { s.backend_policies["peer"].files = false; }, nullptr,
       "sync_disabled", "directory send is disabled by backend policy", false},
      {"cross-network 0", [](Settings& s) { s.sync.cross_network_file_max_bytes = 0; }, nullptr,
       "limit_exceeded", "files exceed the cross-network file limit", false},
      {"cross-network sum", [](Settings& s) { s.sync.cross_network_file_max_bytes = 5; },
       [](FakeFolder& f) {
         f.AddFile("a", "aaa");
         f.AddFile("b", "bbb");
       },
       "limit_exceeded", "files exceed the cross-network file limit", true},
      {"per-file cap", [](Settings& s) { s.limits.max_file_bytes = 2; },
       [](FakeFolder& f) { f.AddFile("a", "aaa"); }, "limit_exceeded",
       "directory file limit exceeded", true},
      {"cap is the total without a per-file cap",
       [](Settings& s) {
         s.limits.max_file_bytes = 0;
         s.limits.max_total_bytes = 2;
       },
       [](FakeFolder& f) { f.AddFile("a", "aaa"); }, "limit_exceeded",
       "directory file limit exceeded", true},
      {"total", [](Settings& s) { s.limits.max_total_bytes = 5; },
       [](FakeFolder& f) {
         f.AddFile("a", "aaa");
         f.AddFile("b", "bbb");
       },
       "limit_exceeded", "directory total limit exceeded", true},
      {"directory with a size", nullptr,
       [](FakeFolder& f) {
         f.entries.push_back({"d", true, 7, nullptr});
       },
       "invalid_argument", "invalid selected directory structure", true},
      {"child before parent", nullptr, [](FakeFolder& f) { f.AddFile("x/a", "a"); },
       "invalid_argument", "invalid selected directory structure", true},
      {"no verify", nullptr, [](FakeFolder& f) { f.with_verify = false; }, "invalid_argument",
       "invalid directory listing", true},
      {"verify fails", nullptr,
       [](FakeFolder& f) { f.verify_error = base::PathError("open", "x", ENOENT); },
       "source_changed", "the file is gone", true},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    Settings saved;
    EditSettings([&](Settings& s) {
      saved = s;
      s.limits.max_total_bytes = 1 << 20;
      if (tc.settings) tc.settings(s);
    });
    auto folder = std::make_shared<FakeFolder>();
    if (tc.folder) tc.folder(*folder);
    ContentHandle sel = ImportSelection({{"Docs", folder}});
    const size_t staged_before = StagingDirs().size();
    stages_.clear();
    auto snap = Prepare(sel);
    ASSERT_FALSE(snap);
    EXPECT_EQ(CodeOf(snap), tc.code);
    EXPECT_EQ(MessageOf(snap.error()), tc.message);
    EXPECT_EQ(!stages_.empty(), tc.scanned);
    EXPECT_EQ(StagingDirs().size(), staged_before);  // nothing staged stays behind
    if (tc.message == "files exceed the cross-network file limit") {
      EXPECT_TRUE(IsShared(snap.error(), ErrCrossNetworkLimit()));
    }
    EditSettings([&](Settings& s) { s = saved; });
    ASSERT_TRUE(engine_->ReleaseContent(ctx_, sel.lease_id));
  }
}

TEST_F(DirectorySnapshotTest, SelectionsThatCannotBecomeSnapshots) {
  // A representation part.
  testing::ScriptedReader text("hi");
  ContentInput in;
  in.representations.push_back({"text/plain", 2, &text});
  auto rep = engine_->ImportContent(ctx_, in);
  ASSERT_TRUE(rep);
  auto snap = Prepare(*rep);
  EXPECT_EQ(MessageOf(snap.error()), "directory selections cannot contain alternate formats");

  // A staged file has no source.
  testing::ScriptedReader bytes("abc");
  ContentInput staged;
  staged.files.push_back({"a.txt", "", 3, &bytes, nullptr});
  auto file = engine_->ImportContent(ctx_, staged);
  ASSERT_TRUE(file);
  snap = Prepare(*file);
  EXPECT_EQ(CodeOf(snap), "unsupported");
  EXPECT_EQ(MessageOf(snap.error()), "selection source is unavailable");

  // A directory reference whose source cannot list.
  ContentObj sel;
  PartRec ref;
  ref.desc = {"p1", std::string(part_kinds::kFile), std::string(kDirectoryReferenceMIME), "Docs", 0,
              true};
  ref.src = std::make_shared<FakeSource>("", "v1");
  sel.parts.push_back(ref);
  snap = C().directory_snapshots->Prepare(ctx_, sel, nullptr);
  EXPECT_EQ(CodeOf(snap), "unsupported");
  EXPECT_EQ(MessageOf(snap.error()), "directory source adapter unavailable");
}

TEST_F(DirectorySnapshotTest, FileChangedWhileReadFailsAndLeavesNothing) {
  auto folder = std::make_shared<FakeFolder>();
  auto src = folder->AddFile("a.txt", "aaa");
  ContentHandle sel = ImportSelection({{"Docs", folder}});
  // Admission and the first read see v1; the check at the end sees v2.
  struct Changing final : public FakeSource {
    Changing() : FakeSource("aaa", "v1") {}
    base::Result<OpenedFile> Open(const base::Context& ctx) override {
      auto o = FakeSource::Open(ctx);
      if (o && opens.load() >= 3) o->meta.version = "v2";
      return o;
    }
  };
  folder->entries[1].source = std::make_shared<Changing>();
  const size_t before = StagingDirs().size();
  auto snap = Prepare(sel);
  ASSERT_FALSE(snap);
  EXPECT_EQ(CodeOf(snap), "source_changed");
  EXPECT_EQ(MessageOf(snap.error()), "source changed during preparation");
  EXPECT_EQ(StagingDirs().size(), before);
  (void)src;
}

TEST_F(DirectorySnapshotTest, FolderLimitsAcceptTheMaximumAndRefuseOneMore) {
  EditSettings([](Settings& s) { s.limits.max_total_bytes = 1 << 20; });
  // 1 root + 2047 folders + 2048 files = 4096 entries.
  auto full = std::make_shared<FakeFolder>();
  for (int i = 0; i < 2047; ++i) full->AddDir("d" + std::to_string(i));
  for (int i = 0; i < 2048; ++i) full->AddFile("d" + std::to_string(i % 2047) + "/f", "z");
  full->entries.back().path = "last";  // 2048 files, names unique
  auto sel = ImportSelection({{"Big", full}});
  auto snap = Prepare(sel);
  ASSERT_TRUE(snap) << snap.error().message();
  EXPECT_EQ((*snap)->parts.size(), 2049u);

  full->AddDir("one-more");
  snap = Prepare(sel);
  EXPECT_EQ(MessageOf(snap.error()), "too many directory entries");

  auto files = std::make_shared<FakeFolder>();
  for (int i = 0; i < 2049; ++i) files->AddFile("f" + std::to_string(i), "z");
  auto sel2 = ImportSelection({{"Many", files}});
  snap = Prepare(sel2);
  EXPECT_EQ(MessageOf(snap.error()), "directory file limit exceeded");

  std::vector<std::pair<std::string, std::shared_ptr<FileSource>>> roots;
  for (int i = 0; i < 129; ++i) {
    roots.emplace_back("r" + std::to_string(i), std::make_shared<FakeSource>("", "v1"));
  }
  auto many = ImportSelection(roots);
  snap = Prepare(many);
  EXPECT_EQ(MessageOf(snap.error()), "too many selected roots");
  roots.pop_back();
  snap = Prepare(ImportSelection(roots));
  EXPECT_TRUE(snap) << snap.error().message();
}

TEST_F(DirectorySnapshotTest, VerifyCatchesAlteredBytesAndPassesPlainContent) {
  ContentHandle snap = ImportSnapshot({{"Docs", true}}, {}, {{0, "a.txt", "abc"}});
  auto c = Obj(snap.lease_id);
  EXPECT_TRUE(VerifyDirectory(ctx_, *c));
  {
    base::File f = *base::File::Open(c->parts[1].path, base::OpenMode::kWrite);
    ASSERT_TRUE(f.Write(base::AsBytes("abd")));
  }
  base::Status st = VerifyDirectory(ctx_, *c);
  EXPECT_EQ(MessageOf(st.error()), "directory payload integrity failed");

  testing::ScriptedReader text("hi");
  ContentInput in;
  in.representations.push_back({"text/plain", 2, &text});
  auto plain = engine_->ImportContent(ctx_, in);
  ASSERT_TRUE(plain);
  EXPECT_TRUE(VerifyDirectory(ctx_, *Obj(plain->lease_id)));
}

TEST_F(DirectorySnapshotTest, ManifestLookupRefusesDuplicatesAndBadManifests) {
  ContentObj c;
  PartRec a;
  a.desc.mime = std::string(kDirectoryManifestMIME);
  a.data = std::vector<uint8_t>{'{', '}'};
  c.parts.push_back(a);
  auto m = DirectoryManifest(c);
  EXPECT_EQ(MessageOf(m.error()), "invalid directory manifest");
  c.parts.push_back(a);
  m = DirectoryManifest(c);
  EXPECT_EQ(MessageOf(m.error()), "duplicate directory manifest");
  c.parts.clear();
  m = DirectoryManifest(c);
  ASSERT_TRUE(m);
  EXPECT_FALSE(*m);
}

// The backends' effective policies decide together: one that takes files is enough, none is a
// refusal, and an engine without any backend takes no files at all.
class DirectorySnapshotBackendsTest : public DirectorySnapshotTest {
 protected:
  DirectorySnapshotBackendsTest() {
    tweak_ = [this](Options& o) { o.extra_backends = backends_; };
  }
  std::string Outcome() {
    stages_.clear();
    auto folder = std::make_shared<FakeFolder>();
    folder->AddFile("a.txt", "aaa");
    ContentHandle sel = ImportSelection({{"Docs", folder}});
    auto snap = Prepare(sel);
    EXPECT_TRUE(engine_->ReleaseContent(ctx_, sel.lease_id));
    return snap ? "prepared" : MessageOf(snap.error());
  }
  std::vector<std::string> backends_ = {"lan", "peer"};
};

TEST_F(DirectorySnapshotBackendsTest, OneBackendTakingFilesIsEnough) {
  EditSettings([](Settings& s) { s.backend_policies["lan"].files = false; });
  EXPECT_EQ(Outcome(), "prepared");
  EditSettings([](Settings& s) { s.backend_policies["peer"].files = false; });
  EXPECT_EQ(Outcome(), "directory send is disabled by backend policy");
  EXPECT_TRUE(stages_.empty());  // refused before the scan
}

class DirectorySnapshotNoBackendTest : public DirectorySnapshotBackendsTest {
 protected:
  DirectorySnapshotNoBackendTest() { backends_.clear(); }
};

TEST_F(DirectorySnapshotNoBackendTest, NothingTakesFiles) {
  EXPECT_EQ(Outcome(), "directory send is disabled by backend policy");
}

}  // namespace
}  // namespace zuvi::engine
