// The engine as a host drives it, through its public calls only: clipboard states observed and
// captured into history, announced on a subscription, found by search, written back through an
// apply ticket, and the engine's own write recognised instead of captured again.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/fs.h"
#include "base/io.h"
#include "engine/engine.h"
#include "engine/engine_test_util.h"
#include "engine/observe/observation_test_util.h"

namespace zuvi::engine {
namespace {

namespace fs = std::filesystem;

// Bounds every wait for the engine's background work, so that a fault fails instead of hanging.
constexpr int64_t kWaitMs = 60'000;

// A host file on disk; its version is its inode and modification time.
class DiskFile final : public PersistentFileSource {
 public:
  explicit DiskFile(std::string path) : path_(std::move(path)) {}

  base::Result<OpenedFile> Open(const base::Context&) override {
    ZUVI_ASSIGN_OR_RETURN(base::File f, base::File::Open(path_, base::OpenMode::kRead));
    ZUVI_ASSIGN_OR_RETURN(base::FileInfo info, f.Stat());
    return OpenedFile{std::make_unique<Stream>(std::move(f)), MetaOf(info)};
  }
  std::string PersistentRef() const override { return "disk:" + path_; }

  static FileMeta MetaOf(const base::FileInfo& info) {
    return {info.size, fmt::format("{}:{}", info.ino, info.mtime_ns)};
  }

 private:
  class Stream final : public ReadCloser {
   public:
    explicit Stream(base::File f) : f_(std::move(f)) {}
    base::Result<size_t> Read(std::span<uint8_t> buf) override { return f_.Read(buf); }
    base::Status Close() override { return f_.Close(); }

   private:
    base::File f_;
  };

  std::string path_;
};

// A host folder on disk: lists its tree (parents before children, names in byte order) and
// verifies that nothing in it changed since.
class DiskFolder final : public DirectorySource {
 public:
  explicit DiskFolder(std::string root) : root_(std::move(root)) {}

  base::Result<OpenedFile> Open(const base::Context&) override {
    ZUVI_ASSIGN_OR_RETURN(base::FileInfo info, base::Stat(root_));
    return OpenedFile{std::make_unique<Empty>(), FileMeta{0, DiskFile::MetaOf(info).version}};
  }
  std::string PersistentRef() const override { return "disk:" + root_; }

  base::Result<DirectoryListing> ReadDirectory(const base::Context&) override {
    DirectoryListing listing;
    listing.entries.push_back({"", true, 0, nullptr});
    std::string signature;
    ZUVI_RETURN_IF_ERROR(Walk("", listing.entries, signature));
    listing.verify = [this, signature](const base::Context&) -> base::Status {
      std::vector<DirectoryEntry> again;
      std::string now;
      ZUVI_RETURN_IF_ERROR(Walk("", again, now));
      if (now != signature) return base::Err(base::Error("the folder changed"));
      return {};
    };
    return listing;
  }

 private:
  class Empty final : public ReadCloser {
   public:
    base::Result<size_t> Read(std::span<uint8_t>) override { return base::Err(base::kErrEOF); }
    base::Status Close() override { return {}; }
  };

  // Appends the entries below rel (relative to the root) and a line per entry to signature.
  base::Status Walk(const std::string& rel, std::vector<DirectoryEntry>& out,
                    std::string& signature) const {
    std::error_code ec;
    std::vector<std::string> names;
    for (const fs::directory_entry& d : fs::directory_iterator(Abs(rel), ec)) {
      names.push_back(d.path().filename().string());
    }
    if (ec) return base::Err(base::Error("cannot list " + Abs(rel)));
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      const std::string path = rel.empty() ? name : rel + "/" + name;
      ZUVI_ASSIGN_OR_RETURN(base::FileInfo info, base::Lstat(Abs(path)));
      if (info.IsDir()) {
        out.push_back({path, true, 0, nullptr});
        signature += path + "/\n";
        ZUVI_RETURN_IF_ERROR(Walk(path, out, signature));
      } else if (info.IsRegular()) {
        out.push_back({path, false, info.size, std::make_shared<DiskFile>(Abs(path))});
        signature += path + " " + DiskFile::MetaOf(info).version + "\n";
      }
    }
    return {};
  }
  std::string Abs(const std::string& rel) const { return rel.empty() ? root_ : root_ + "/" + rel; }

  std::string root_;
};

// A real PNG of 2 by 2 pixels.
std::string SmallPng() {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = 2;
  image.height = 2;
  image.format = PNG_FORMAT_RGBA;
  const uint8_t pixels[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 128};
  png_alloc_size_t size = 0;
  EXPECT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, pixels, 0, nullptr));
  std::string out(size, '\0');
  EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &size, 0, pixels, 0, nullptr));
  out.resize(size);
  return out;
}

