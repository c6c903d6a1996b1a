#include "engine/content/content_store.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/fs.h"
#include "engine/content/content_reader.h"
#include "engine/content/content_test_util.h"
#include "engine/history/history.h"

namespace zuvi::engine {
namespace {

using testing::CodeOf;
using testing::kInstance;
using testing::MessageOf;

PartRec Rep(std::string mime, std::string bytes) {
  PartRec p;
  p.desc.kind = std::string(part_kinds::kRepresentation);
  p.desc.mime = std::move(mime);
  p.desc.size = static_cast<int64_t>(bytes.size());
  p.data = std::vector<uint8_t>(bytes.begin(), bytes.end());
  return p;
}

PartRec File(std::string name, int64_t size, std::string path = "") {
  PartRec p;
  p.desc.kind = std::string(part_kinds::kFile);
  p.desc.mime = "application/octet-stream";
  p.desc.name = std::move(name);
  p.desc.size = size;
  p.path = std::move(path);
  return p;
}

class ContentStoreTest : public ::testing::Test {
 protected:
  ContentStoreTest() : store_(std::string(kInstance), tmp_.Sub("inbox")) {}

  // A live object with one text part and a staging directory, and its first lease.
  ContentHandle Live(int64_t owned = 0) {
    auto c = std::make_shared<ContentObj>();
    c->id = store_.NewID();
    c->parts.push_back(Rep("text/plain", "hi"));
    c->parts[0].desc.id = "p1";
    c->total = 2;
    c->owned = owned;
    EXPECT_TRUE(store_.EnsureContentDir(*c));
    return store_.RegisterWithLease(std::move(c));
  }

