#include "engine/history/history_content.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/fs.h"
#include "engine/content/content_reader.h"
#include "engine/content/content_test_util.h"
#include "engine/history/history.h"
#include "engine/history/history_test_util.h"
#include "engine/storage.h"
#include "internal/store/store.h"

namespace zuvi::engine {
namespace {

using testing::CodeOf;
using testing::kInstance;
using testing::MessageOf;

const std::string kDigest(64, 'a');

std::string BlobName(char c) { return std::string(32, c); }

store::HistoryPart StoredRep(std::string mime, int64_t size, std::string blob,
                             std::string version = "") {
  store::HistoryPart p;
  p.Kind = "rep";
  p.MIME = std::move(mime);
  p.Size = size;
  p.Blob = std::move(blob);
  p.Version = std::move(version);
  return p;
}

store::HistoryPart StoredFile(std::string name, int64_t size, std::string blob, std::string ref,
                              std::string version = "") {
  store::HistoryPart p;
  p.Kind = "file";
  p.MIME = "application/octet-stream";
  p.Name = std::move(name);
  p.Size = size;
  p.Blob = std::move(blob);
  p.Ref = std::move(ref);
  p.Version = std::move(version);
  return p;
}

store::HistoryItem Item(std::string id, std::vector<store::HistoryPart> parts) {
  store::HistoryItem item;
  item.ID = std::move(id);
  item.Kind = "files";
  item.OriginKind = "local_system";
  item.CreatedMs = 1'700'000'000'000;
  item.UpdatedMs = item.CreatedMs;
  item.TotalBytes = 0;
  for (const auto& p : parts) item.TotalBytes += p.Size;
  item.Parts = std::move(parts);
  item.SearchReady = true;
  return item;
}

// A real store and history, the content store under test and the loader over them.
class HistoryContentTest : public ::testing::Test {
 protected:
  HistoryContentTest() {
    auto storage = OpenSqliteStorage(tmp_.Sub("zuvi.db"), clock_);
    EXPECT_TRUE(storage) << storage.error().message();
    storage_ = std::move(*storage);
    auto hist = History::Open(tmp_.path(), storage_->Db(), int64_t{1} << 30);
    EXPECT_TRUE(hist) << hist.error().message();
    hist_ = std::move(*hist);
    content_.AttachCache(&cache_);
    loader_ =
        std::make_unique<HistoryContentLoader>(storage_->Db(), *hist_, content_, clock_, gate_);
  }
  ~HistoryContentTest() override { (void)storage_->Close(); }

  store::Store& st() { return storage_->Db(); }
  BlobTracker& blobs() { return hist_->Blobs(); }
  void PutBlob(const std::string& blob, const std::string& file, std::string_view bytes) {
    ASSERT_TRUE(base::MkdirAll(hist_->BlobDir(blob), 0700));
    ASSERT_TRUE(base::AtomicReplace(hist_->BlobPath(blob, file), bytes));
  }
  void Insert(const store::HistoryItem& item) {
    auto r = st().InsertHistory(item);
    ASSERT_TRUE(r) << r.error().message();
  }

