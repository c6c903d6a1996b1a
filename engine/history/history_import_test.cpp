#include "engine/history/history_import.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/io.h"
#include "engine/content/content_reader.h"
#include "engine/history_items_test_util.h"
#include "internal/store/store.h"

namespace zuvi::engine {
namespace {

using testing::CodeOf;
using testing::MessageOf;

// Yields n zero bytes, then the end.
class ZeroReader final : public base::Reader {
 public:
  explicit ZeroReader(int64_t n) : left_(n) {}
  base::Result<size_t> Read(std::span<uint8_t> buf) override {
    if (left_ <= 0) return base::Err(base::kErrEOF);
    const size_t n = std::min(buf.size(), static_cast<size_t>(left_));
    std::fill_n(buf.data(), n, uint8_t{0});
    left_ -= static_cast<int64_t>(n);
    return n;
  }

 private:
  int64_t left_;
};

// A host file that is never opened: imports refuse files the host owns.
class NoSource final : public FileSource {
 public:
  base::Result<OpenedFile> Open(const base::Context&) override {
    return Fail(codes::kUnavailable, "not opened");
  }
};

// A little-endian TIFF header whose first directory lies inside its 16 bytes.
const std::string kTiff("II*\0\x08\0\0\0\0\0\0\0\0\0\0\0", 16);

class HistoryImportTest : public testing::EngineHistoryTest {
 protected:
  // A request of the given representations (mime, bytes) and files (name, mime, bytes).
  struct Rep {
    std::string mime;
    std::string bytes;
  };
  struct File {
    std::string name;
    std::string mime;
    std::string bytes;
  };
  HistoryImportRequest Request(std::string record, std::vector<Rep> reps,
                               std::vector<File> files = {}) {
    HistoryImportRequest req;
    req.source = "old";
    req.record_id = std::move(record);
    req.created_at_ms = 5000;
    req.updated_at_ms = 6000;
    for (Rep& r : reps) {
      auto& held = held_.emplace_back(std::make_unique<std::string>(std::move(r.bytes)));
      auto& reader = readers_.emplace_back(std::make_unique<base::BytesReader>(*held));
      req.content.representations.push_back(
          {r.mime, static_cast<int64_t>(held->size()), reader.get()});
    }
    for (File& f : files) {
      auto& held = held_.emplace_back(std::make_unique<std::string>(std::move(f.bytes)));
      auto& reader = readers_.emplace_back(std::make_unique<base::BytesReader>(*held));
      req.content.files.push_back(
          {f.name, f.mime, static_cast<int64_t>(held->size()), reader.get(), nullptr});
    }
    return req;
  }
  HistoryImportResult MustImport(const HistoryImportRequest& req) {
    auto r = E().ImportHistory(ctx_, req);
    EXPECT_TRUE(r) << r.error().message();
    return r ? *r : HistoryImportResult{};
  }
  // The entries of the history directory.
  std::set<std::string> HistoryDir() {
    std::set<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir_.Sub("profile/history"))) {
      out.insert(e.path().filename());
    }
    return out;
  }
  std::string ReadPart(const std::string& id, const std::string& part) {
    auto handle = E().RetainHistoryContent(ctx_, id);
    EXPECT_TRUE(handle) << handle.error().message();
    if (!handle) return "";
    auto reader = E().ReadContent(ctx_, handle->lease_id, part);
    EXPECT_TRUE(reader) << reader.error().message();
    std::string out;
    if (reader) {
      auto all = base::ReadAll(**reader, 1 << 20);
      EXPECT_TRUE(all);
      if (all) out = *all;
      EXPECT_TRUE((*reader)->Close());
    }
    EXPECT_TRUE(E().ReleaseContent(ctx_, handle->lease_id));
    return out;
  }

  std::vector<std::unique_ptr<std::string>> held_;
  std::vector<std::unique_ptr<base::Reader>> readers_;
};