  testing::TempDir tmp_;
  ContentStore store_;
};

TEST_F(ContentStoreTest, IdsCarryTheInstancePrefix) {
  const std::string id = store_.NewID();
  ASSERT_EQ(id.size(), kInstance.size() + 1 + 16);
  EXPECT_TRUE(id.starts_with(std::string(kInstance) + "-"));
  EXPECT_NE(id, store_.NewID());
}

TEST_F(ContentStoreTest, UnfiledIdsAreAnsweredByTheirClass) {
  ContentHandle h = Live();
  const std::string lease = h.lease_id;
  ASSERT_TRUE(store_.Release(lease));  // tombstoned now, and so is the content
  const std::string unissued = std::string(kInstance) + "-00000000000000ff";
  const std::string earlier = "fedcba9876543210-00000000000000ff";

  struct Case {
    std::string what;
    std::function<base::Status()> call;
    std::string code;
    std::string message;
  };
  const auto lookup = [this](std::string id) {
    return [this, id]() -> base::Status {
      auto r = store_.LookupContent(id, false);
      if (!r) return base::Err(r.error());
      return {};
    };
  };
  const auto retain = [this](std::string id) {
    return [this, id]() -> base::Status {
      auto r = store_.Retain(id);
      if (!r) return base::Err(r.error());
      return {};
    };
  };
  const auto release = [this](std::string id) {
    return [this, id]() { return store_.Release(id); };
  };
  const auto leased = [this](std::string id) {
    return [this, id]() -> base::Status {
      std::lock_guard lock(store_.mu());
      auto r = store_.LeasedLocked(id, "p1");
      if (!r) return base::Err(r.error());
      return {};
    };
  };
  const std::vector<Case> cases = {
      {"release tombstoned", release(lease), "", ""},
      {"release unissued", release(unissued), "not_found", "no such lease"},
      {"release earlier", release(earlier), "resource_expired",
       "the lease belongs to an earlier instance"},
      {"release short id", release("abc"), "resource_expired",
       "the lease belongs to an earlier instance"},
      {"lookup tombstoned", lookup(lease), "resource_expired", "the lease is no longer valid"},
      {"lookup unissued", lookup(unissued), "not_found", "no such lease"},
      {"lookup earlier", lookup(earlier), "resource_expired", "the lease is no longer valid"},
      {"leased unissued", leased(unissued), "not_found", "no such lease"},
      {"leased tombstoned", leased(lease), "resource_expired", "the lease is no longer valid"},
      {"retain dropped", retain(h.content.id), "resource_expired",
       "the content is no longer available"},
      {"retain unissued", retain(unissued), "not_found", "no such content"},
      {"retain earlier", retain(earlier), "resource_expired", "the content is no longer available"},
  };
  for (const Case& c : cases) {
    base::Status st = c.call();
    EXPECT_EQ(CodeOf(st), c.code) << c.what;
    if (!st) {
      EXPECT_EQ(MessageOf(st.error()), c.message) << c.what;
    }
  }
}

TEST_F(ContentStoreTest, EmptyLeaseLooksUpNothing) {
  auto r = store_.LookupContent("", true);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, nullptr);
}

TEST_F(ContentStoreTest, LeasedLockedNeedsTheExactPart) {
  ContentHandle h = Live();
  std::lock_guard lock(store_.mu());
  EXPECT_TRUE(store_.LeasedLocked(h.lease_id, "p1"));
  auto missing = store_.LeasedLocked(h.lease_id, "P1");
  ASSERT_FALSE(missing);
  EXPECT_EQ(MessageOf(missing.error()), "no such part");
}

TEST_F(ContentStoreTest, TombstonesAreBounded) {
  ContentHandle first = Live();
  ContentHandle keeper = Live();
  ASSERT_TRUE(store_.Release(first.lease_id));  // two tombstones: the lease and the content
  auto keep = store_.LookupContent(keeper.lease_id, false);
  ASSERT_TRUE(keep);
  // 8190 more entries leave both of the first ones in place; one more pushes the lease out.
  for (size_t i = 0; i < ContentStore::kMaxTombstones - 2; ++i) {
    ASSERT_TRUE(store_.Release(store_.NewLease(*keep)));
  }
  EXPECT_TRUE(store_.Release(first.lease_id));
  ASSERT_TRUE(store_.Release(store_.NewLease(*keep)));
  base::Status again = store_.Release(first.lease_id);
  EXPECT_EQ(CodeOf(again), "not_found");
}

TEST_F(ContentStoreTest, LastReferenceDropsTheObjectAndWhatItHeld) {
  const std::string kBlob(32, 'b');
  testing::FakeCache cache;
  cache.paths["c1"] = "/cache/c1/a.txt";
  store_.AttachCache(&cache);
  BlobTracker blobs(tmp_.Sub("history"));
  ASSERT_TRUE(base::MkdirAll(tmp_.Sub("history/" + kBlob), 0700));
  ASSERT_TRUE(cache.PinPath("/cache/c1/a.txt"));

  ASSERT_TRUE(store_.TryReserve(100, 1000, 0));
  auto c = std::make_shared<ContentObj>();
  c->id = store_.NewID();
  c->owned = 100;
  c->cached = {"c1"};
  c->blobs = {kBlob};
  c->hist = &blobs;
  blobs.Hold(c->blobs);
  ASSERT_TRUE(store_.EnsureContentDir(*c));
  const std::string dir = c->dir;
  ContentHandle h = store_.RegisterWithLease(c);
  auto second = store_.Retain(h.content.id);
  ASSERT_TRUE(second);
  blobs.Drop(c->blobs);  // the record went; the blob waits for its last holder

  ASSERT_TRUE(store_.Release(h.lease_id));
  EXPECT_TRUE(std::filesystem::exists(dir));
  EXPECT_EQ(store_.LiveCount(), 1u);
  ASSERT_TRUE(store_.Release(second->lease_id));
  EXPECT_FALSE(std::filesystem::exists(dir));
  EXPECT_EQ(store_.LiveCount(), 0u);
  EXPECT_EQ(store_.Reserved(), 0);
  EXPECT_EQ(cache.Pins("c1"), 0);
  EXPECT_EQ(blobs.Holds(kBlob), 0);
  EXPECT_FALSE(std::filesystem::exists(tmp_.Sub("history/" + kBlob)));
}

TEST_F(ContentStoreTest, ReservationsStayWithinTheBudget) {
  EXPECT_TRUE(store_.TryReserve(60, 100, 40));
  EXPECT_FALSE(store_.TryReserve(1, 100, 40));
  store_.ReturnReserved(10);
  EXPECT_TRUE(store_.TryReserve(10, 100, 40));
  EXPECT_EQ(store_.Reserved(), 60);
}

TEST_F(ContentStoreTest, StagingDirectoryLiesInTheInboxWithPrivateMode) {
  ContentObj c;
  ASSERT_TRUE(store_.EnsureContentDir(c));
  EXPECT_EQ(std::filesystem::path(c.dir).parent_path(), tmp_.Sub("inbox"));
  EXPECT_TRUE(std::filesystem::path(c.dir).filename().string().starts_with("zuvi-content-"));
  auto info = base::Stat(c.dir);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->mode, 0700u);
  const std::string first = c.dir;
  ASSERT_TRUE(store_.EnsureContentDir(c));
  EXPECT_EQ(c.dir, first);

  // An inbox path taken by a file cannot hold staging directories.
  ASSERT_TRUE(base::AtomicReplace(tmp_.Sub("plain"), "x"));
  ContentStore blocked(std::string(kInstance), tmp_.Sub("plain"));
  ContentObj d;
  base::Status st = blocked.EnsureContentDir(d);
  ASSERT_FALSE(st);
  EXPECT_EQ(MessageOf(st.error()), "cannot create the storage directory");
  EXPECT_TRUE(d.dir.empty());
}