  testing::TempDir tmp_;
  base::ManualClock clock_;
  testing::FakeCache cache_;
  std::unique_ptr<Storage> storage_;
  std::unique_ptr<History> hist_;
  ContentStore content_{std::string(kInstance), tmp_.Sub("inbox")};
  testing::FakeHistoryGate gate_;
  std::unique_ptr<HistoryContentLoader> loader_;
};

TEST_F(HistoryContentTest, RebuildsEachStoredKindOfPart) {
  PutBlob(BlobName('1'), "data", "<b>hi</b>");
  PutBlob(BlobName('2'), "data", "jpegbytes");
  PutBlob(BlobName('3'), "notes.txt", "notes");
  cache_.paths["c1"] = "/cache/c1/photo.png";
  auto host = std::make_shared<testing::FakeSource>("hosted", "hv1", "host:doc");
  content_.SetResolveFileRef([&](std::string_view ref) -> std::shared_ptr<FileSource> {
    return ref == "host:doc" ? host : nullptr;
  });
  store::HistoryPart text;
  text.Kind = "rep";
  text.MIME = "text/plain";
  text.Size = 5;
  text.Inline = {'h', 'e', 'l', 'l', 'o'};
  store::HistoryPart manifest = text;
  manifest.MIME = std::string(kDirectoryManifestMIME);
  manifest.Ref = R"(["/tmp/a","/tmp/b"])";
  store::HistoryItem item = Item("a1", {text, StoredRep("text/html", 9, BlobName('1')),
                                        StoredRep("image/jpeg", 9, BlobName('2'), kDigest),
                                        StoredFile("notes.txt", 5, BlobName('3'), ""),
                                        StoredFile("photo.png", 7, "", "cache:c1"),
                                        StoredFile("doc.odt", 6, "", "host:doc", "hv1"), manifest});
  const std::string_view app =
      R"({"platform":"linux","identifier":"org.example.editor","attribution":"foreground"})";
  item.SourceApplication.assign(app.begin(), app.end());
  Insert(item);

  auto c = loader_->Load("a1", false);
  ASSERT_TRUE(c) << c.error().message();
  const ContentObj& obj = **c;
  EXPECT_TRUE(obj.id.starts_with(std::string(kInstance) + "-"));
  EXPECT_EQ(obj.refs, 1);
  EXPECT_EQ(obj.total, item.TotalBytes);
  ASSERT_TRUE(obj.source.has_value());
  EXPECT_EQ(obj.source->identifier, "org.example.editor");
  ASSERT_EQ(obj.parts.size(), 7u);
  for (size_t i = 0; i < obj.parts.size(); ++i) {
    EXPECT_EQ(obj.parts[i].desc.id, "p" + std::to_string(i + 1));
  }
  EXPECT_EQ(obj.parts[0].data, text.Inline);
  EXPECT_EQ(obj.parts[1].path, hist_->BlobPath(BlobName('1'), "data"));
  EXPECT_EQ(obj.parts[2].sha256, kDigest);
  EXPECT_EQ(obj.parts[3].desc.kind, "file");
  EXPECT_EQ(obj.parts[3].path, hist_->BlobPath(BlobName('3'), "notes.txt"));
  EXPECT_EQ(obj.parts[4].path, "/cache/c1/photo.png");
  EXPECT_EQ(obj.parts[4].cache, "c1");
  EXPECT_TRUE(obj.parts[5].desc.referenced);
  EXPECT_EQ(obj.parts[5].src, host);
  EXPECT_EQ(obj.parts[5].meta, (FileMeta{6, "hv1"}));
  EXPECT_EQ(obj.parts[6].tree_roots, (std::vector<std::string>{"/tmp/a", "/tmp/b"}));
  EXPECT_EQ(blobs().Holds(BlobName('1')), 1);
  EXPECT_EQ(blobs().Holds(BlobName('3')), 1);
  EXPECT_EQ(cache_.Pins("c1"), 1);
  EXPECT_EQ(content_.LiveCount(), 1u);

  auto staged = OpenPart(base::Context::Background(), obj.parts[1]);
  ASSERT_TRUE(staged);
  EXPECT_EQ(testing::ReadAllOf(**staged), "<b>hi</b>");
  (void)(*staged)->Close();

  content_.Unref(**c);
  EXPECT_EQ(blobs().Holds(BlobName('1')), 0);
  EXPECT_EQ(cache_.Pins("c1"), 0);
  EXPECT_EQ(content_.LiveCount(), 0u);
}

TEST_F(HistoryContentTest, ARequestLoadStopsWithItsContextAndHoldsNothing) {
  PutBlob(BlobName('1'), "data", "abc");
  Insert(Item("a1", {StoredRep("text/plain", 3, BlobName('1'))}));
  auto [cctx, cancel] = base::WithCancel(base::Context::Background());
  cancel();
  EXPECT_EQ(CodeOf(loader_->Load(cctx, "a1", false)), "cancelled");
  EXPECT_EQ(CodeOf(loader_->Retain(cctx, "a1", false)), "cancelled");
  EXPECT_EQ(blobs().Holds(BlobName('1')), 0);
  EXPECT_EQ(content_.LiveCount(), 0u);

  auto c = loader_->Load(base::Context::Background(), "a1", false);
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ(blobs().Holds(BlobName('1')), 1);
  content_.Unref(**c);
}

TEST_F(HistoryContentTest, RefusesDamagedOrMissingContentAndHoldsNothing) {
  cache_.paths["c1"] = "/cache/c1/a";
  PutBlob(BlobName('5'), "data", "abc");
  PutBlob(BlobName('f'), "data", "abcdefgh");
  store::HistoryPart bad_roots = StoredRep(std::string(kDirectoryManifestMIME), 3, BlobName('5'));
  bad_roots.Ref = "{not roots}";
  struct Case {
    std::string what;
    std::vector<store::HistoryPart> parts;
    std::string code, message;
  };
  const std::vector<Case> cases = {
      {"blob gone",
       {StoredFile("a", 1, "", "cache:c1"), StoredRep("text/plain", 3, BlobName('9'))},
       "resource_expired",
       "the stored content is gone"},
      {"blob short",
       {StoredRep("text/plain", 4, BlobName('5'))},
       "resource_expired",
       "the stored content is damaged"},
      {"image longer",
       {StoredRep("image/gif", 3, BlobName('f'), kDigest)},
       "resource_expired",
       "the stored image is damaged"},
      {"image without digest",
       {StoredRep("image/webp", 3, BlobName('5'), "ABC")},
       "resource_expired",
       "the stored image is damaged"},
      {"cache entry gone",
       {StoredFile("a", 1, "", "cache:c1"), StoredFile("b", 1, "", "cache:c2")},
       "resource_expired",
       "cached file content is unavailable"},
      {"bad roots",
       {StoredFile("a", 1, "", "cache:c1"), bad_roots},
       "invalid_argument",
       "invalid stored directory roots"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string id = "bad" + std::to_string(n++);
    Insert(Item(id, c.parts));
    auto got = loader_->Load(id, false);
    ASSERT_FALSE(got) << c.what;
    EXPECT_EQ(CodeOf(got), c.code) << c.what;
    EXPECT_EQ(MessageOf(got.error()), c.message) << c.what;
    EXPECT_EQ(cache_.Pins("c1"), 0) << c.what;
    EXPECT_EQ(blobs().Holds(BlobName('5')), 0) << c.what;
    EXPECT_EQ(content_.LiveCount(), 0u) << c.what;
  }

  // A longer blob is fine for an ordinary representation.
  Insert(Item("long", {StoredRep("text/plain", 3, BlobName('f'))}));
  auto ok = loader_->Load("long", false);
  ASSERT_TRUE(ok) << ok.error().message();
  content_.Unref(**ok);

  auto missing = loader_->Load("nope", false);
  EXPECT_EQ(CodeOf(missing), "not_found");
  EXPECT_EQ(MessageOf(missing.error()), "no such history item");
}

TEST_F(HistoryContentTest, SendRefusesItemsWithSyncBlocked) {
  store::HistoryItem item = Item("blocked", {StoredRep("text/plain", 3, "")});
  item.Parts[0].Inline = {'a', 'b', 'c'};
  item.SyncBlocked = true;
  Insert(item);
  auto send = loader_->Load("blocked", true);
  EXPECT_EQ(CodeOf(send), "sync_disabled");
  EXPECT_EQ(MessageOf(send.error()), "history synchronization is prohibited");
  auto read = loader_->Load("blocked", false);
  ASSERT_TRUE(read);
  content_.Unref(**read);
}

TEST_F(HistoryContentTest, DeletedItemKeepsItsBlobsWhileTheContentLives) {
  PutBlob(BlobName('d'), "data", "abc");
  Insert(Item("d1", {StoredRep("text/plain", 3, BlobName('d'))}));
  auto c = loader_->Load("d1", false);
  ASSERT_TRUE(c);
  ContentHandle h = content_.LeaseHeld(*c);
  {
    std::lock_guard lock(hist_->mu());
    auto del = st().DeleteHistory("d1", 0);
    ASSERT_TRUE(del);
    hist_->DropUnreferenced(st(), del->Blobs);
  }
  EXPECT_TRUE(std::filesystem::exists(hist_->BlobDir(BlobName('d'))));
  auto r = ReadContentPart(content_, base::Context::Background(), h.lease_id, "p1");
  ASSERT_TRUE(r);
  ASSERT_TRUE(content_.Release(h.lease_id));
  EXPECT_EQ(testing::ReadAllOf(**r), "abc");
  EXPECT_TRUE(std::filesystem::exists(hist_->BlobDir(BlobName('d'))));
  ASSERT_TRUE((*r)->Close());
  EXPECT_FALSE(std::filesystem::exists(hist_->BlobDir(BlobName('d'))));
}

TEST_F(HistoryContentTest, UnresolvedHostFilesAreListedButCannotBeOpened) {
  Insert(Item("h1", {StoredFile("doc.odt", 6, "", "host:gone", "v1")}));
  auto c = loader_->Load("h1", false);
  ASSERT_TRUE(c);
  EXPECT_TRUE((*c)->parts[0].desc.referenced);
  auto r = OpenPart(base::Context::Background(), (*c)->parts[0]);
  ASSERT_FALSE(r);
  EXPECT_EQ(CodeOf(r), "source_changed");
  EXPECT_EQ(MessageOf(r.error()), "the file is gone");
  content_.Unref(**c);
}

TEST_F(HistoryContentTest, RollbackRemovesTheItemOrOnlyItsDedupEntry) {
  PutBlob(BlobName('e'), "data", "abc");
  const store::DedupKey key{"peer", "t1", "v"};
  store::Dedup dedup{key, "", clock_.Now(), 60'000, 100};
  auto inserted =
      st().InsertHistoryDedup(dedup, Item("r1", {StoredRep("text/plain", 3, BlobName('e'))}));
  ASSERT_TRUE(inserted) << inserted.error().message();

  loader_->RollbackReceived("r1", key);
  EXPECT_TRUE(st().GetHistory("r1", 0, false).error().Is(store::kErrNoHistoryItem));
  EXPECT_FALSE(std::filesystem::exists(hist_->BlobDir(BlobName('e'))));
  EXPECT_EQ(cache_.reaps, 1);
  const std::vector<std::vector<std::string>> published = {{"r1"}};
  EXPECT_EQ(gate_.Changes(), published);

  loader_->RollbackReceived("r1", key);  // already gone: nothing to publish
  EXPECT_EQ(gate_.Changes(), published);
  EXPECT_EQ(cache_.reaps, 1);
}

}  // namespace
}  // namespace zuvi::engine