// "kind mime size" of each part, or "unavailable" for a part that cannot be read.
std::vector<std::string> Summary(const HistoryItem& item) {
  std::vector<std::string> out;
  for (const HistoryPartSummary& p : item.parts) {
    out.push_back(p.available ? fmt::format("{} {} {}", p.kind, p.mime, p.size) : "unavailable");
  }
  return out;
}

void WriteFile(const std::string& path, std::string_view bytes) {
  fs::create_directories(fs::path(path).parent_path());
  ASSERT_TRUE(base::AtomicReplace(path, bytes));
}

std::string ReadDiskFile(const std::string& path) {
  auto bytes = base::ReadFile(path, 1 << 20);
  EXPECT_TRUE(bytes) << path;
  return bytes ? *bytes : "";
}

class EndToEndTest : public testing::ObservationTest {
 protected:
  EndToEndTest() {
    tweak_ = [](Options& o) {
      o.host_capabilities.read_formats = {"text/plain", "image/png"};
      o.host_capabilities.write_formats = {"text/plain", "image/png"};
      o.host_capabilities.read_files = true;
      o.host_capabilities.write_files = true;
      // A sync backend that takes files, so that a copied folder is snapshotted for sending.
      o.extra_backends = {"peer"};
      o.settings = DefaultSettings();
      o.settings.sync.directories.automatic = true;
    };
  }

  void SetUp() override {
    ObservationTest::SetUp();
    if (HasFatalFailure()) return;
    auto sub = E().SubscribeEvents(ctx_);
    ASSERT_TRUE(sub) << sub.error().message();
    sub_ = *sub;
    ASSERT_EQ(Outcome(E().ObserveClipboard(ctx_, Next(""))), "baseline");
  }
  void TearDown() override {
    if (sub_) sub_->Close();
    ObservationTest::TearDown();
  }

  // The host's next observation: the epoch's baseline first, then changes.
  Observation Next(std::string lease, std::string applied_token = "") {
    Observation o;
    o.epoch = "e1";
    o.sequence = ++seq_;
    o.mode = seq_ == 1 ? "baseline" : "change";
    o.lease_id = std::move(lease);
    o.applied_token = std::move(applied_token);
    return o;
  }

  std::string Import(const ContentInput& in) {
    auto h = E().ImportContent(ctx_, in);
    EXPECT_TRUE(h) << (h ? "" : h.error().message());
    return h ? h->lease_id : "";
  }
  std::string ImportPng(std::string_view png) {
    base::BytesReader reader(png);
    ContentInput in;
    in.representations.push_back({"image/png", static_cast<int64_t>(png.size()), &reader});
    return Import(in);
  }
  std::string ImportFolder(const std::string& root) {
    ContentInput in;
    in.files.push_back(
        {fs::path(root).filename().string(), "", 0, nullptr, std::make_shared<DiskFolder>(root)});
    return Import(in);
  }

  // Waits for the next "history" event and returns the history IDs it names.
  std::vector<std::string> NextHistoryEvent() {
    auto [wait, cancel] = base::WithTimeout(ctx_, kWaitMs);
    for (;;) {
      auto ev = sub_->Next(wait);
      if (!ev) {
        ADD_FAILURE() << "no history event: " << ev.error().message();
        cancel();
        return {};
      }
      if ((*ev)->kind != event_kinds::kHistory) continue;
      std::vector<std::string> ids;
      for (const ObjectRef& o : (*ev)->objects) ids.push_back(o.id);
      cancel();
      return ids;
    }
  }
  // The history IDs named by every event already queued.
  std::vector<std::string> QueuedHistoryIds() {
    auto [now, cancel] = base::WithCancel(ctx_);
    cancel();
    std::vector<std::string> ids;
    for (auto ev = sub_->Next(now); ev; ev = sub_->Next(now)) {
      if ((*ev)->kind != event_kinds::kHistory) continue;
      for (const ObjectRef& o : (*ev)->objects) ids.push_back(o.id);
    }
    return ids;
  }

  std::vector<std::string> Found(HistorySearchQuery query) {
    HistorySearchRequest req;
    req.query = std::move(query);
    auto page = E().SearchHistory(ctx_, req);
    EXPECT_TRUE(page) << (page ? "" : ErrorOf(page.error()).Text());
    std::vector<std::string> ids;
    if (page) {
      for (const HistorySearchHit& h : page->hits) ids.push_back(h.item.id);
    }
    return ids;
  }
  std::vector<std::string> FoundByTerm(std::string term) {
    return Found(HistorySearchQuery{.text_terms = {std::move(term)}});
  }