TEST_F(ContentStoreTest, DropContentAbortsReadersAndDeletesStaging) {
  ContentHandle h = Live();
  std::string dir;
  {
    auto c = store_.LookupContent(h.lease_id, false);
    ASSERT_TRUE(c);
    dir = (*c)->dir;
  }
  auto reader = ReadContentPart(store_, base::Context::Background(), h.lease_id, "p1");
  ASSERT_TRUE(reader);
  store_.DropContent();
  EXPECT_FALSE(std::filesystem::exists(dir));
  std::array<uint8_t, 4> buf;
  auto n = (*reader)->Read(buf);
  ASSERT_FALSE(n);
  EXPECT_EQ(CodeOf(base::Status(base::Err(n.error()))), "closed");
  EXPECT_TRUE((*reader)->Close());
}

// ---- identity hash and content key ----

TEST(ContentHashTest, FollowsTheDocumentedLayout) {
  std::vector<PartRec> parts = {File("a.txt", 5), Rep("text/plain", "hi")};
  EXPECT_EQ(HashContentParts(std::span<const PartRec>(parts)),
            "336f08c447cc8f948460ec238d39c17aad9fda27f2c4a9b0703f4c6dbb2abcae");
  EXPECT_EQ(HashContentParts(std::span<const PartRec>()), "");
}

TEST(ContentHashTest, ComparesWhatMattersOnly) {
  testing::TempDir tmp;
  ASSERT_TRUE(base::AtomicReplace(tmp.Sub("staged"), "<b>hi</b>"));
  ASSERT_TRUE(base::AtomicReplace(tmp.Sub("short"), "<b>"));
  ASSERT_TRUE(base::AtomicReplace(tmp.Sub("one"), "one"));
  ASSERT_TRUE(base::AtomicReplace(tmp.Sub("two"), "two"));
  const auto hash = [](std::vector<PartRec> parts) {
    return HashContentParts(std::span<const PartRec>(parts));
  };
  PartRec staged = Rep("text/html", "");
  staged.data.reset();
  staged.path = tmp.Sub("staged");
  staged.desc.size = 9;
  PartRec gone = staged;
  gone.path = tmp.Sub("missing");
  PartRec cut = staged;
  cut.path = tmp.Sub("short");
  PartRec cut_in_memory = Rep("text/html", "<b>");
  cut_in_memory.desc.size = 9;
  PartRec header_only = Rep("text/html", "");
  header_only.data.reset();

  struct Case {
    std::string what;
    std::vector<PartRec> a, b;
    bool equal;
  };
  const std::vector<Case> cases = {
      {"representation order",
       {Rep("text/plain", "x"), Rep("text/html", "y")},
       {Rep("text/html", "y"), Rep("text/plain", "x")},
       true},
      {"staged equals in memory", {staged}, {Rep("text/html", "<b>hi</b>")}, true},
      {"file contents ignored",
       {File("a", 3, tmp.Sub("one"))},
       {File("a", 3, tmp.Sub("two"))},
       true},
      {"file order", {File("a", 1), File("b", 2)}, {File("b", 2), File("a", 1)}, true},
      {"file size counts", {File("a", 1)}, {File("a", 2)}, false},
      {"text counts", {Rep("text/plain", "x")}, {Rep("text/plain", "y")}, false},
      {"missing file hashes its header only", {gone}, {header_only}, false},
      {"short file contributes what it has", {cut}, {cut_in_memory}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hash(c.a) == hash(c.b), c.equal) << c.what;
  }
}

TEST(ContentHashTest, OriginalImagesHashByDigest) {
  PartRec a = Rep("image/jpeg", "");
  a.data.reset();
  a.desc.size = 10;
  a.path = "/nowhere/p1";
  a.sha256 = std::string(64, 'a');
  PartRec b = a;
  b.path = "/elsewhere/p3";
  PartRec c = a;
  c.sha256 = std::string(64, 'b');
  const auto hash = [](const PartRec& p) {
    return HashContentParts(std::span<const PartRec>(&p, 1));
  };
  EXPECT_EQ(hash(a), hash(b));
  EXPECT_NE(hash(a), hash(c));
}

TEST(ContentKeyTest, AddsCopyIdOrPicture) {
  EXPECT_EQ(ContentKey(nullptr), "");
  ContentObj plain;
  plain.parts.push_back(File("a.png", 3));
  const std::string base = ContentKey(&plain);
  ASSERT_EQ(base.size(), 64u);

  ContentObj picture;
  picture.parts = plain.parts;
  picture.file_image_png = {1, 2, 3};
  EXPECT_TRUE(ContentKey(&picture).starts_with(base + "/image/"));
  EXPECT_EQ(ContentKey(&picture).size(), 64u + 7 + 64);

  ContentObj dir;
  dir.parts.push_back(File("folder", 0));
  dir.parts[0].desc.mime = std::string(kDirectoryReferenceMIME);
  dir.copy_id = "obs-7";
  dir.file_image_png = {1};
  EXPECT_TRUE(ContentKey(&dir).ends_with("/copy/obs-7"));

  ContentObj empty;
  EXPECT_EQ(ContentKey(&empty), "");
  empty.file_image_png = {1};
  EXPECT_TRUE(ContentKey(&empty).starts_with("/image/"));
}

}  // namespace
}  // namespace zuvi::engine