TEST_F(HistoryImportTest, StoresTheRecordAsAMigrationItemAndReadsItBack) {
  const std::string inline_text(262144, 'a');
  const std::string blob_text = std::string(262144, 'b') + "c";
  HistoryImportRequest req = Request(
      "r1", {{" Text/Plain ", inline_text}, {"text/html", blob_text}, {"image/tiff", kTiff}},
      {{"dir/sub\\report.txt", "", "report"}, {"empty.bin", "application/x-empty", ""}});
  req.tags = {"b", "a", "b"};
  req.updated_at_ms = 1000;  // earlier than the creation: the creation time stands
  const HistoryImportResult res = MustImport(req);
  EXPECT_FALSE(res.already_imported);
  EXPECT_EQ(res.history_id.size(), 32u);

  auto stored = Db().GetHistory(res.history_id, 0, true);
  ASSERT_TRUE(stored) << stored.error().message();
  EXPECT_EQ(stored->Kind, "files");
  EXPECT_EQ(stored->OriginKind, "migration");
  EXPECT_EQ(stored->CreatedMs, 5000);
  EXPECT_EQ(stored->UpdatedMs, 5000);
  EXPECT_EQ(stored->OrderMs, 5000);
  EXPECT_EQ(stored->ExpiresMs, 0);
  EXPECT_EQ(stored->Revision, 1u);
  EXPECT_EQ(stored->SyncState, "not_requested");
  EXPECT_TRUE(stored->SourceApplication.empty());
  EXPECT_EQ(stored->Tags, (std::vector<std::string>{"a", "b"}));
  ASSERT_EQ(stored->Parts.size(), 5u);
  const auto& p = stored->Parts;
  EXPECT_EQ(p[0].MIME, "text/plain");
  EXPECT_EQ(p[0].Inline.size(), 262144u);  // at the inline limit: kept in the record
  EXPECT_TRUE(p[0].Blob.empty());
  EXPECT_EQ(p[1].Blob.size(), 32u);  // one byte more: a blob
  EXPECT_TRUE(p[1].Inline.empty());
  EXPECT_EQ(p[2].Blob.size(), 32u);  // an original image is always a blob, its digest the version
  EXPECT_EQ(p[2].Version.size(), 64u);
  EXPECT_EQ(p[3].Kind, "file");
  EXPECT_EQ(p[3].Name, "report.txt");
  EXPECT_EQ(p[3].MIME, "application/octet-stream");
  EXPECT_EQ(p[4].Size, 0);
  EXPECT_EQ(stored->TotalBytes,
            static_cast<int64_t>(inline_text.size() + blob_text.size() + kTiff.size() + 6));
  EXPECT_TRUE(std::filesystem::exists(dir_.Sub("profile/history/" + p[3].Blob + "/report.txt")));

  // The road the previous-version import verifies by.
  auto item = E().GetItem(ctx_, res.history_id);
  ASSERT_TRUE(item) << item.error().message();
  EXPECT_EQ(item->origin.kind, "migration");
  EXPECT_EQ(ReadPart(res.history_id, "p1"), inline_text);
  EXPECT_EQ(ReadPart(res.history_id, "p2"), blob_text);
  EXPECT_EQ(ReadPart(res.history_id, "p3"), kTiff);
  EXPECT_EQ(ReadPart(res.history_id, "p4"), "report");
  auto lookup = E().LookupHistoryImport(ctx_, "old", "r1");
  ASSERT_TRUE(lookup);
  EXPECT_EQ(*lookup, res.history_id);
  auto unknown = E().LookupHistoryImport(ctx_, "old", "r2");
  ASSERT_TRUE(unknown);
  EXPECT_FALSE(*unknown);
  // Imported text is searchable.
  auto found = E().SearchHistory(ctx_, {{.text_terms = {"aaa"}}, "", 0});
  ASSERT_TRUE(found) << found.error().message();
  ASSERT_EQ(found->hits.size(), 1u);
  EXPECT_EQ(found->hits[0].item.id, res.history_id);
}

TEST_F(HistoryImportTest, KindsFollowTheParts) {
  struct Case {
    std::vector<Rep> reps;
    std::vector<File> files;
    std::string kind;
  };
  const std::vector<Case> cases = {
      {{{"text/plain", "t"}}, {}, "text"},
      {{{"text/plain", "t"}, {"image/png", "png"}}, {}, "image"},
      {{{"text/plain", "t"}, {"image/png", "png"}}, {{"f", "", "x"}}, "files"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    const HistoryImportResult r = MustImport(Request("k" + std::to_string(n++), c.reps, c.files));
    auto item = E().GetItem(ctx_, r.history_id);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->kind, c.kind);
  }
}