  // The part's bytes as the host reads them.
  std::string ReadPart(const std::string& lease, std::string_view part) {
    auto r = E().ReadContent(ctx_, lease, part);
    EXPECT_TRUE(r) << (r ? "" : ErrorOf(r.error()).Text());
    if (!r) return "";
    auto bytes = base::ReadAll(**r, 1 << 20);
    EXPECT_TRUE(bytes);
    EXPECT_TRUE((*r)->Close());
    return bytes ? *bytes : "";
  }
  // The names of the stored item's parts, as a host retaining it sees them.
  std::vector<std::string> PartNames(const std::string& id) {
    auto h = E().RetainHistoryContent(ctx_, id);
    EXPECT_TRUE(h) << (h ? "" : ErrorOf(h.error()).Text());
    if (!h) return {};
    std::vector<std::string> names;
    for (const PartDescriptor& p : h->content.parts) names.push_back(p.name);
    EXPECT_TRUE(E().ReleaseContent(ctx_, h->lease_id));
    return names;
  }

  ApplyTicket BeginRestore(const std::string& id) {
    ApplyHistoryRequest req;
    req.user_restore = true;
    req.history_id = id;
    req.expected_epoch = "e1";
    req.expected_sequence = seq_;
    auto t = E().BeginApplyHistory(ctx_, req);
    EXPECT_TRUE(t) << (t ? "" : ErrorOf(t.error()).Text());
    return t ? *t : ApplyTicket{};
  }
  // The host sees its own write on the clipboard (written_lease, as it imported it) and reports
  // both the observation and the apply; the write must be an echo, not a capture.
  void ReportWriteBack(const ApplyTicket& t, const std::string& written_lease) {
    EXPECT_EQ(Outcome(E().ObserveClipboard(ctx_, Next(written_lease, t.token))), "echo");
    ApplyResult r;
    r.token = t.token;
    r.outcome = std::string(apply_outcomes::kApplied);
    r.baseline_lease_id = written_lease;
    r.epoch = "e1";
    r.sequence = ++seq_;
    EXPECT_EQ(Outcome(E().ReportApplyResult(ctx_, r)), "ok");
    EXPECT_TRUE(E().ReleaseContent(ctx_, written_lease));
  }

  // Observes the leased content as a clipboard change and returns the item it was stored as,
  // once its "history" event arrived.
  std::optional<HistoryItem> Capture(const std::string& lease) {
    auto captured = E().ObserveClipboard(ctx_, Next(lease));
    EXPECT_TRUE(captured) << (captured ? "" : ErrorOf(captured.error()).Text());
    if (!captured) return std::nullopt;
    // Stored; no sync backend stands behind the built-in one, so it is not sent anywhere.
    EXPECT_EQ(captured->disposition, "disabled");
    EXPECT_EQ(NextHistoryEvent(), std::vector<std::string>{captured->history_id});
    auto item = E().GetItem(ctx_, captured->history_id);
    EXPECT_TRUE(item) << (item ? "" : ErrorOf(item.error()).Text());
    if (!item) return std::nullopt;
    return *item;
  }
  // Restores the single-part item: its bytes come back through the ticket's lease, the host
  // writes them, and the written content, seen again (lease_of gives a fresh import of it), is
  // never captured again.
  void RestoreWithoutRecapture(const std::string& id, const std::string& bytes,
                               const std::function<std::string()>& lease_of) {
    const ApplyTicket t = BeginRestore(id);
    EXPECT_EQ(ReadPart(t.lease_id, "p1"), bytes);
    EXPECT_TRUE(E().ReleaseContent(ctx_, t.lease_id));
    ReportWriteBack(t, lease_of());
    EXPECT_EQ(Outcome(E().ObserveClipboard(ctx_, Next(lease_of()))), "unchanged");
    EXPECT_EQ(HistoryCount(), 1u);
    for (const std::string& named : QueuedHistoryIds()) EXPECT_EQ(named, id);
  }

  std::shared_ptr<Subscription> sub_;
  uint64_t seq_ = 0;
};

