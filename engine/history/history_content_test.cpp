#include "engine/history/history_content.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/fs.h"
#include "engine/content/content_hash.h"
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

// A stored image is read only while its bytes still match the digest stored with it.
TEST_F(HistoryContentTest, AStoredImageIsReadOnlyWhileItMatchesItsDigest) {
  const std::string bytes = "GIF89a stored picture";
  ContentSha256 h;
  h.Update(bytes);
  const std::string digest = h.FinalHex();
  const int64_t size = static_cast<int64_t>(bytes.size());
  PutBlob(BlobName('1'), "data", bytes);
  Insert(Item("sound", {StoredRep("image/gif", size, BlobName('1'), digest)}));
  std::string flipped = bytes;
  flipped[10] ^= 0x04;
  PutBlob(BlobName('2'), "data", flipped);
  Insert(Item("flipped", {StoredRep("image/gif", size, BlobName('2'), digest)}));

  auto sound = loader_->Load("sound", false);
  ASSERT_TRUE(sound) << sound.error().message();
  auto reader = OpenPart(base::Context::Background(), (*sound)->parts[0]);
  ASSERT_TRUE(reader) << reader.error().message();
  EXPECT_EQ(testing::ReadAllOf(**reader), bytes);
  (void)(*reader)->Close();
  content_.Unref(**sound);

  auto damaged = loader_->Load("flipped", false);
  ASSERT_TRUE(damaged) << damaged.error().message();
  for (int open = 0; open < 2; ++open) {
    auto refused = OpenPart(base::Context::Background(), (*damaged)->parts[0]);
    ASSERT_FALSE(refused) << "altered bytes were handed out";
    EXPECT_EQ(CodeOf(refused), "resource_expired");
    EXPECT_EQ(MessageOf(refused.error()), "the stored image is damaged");
  }
  content_.Unref(**damaged);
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

// What a lease gives for one part: its descriptor, where its bytes come from, and the bytes.
struct PartView {
  PartDescriptor desc;
  std::optional<std::vector<uint8_t>> data;
  std::string path, sha256, cache;
  std::vector<std::string> tree_roots;
  std::shared_ptr<FileSource> src;
  FileMeta meta;
  std::string bytes, open_error;
  bool operator==(const PartView&) const = default;
};

PartView ViewOf(const PartRec& p) {
  PartView v{p.desc, p.data, p.path, p.sha256, p.cache, p.tree_roots, p.src, p.meta, "", ""};
  auto r = OpenPart(base::Context::Background(), p);
  if (r) {
    v.bytes = testing::ReadAllOf(**r);
    (void)(*r)->Close();
  } else {
    v.open_error = r.error().message();
  }
  return v;
}

// Part n of the whole item's lease, with the error the content route gave for a part past the
// item's last one.
base::Result<PartView> WholeItemPart(ContentStore& content, const HistoryContentLoader& loader,
                                     std::string_view id, size_t n, bool for_send) {
  ZUVI_ASSIGN_OR_RETURN(ContentHandle h, loader.Retain(base::Context::Background(), id, for_send));
  auto leased = content.LookupContent(h.lease_id, false);
  EXPECT_TRUE(leased);
  base::Result<PartView> out = Fail(codes::kNotFound, "no such part");
  if (leased && n < (*leased)->parts.size()) out = ViewOf((*leased)->parts[n]);
  EXPECT_TRUE(content.Release(h.lease_id));
  return out;
}

// The same through a lease on that part alone, which must hold exactly that part.
base::Result<PartView> OnePart(ContentStore& content, const HistoryContentLoader& loader,
                               std::string_view id, size_t n, bool for_send) {
  ZUVI_ASSIGN_OR_RETURN(ContentHandle h,
                        loader.RetainPart(base::Context::Background(), id, n, for_send));
  auto leased = content.LookupContent(h.lease_id, false);
  EXPECT_TRUE(leased);
  base::Result<PartView> out = base::Err("no part in the lease");
  if (leased && (*leased)->parts.size() == 1) {
    out = ViewOf((*leased)->parts[0]);
    EXPECT_EQ(h.content.parts, std::vector<PartDescriptor>{out->desc});
    EXPECT_EQ(h.content.total_size, out->desc.size);
  }
  EXPECT_TRUE(content.Release(h.lease_id));
  return out;
}

TEST_F(HistoryContentTest, OnePartGivesWhatTheWholeItemGivesForThatPart) {
  cache_.paths["c1"] = tmp_.Sub("c1");
  cache_.paths["c2"] = tmp_.Sub("c2");
  ASSERT_TRUE(base::AtomicReplace(tmp_.Sub("c1"), "first file"));
  ASSERT_TRUE(base::AtomicReplace(tmp_.Sub("c2"), "second file"));
  PutBlob(BlobName('1'), "data", "<b>hi</b>");
  PutBlob(BlobName('2'), "notes.txt", "notes");
  auto host = std::make_shared<testing::FakeSource>("hosted", "hv1", "host:doc");
  content_.SetResolveFileRef([&](std::string_view ref) -> std::shared_ptr<FileSource> {
    return ref == "host:doc" ? host : nullptr;
  });
  // A folder item: its manifest with the folder's roots, then its files.
  store::HistoryPart manifest = StoredRep(std::string(kDirectoryManifestMIME), 2, "");
  manifest.Inline = {'{', '}'};
  manifest.Ref = R"(["/home/u/tree"])";
  store::HistoryItem folder = Item("folder", {manifest, StoredFile("a.txt", 10, "", "cache:c1"),
                                              StoredFile("notes.txt", 5, BlobName('2'), ""),
                                              StoredFile("doc.odt", 6, "", "host:doc", "hv1"),
                                              StoredFile("b.txt", 11, "", "cache:c2")});
  const std::string_view app = R"({"platform":"linux","identifier":"org.example.files"})";
  folder.SourceApplication.assign(app.begin(), app.end());
  Insert(folder);
  Insert(Item("gone", {StoredRep("text/html", 9, BlobName('1')),
                       StoredRep("text/plain", 3, BlobName('9'))}));
  store::HistoryItem blocked = Item("blocked", {StoredRep("text/html", 9, BlobName('1'))});
  blocked.SyncBlocked = true;
  Insert(blocked);
  Insert(Item("deleted", {StoredRep("text/html", 9, BlobName('1'))}));
  {
    std::lock_guard lock(hist_->mu());
    ASSERT_TRUE(st().DeleteHistory("deleted", 0));
  }
  store::HistoryItem expired = Item("expired", {StoredRep("text/html", 9, BlobName('1'))});
  expired.ExpiresMs = clock_.Now();
  Insert(expired);

  struct Case {
    std::string what, id;
    size_t part;
    bool for_send;
    std::string code, message;  // empty code: the part is read
  };
  const std::vector<Case> cases = {
      {"folder manifest, first", "folder", 0, false, "", ""},
      {"cached file, middle", "folder", 1, false, "", ""},
      {"file in a blob", "folder", 2, false, "", ""},
      {"host file", "folder", 3, false, "", ""},
      {"cached file, last", "folder", 4, false, "", ""},
      {"past the last part", "folder", 5, false, "not_found", "no such part"},
      {"far past the last part", "folder", SIZE_MAX, false, "not_found", "no such part"},
      {"deleted item", "deleted", 0, false, "not_found", "no such history item"},
      {"expired item", "expired", 0, false, "not_found", "no such history item"},
      {"unknown item", "nope", 0, false, "not_found", "no such history item"},
      {"part whose blob is gone", "gone", 1, false, "resource_expired",
       "the stored content is gone"},
      {"send of a blocked item", "blocked", 0, true, "sync_disabled",
       "history synchronization is prohibited"},
      {"read of a blocked item", "blocked", 0, false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto whole = WholeItemPart(content_, *loader_, c.id, c.part, c.for_send);
    auto one = OnePart(content_, *loader_, c.id, c.part, c.for_send);
    if (c.code.empty()) {
      ASSERT_TRUE(whole) << whole.error().message();
      ASSERT_TRUE(one) << one.error().message();
      EXPECT_EQ(*one, *whole);
      EXPECT_EQ(one->open_error, "");
    } else {
      ASSERT_FALSE(whole);
      ASSERT_FALSE(one);
      EXPECT_EQ(CodeOf(one), c.code);
      EXPECT_EQ(MessageOf(one.error()), c.message);
      EXPECT_EQ(CodeOf(whole), c.code);
      EXPECT_EQ(MessageOf(whole.error()), c.message);
    }
    EXPECT_EQ(cache_.Pins("c1"), 0);
    EXPECT_EQ(cache_.Pins("c2"), 0);
    EXPECT_EQ(blobs().Holds(BlobName('1')), 0);
    EXPECT_EQ(blobs().Holds(BlobName('2')), 0);
    EXPECT_EQ(content_.LiveCount(), 0u);
  }

  // A part is refused for its own stored bytes alone: the intact part of an item whose other
  // part is gone is still read.
  auto intact = OnePart(content_, *loader_, "gone", 0, false);
  ASSERT_TRUE(intact) << intact.error().message();
  EXPECT_EQ(intact->bytes, "<b>hi</b>");
  auto cancelled = base::WithCancel(base::Context::Background());
  cancelled.second();
  EXPECT_EQ(CodeOf(loader_->RetainPart(cancelled.first, "folder", 0, false)), "cancelled");
}

// A folder item of n files, each a received file in the cache.
store::HistoryItem CachedFolder(const std::string& id, int n, testing::FakeCache& cache) {
  store::HistoryPart manifest = StoredRep(std::string(kDirectoryManifestMIME), 2, "");
  manifest.Inline = {'{', '}'};
  std::vector<store::HistoryPart> parts = {manifest};
  for (int i = 0; i < n; ++i) {
    const std::string entry = id + "-" + std::to_string(i);
    cache.paths[entry] = "/cache/" + entry;
    parts.push_back(StoredFile("f" + std::to_string(i), 1, "", "cache:" + entry));
  }
  return Item(id, std::move(parts));
}

TEST_F(HistoryContentTest, OnePartCostsTheSameWhateverTheItemsPartCount) {
  Insert(CachedFolder("small", 2, cache_));
  Insert(CachedFolder("large", 1000, cache_));
  const base::Context ctx = base::Context::Background();
  // Rows the store reads for the call, and the cache entries pinned while its object lives.
  struct Cost {
    int64_t rows = 0;
    int pins = 0;
  };
  // The store's own short-term index rebuild reads a batch on its thread once after the open, at a
  // moment a loaded machine chooses: the lower of two measures is the call's own.
  auto cost = [&](auto&& load) {
    Cost best;
    for (int attempt = 0; attempt < 2; ++attempt) {
      const int64_t before = st().WriteHandle().RowsRead();
      auto c = load();
      EXPECT_TRUE(c) << c.error().message();
      Cost out{st().WriteHandle().RowsRead() - before, 0};
      for (const auto& [entry, path] : cache_.paths) out.pins += cache_.Pins(entry);
      if (c) content_.Unref(**c);
      best = attempt == 0 ? out : Cost{std::min(best.rows, out.rows), out.pins};
    }
    return best;
  };
  const Cost small_part = cost([&] { return loader_->LoadPart(ctx, "small", 2, false); });
  const Cost large_part = cost([&] { return loader_->LoadPart(ctx, "large", 1000, false); });
  EXPECT_EQ(large_part.rows, small_part.rows);
  EXPECT_EQ(small_part.pins, 1);
  EXPECT_EQ(large_part.pins, 1);
  EXPECT_EQ(cache_.Pins("large-999"), 0);
  // The whole item reads and pins every part, so the counts above do see them.
  const Cost large_item = cost([&] { return loader_->Load(ctx, "large", false); });
  EXPECT_GE(large_item.rows, 1000);
  EXPECT_EQ(large_item.pins, 1000);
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