TEST_F(HistoryImportTest, ImportingTwiceChangesNothing) {
  const HistoryImportResult first = MustImport(Request("same", {{"text/plain", "one"}}));
  const std::set<std::string> dir = HistoryDir();
  auto rev = Db().HistoryRevision();
  ASSERT_TRUE(rev);
  const uint64_t events = EventRevision();
  // Different and even invalid content: the key decides, nothing is read.
  for (HistoryImportRequest again : {Request("same", {{"text/plain", "two"}}),
                                     Request("same", {{"video/mp4", ""}}), Request("same", {})}) {
    auto r = E().ImportHistory(ctx_, again);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, (HistoryImportResult{first.history_id, true}));
  }
  EXPECT_EQ(*Db().HistoryRevision(), *rev);
  EXPECT_EQ(EventRevision(), events);
  EXPECT_EQ(HistoryDir(), dir);

  // The key outlives its item.
  ASSERT_TRUE(E().DeleteItem(ctx_, {first.history_id, 1}));
  auto lookup = E().LookupHistoryImport(ctx_, "old", "same");
  ASSERT_TRUE(lookup);
  EXPECT_EQ(*lookup, first.history_id);
  auto r = E().ImportHistory(ctx_, Request("same", {{"text/plain", "three"}}));
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (HistoryImportResult{first.history_id, true}));
  EXPECT_EQ(CodeOf(E().GetItem(ctx_, first.history_id)), "not_found");
}