TEST_F(EndToEndTest, TextIsCapturedFoundAndRestoredWithoutRecapture) {
  const std::string text = "明天下午三点开会 Quarterly review moved";
  const std::optional<HistoryItem> item = Capture(Lease(text));
  ASSERT_TRUE(item);
  const std::string& id = item->id;
  EXPECT_EQ(item->kind, "text");
  EXPECT_EQ(item->origin.kind, "local_system");
  EXPECT_EQ(Summary(*item),
            std::vector<std::string>{fmt::format("representation text/plain {}", text.size())});

  EXPECT_EQ(FoundByTerm("开会"), std::vector<std::string>{id});
  EXPECT_EQ(FoundByTerm("QUARTERLY"), std::vector<std::string>{id});
  EXPECT_EQ(Found({.text_terms = {"review", "下午三点"}}), std::vector<std::string>{id});
  EXPECT_TRUE(FoundByTerm("weekly").empty());
  HistorySearchRequest req;
  req.query.text_terms = {"开会"};
  auto page = E().SearchHistory(ctx_, req);
  ASSERT_TRUE(page && page->hits.size() == 1);
  // Highlights count characters, not bytes.
  EXPECT_EQ(page->hits[0].preview.highlights, (std::vector<HistorySearchRange>{{6, 8}}));

  RestoreWithoutRecapture(id, text, [&] { return Lease(text); });
}

TEST_F(EndToEndTest, ImageIsCapturedFoundAndRestoredWithoutRecapture) {
  const std::string png = SmallPng();
  const std::optional<HistoryItem> item = Capture(ImportPng(png));
  ASSERT_TRUE(item);
  const std::string& id = item->id;
  EXPECT_EQ(item->kind, "image");
  EXPECT_EQ(Summary(*item),
            std::vector<std::string>{fmt::format("representation image/png {}", png.size())});

  EXPECT_EQ(Found({.types = {"image"}}), std::vector<std::string>{id});
  EXPECT_EQ(Found({.extensions = {".PNG"}}), std::vector<std::string>{id});
  EXPECT_TRUE(Found({.types = {"text"}}).empty());

  RestoreWithoutRecapture(id, png, [&] { return ImportPng(png); });
}

TEST_F(EndToEndTest, FolderIsSnapshottedFoundAndRestoredWithoutRecapture) {
  const std::string root = dir_.Sub("host/Reports");
  const std::string notes = "季度报告 first draft\n";
  const std::string data = "a,b\n1,2\n";
  WriteFile(root + "/notes.txt", notes);
  WriteFile(root + "/sub/data.csv", data);

  // A folder capture answers at once; the history event tells when it is stored.
  EXPECT_EQ(Outcome(E().ObserveClipboard(ctx_, Next(ImportFolder(root)))), "preparing");
  const std::vector<std::string> ids = NextHistoryEvent();
  ASSERT_EQ(ids.size(), 1u);
  const std::string id = ids[0];

  auto item = E().GetItem(ctx_, id);
  ASSERT_TRUE(item) << ErrorOf(item.error()).Text();
  EXPECT_EQ(item->kind, "directory");
  const std::vector<std::string> parts = Summary(*item);
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_TRUE(parts[0].starts_with(fmt::format("representation {} ", kDirectoryManifestMIME)));
  EXPECT_EQ(parts[1], fmt::format("file application/octet-stream {}", notes.size()));
  EXPECT_EQ(parts[2], fmt::format("file application/octet-stream {}", data.size()));
  EXPECT_EQ(PartNames(id), (std::vector<std::string>{"", "notes.txt", "data.csv"}));

  // File names are searchable, by words and by extension.
  EXPECT_EQ(FoundByTerm("NOTES"), std::vector<std::string>{id});
  EXPECT_EQ(Found({.extensions = {"csv"}}), std::vector<std::string>{id});
  EXPECT_EQ(Found({.types = {"directory"}}), std::vector<std::string>{id});
  EXPECT_TRUE(FoundByTerm("季度").empty());  // file contents are not indexed

  const ApplyTicket t = BeginRestore(id);
  auto paths = E().DirectoryPaths(ctx_, t.lease_id);
  ASSERT_TRUE(paths) << ErrorOf(paths.error()).Text();
  ASSERT_EQ(paths->size(), 1u);
  const std::string view = (*paths)[0];
  EXPECT_EQ(fs::path(view).filename().string(), "Reports");
  EXPECT_EQ(ReadDiskFile(view + "/notes.txt"), notes);
  EXPECT_EQ(ReadDiskFile(view + "/sub/data.csv"), data);
  EXPECT_EQ(ReadPart(t.lease_id, "p3"), data);
  // The host puts the laid-out folder on the clipboard and sees it there.
  ReportWriteBack(t, ImportFolder(view));
  EXPECT_TRUE(E().ReleaseContent(ctx_, t.lease_id));

  EXPECT_EQ(HistoryCount(), 1u);
  for (const std::string& named : QueuedHistoryIds()) EXPECT_EQ(named, id);
  auto listed = E().ListHistory(ctx_, {});
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->items.size(), 1u);
  EXPECT_EQ(listed->items[0].id, id);
}

}  // namespace
}  // namespace zuvi::engine