TEST_F(HistoryImportTest, BadRecordsAreRefusedAndLeaveNothingBehind) {
  const HistoryImportResult before = MustImport(Request("good1", {{"text/plain", "kept"}}));
  const std::set<std::string> dir = HistoryDir();

  struct Case {
    std::string name;
    std::function<HistoryImportRequest()> make;
    Error want;
  };
  const Error bad_rep{"invalid_argument", "invalid imported representation"};
  const Error bad_file{"invalid_argument", "invalid imported file"};
  const std::vector<Case> cases = {
      {"empty source",
       [&] {
         auto r = Request("x", {{"text/plain", "a"}});
         r.source.clear();
         return r;
       },
       {"invalid_argument", "invalid history import metadata"}},
      {"long record ID",
       [&] {
         return Request(std::string(257, 'r'), {{"text/plain", "a"}});
       },
       {"invalid_argument", "invalid history import metadata"}},
      {"negative time",
       [&] {
         auto r = Request("x", {{"text/plain", "a"}});
         r.updated_at_ms = -1;
         return r;
       },
       {"invalid_argument", "invalid history import metadata"}},
      {"bad tag",
       [&] {
         auto r = Request("x", {{"text/plain", "a"}});
         r.tags = {""};
         return r;
       },
       {"invalid_argument", "a tag must be 1..64 characters of the universal character set"}},
      {"no parts",
       [&] { return Request("x", {}); },
       {"limit_exceeded", "invalid number of imported parts"}},
      {"repeated MIME",
       [&] {
         return Request("x", {{"text/plain", "a"}, {" TEXT/plain", "b"}});
       },
       bad_rep},
      {"unsupported MIME",
       [&] {
         return Request("x", {{"video/mp4", "a"}});
       },
       bad_rep},
      {"empty representation",
       [&] {
         return Request("x", {{"text/plain", ""}});
       },
       bad_rep},
      {"webp one byte over 128 MiB",
       [&] {
         auto r = Request("x", {{"text/plain", "a"}});
         r.content.representations[0] = {"image/webp", (int64_t{128} << 20) + 1,
                                         readers_.back().get()};
         return r;
       },
       bad_rep},
      {"no reader",
       [&] {
         auto r = Request("x", {{"text/plain", "a"}});
         r.content.representations[0].reader = nullptr;
         return r;
       },
       bad_rep},
      {"file with a source",
       [&] {
         auto r = Request("x", {}, {{"f", "", "a"}});
         r.content.files[0].source = std::make_shared<NoSource>();
         return r;
       },
       bad_file},
      {"file without a name",
       [&] {
         return Request("x", {}, {{"", "", "a"}});
       },
       bad_file},
      {"file name of 256 bytes",
       [&] {
         return Request("x", {}, {{std::string(256, 'n'), "", "a"}});
       },
       bad_file},
      {"negative file size",
       [&] {
         auto r = Request("x", {}, {{"f", "", "a"}});
         r.content.files[0].size = -1;
         return r;
       },
       bad_file},
      {"over 4 GiB together",
       [&] {
         auto r = Request("x", {{"text/plain", "a"}}, {{"f", "", ""}});
         r.content.files[0].size = int64_t{4} << 30;
         return r;
       },
       {"limit_exceeded", "imported history is too large"}},
      {"stream longer than declared",
       [&] {
         auto r = Request("x", {{"text/plain", "a"}}, {{"f", "", "abc"}});
         r.content.files[0].size = 2;
         return r;
       },
       {"invalid_argument", "the input is longer than its declared size"}},
      {"stream shorter than declared",
       [&] {
         auto r = Request("x", {{"text/html", std::string(300000, 'h')}});
         r.content.representations[0].size = 300001;
         return r;
       },
       {"invalid_argument", "the input is shorter than its declared size"}},
      {"inline stream longer than declared",
       [&] {
         auto r = Request("x", {{"text/plain", "abcd"}});
         r.content.representations[0].size = 3;
         return r;
       },
       {"invalid_argument", "the input is longer than its declared size"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = E().ImportHistory(ctx_, c.make());
    ASSERT_FALSE(r);
    EXPECT_EQ(ErrorOf(r.error()).code, c.want.code);
    EXPECT_EQ(ErrorOf(r.error()).message, c.want.message);
    EXPECT_EQ(HistoryDir(), dir);  // no blob left behind
  }
  auto lookup = E().LookupHistoryImport(ctx_, "old", "x");
  ASSERT_TRUE(lookup);
  EXPECT_FALSE(*lookup);  // no key without its item

  // The rest of the batch goes on: earlier and later records stand.
  const HistoryImportResult after = MustImport(Request("good2", {{"text/plain", "also"}}));
  auto page = E().ListHistory(ctx_, {});
  ASSERT_TRUE(page);
  ASSERT_EQ(page->items.size(), 2u);
  EXPECT_TRUE(E().GetItem(ctx_, before.history_id));
  EXPECT_TRUE(E().GetItem(ctx_, after.history_id));
}

TEST_F(HistoryImportTest, OwnedBytesAndEventsFollowEveryImport) {
  // A captured item first, so that the figure starts above zero.
  Insert(testing::StoredText(testing::HistID(1), "captured text", 100));
  Reopen();
  History& hist = *engine_->core().hist;
  const auto totals = [&] {
    auto t = Db().HistoryTotals();
    EXPECT_TRUE(t) << t.error().message();
    return t ? t->Bytes : -1;
  };
  ASSERT_EQ(hist.Bytes(), totals());
  ASSERT_GT(hist.Bytes(), 0);

  struct Case {
    std::string name;
    std::function<HistoryImportRequest()> make;
    bool stored;  // a new item: one event, the figure grows by its bytes
  };
  const std::vector<Case> cases = {
      {"inline text",
       [&] {
         return Request("a", {{"text/plain", "alpha"}});
       },
       true},
      {"text in a blob",
       [&] {
         return Request("b", {{"text/html", std::string(300000, 'h')}, {"text/plain", "b"}});
       },
       true},
      {"original image",
       [&] {
         return Request("c", {{"image/tiff", kTiff}});
       },
       true},
      {"files with an empty one",
       [&] {
         return Request("d", {{"text/plain", "d"}},
                        {{"one.txt", "text/plain", "12345"}, {"empty", "", ""}});
       },
       true},
      {"known key",
       [&] {
         return Request("a", {{"text/plain", "other"}});
       },
       false},
      {"refused format",
       [&] {
         return Request("e", {{"video/mp4", "v"}});
       },
       false},
      {"file shorter than declared",
       [&] {
         auto r = Request("f", {{"text/plain", "f"}}, {{"f.bin", "", "abc"}});
         r.content.files[0].size = 4;
         return r;
       },
       false},
      {"after the failures",
       [&] {
         return Request("g", {{"text/plain", "gamma"}});
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int64_t before = hist.Bytes();
    const uint64_t events = EventRevision();
    const HistoryImportRequest req = c.make();
    auto r = E().ImportHistory(ctx_, req);
    EXPECT_EQ(r && !r->already_imported, c.stored);
    EXPECT_EQ(hist.Bytes(), totals());
    EXPECT_EQ(EventRevision(), events + (c.stored ? 1 : 0));
    if (c.stored) {
      auto item = E().GetItem(ctx_, r->history_id);
      ASSERT_TRUE(item);
      EXPECT_EQ(hist.Bytes(), before + item->total_bytes);
    } else {
      EXPECT_EQ(hist.Bytes(), before);
    }
  }

  // A deletion between imports, then more imports: the figure stays the history's.
  auto gone = E().LookupHistoryImport(ctx_, "old", "b");
  ASSERT_TRUE(gone && *gone);
  ASSERT_TRUE(E().DeleteItem(ctx_, {**gone, 1}));
  EXPECT_EQ(hist.Bytes(), totals());
  MustImport(Request("h", {{"text/plain", "eta"}}));
  EXPECT_EQ(hist.Bytes(), totals());

  // What a fresh instance reads is what the importing one reported.
  const int64_t last = hist.Bytes();
  Reopen();
  EXPECT_EQ(engine_->core().hist->Bytes(), last);
}

TEST_F(HistoryImportTest, SizeLimitsAtTheirEdges) {
  ZeroReader png(int64_t{64} << 20);
  HistoryImportRequest req;
  req.source = "old";
  req.record_id = "big";
  req.content.representations.push_back({"image/png", int64_t{64} << 20, &png});
  const HistoryImportResult r = MustImport(req);
  auto item = E().GetItem(ctx_, r.history_id);
  ASSERT_TRUE(item);
  EXPECT_EQ(item->kind, "image");
  EXPECT_EQ(item->total_bytes, int64_t{64} << 20);

  ZeroReader over(1);
  req.record_id = "bigger";
  req.content.representations[0] = {"image/png", (int64_t{64} << 20) + 1, &over};
  auto refused = E().ImportHistory(ctx_, req);
  ASSERT_FALSE(refused);
  EXPECT_EQ(MessageOf(refused.error()), "invalid imported representation");
}

TEST_F(HistoryImportTest, Tags) {
  MustImport([&] {
    auto r = Request("t", {{"text/plain", "a"}});
    r.tags = {"favorite", "item-tag"};
    return r;
  }());
  auto rev = Db().HistoryRevision();
  const uint64_t events = EventRevision();
  ASSERT_TRUE(E().ImportHistoryTags(ctx_, {"zeta", "alpha", "alpha", "favorite"}));
  EXPECT_EQ(*Db().HistoryRevision(), *rev);
  EXPECT_EQ(EventRevision(), events);
  auto tags = E().ListHistoryTags(ctx_);
  ASSERT_TRUE(tags);
  EXPECT_EQ(*tags, (std::vector<std::string>{"alpha", "item-tag", "zeta"}));
  EXPECT_EQ(ErrorOf(E().ImportHistoryTags(ctx_, {std::string(65, 't')}).error()).message,
            "a tag must be 1..64 characters of the universal character set");
}

TEST(HistoryImportModeTest, RefusedOutsideMigrationMode) {
  testing::TempDir dir;
  base::ManualClock clock(1'700'000'000'000);
  Options o;
  o.data_dir = dir.Sub("profile");
  o.clock = &clock;
  auto ctx = base::Context::Background();
  auto engine = Engine::New(ctx, std::move(o));
  ASSERT_TRUE(engine) << engine.error().message();
  Engine& e = **engine;
  HistoryImportRequest req;
  req.source = "old";
  req.record_id = "r";
  auto r = e.ImportHistory(ctx, req);
  ASSERT_FALSE(r);
  EXPECT_EQ(ErrorOf(r.error()),
            (Error{"invalid_state", "history import requires an offline migration session"}));
  auto t = e.ImportHistoryTags(ctx, {"a"});
  ASSERT_FALSE(t);
  EXPECT_EQ(ErrorOf(t.error()),
            (Error{"invalid_state", "tag import requires an offline migration session"}));
  EXPECT_TRUE(e.LookupHistoryImport(ctx, "old", "r"));
  EXPECT_TRUE(e.ListHistoryTags(ctx));
  EXPECT_TRUE(e.Close(ctx));
}

}  // namespace
}  // namespace zuvi::engine
