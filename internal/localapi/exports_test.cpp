#include <gtest/gtest.h>
#include <sodium.h>

#include <filesystem>
#include <map>

#include "base/encoding.h"
#include "base/fs.h"
#include "internal/directory/directory.h"
#include "internal/localapi/localapi.h"
#include "internal/localapi/test_server.h"

namespace zuvi::api {
namespace {

using testing::ChunkedReply;
using testing::Ctx;
using testing::JsonReply;
using testing::RecordedRequest;
using testing::ScriptedReply;
using testing::ScriptedServer;

namespace fs = std::filesystem;

std::string Sha256Hex(std::string_view data) {
  std::array<uint8_t, crypto_hash_sha256_BYTES> out{};
  crypto_hash_sha256(out.data(), reinterpret_cast<const uint8_t*>(data.data()), data.size());
  return base::EncodeHex(std::span<const uint8_t>(out));
}

std::vector<std::string> Listing(const fs::path& dir) {
  std::vector<std::string> out;
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    out.push_back(fs::relative(e.path(), dir).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string FileText(const fs::path& p) { return *base::ReadFile(p.string(), 1 << 20); }

// A service holding one history item: its record and the reply for each part.
class ExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.set_handler([this](const RecordedRequest& r) {
      std::lock_guard lock(mu_);
      auto it = replies_.find(r.target);
      if (it == replies_.end()) return JsonReply(404, R"({"error":"no route"})");
      return it->second;
    });
  }

  void Serve(std::string target, ScriptedReply reply) {
    std::lock_guard lock(mu_);
    replies_[std::move(target)] = std::move(reply);
  }
  void ServeItem(const std::string& kind, const std::vector<HistoryPart>& parts) {
    HistoryItem item;
    item.id = "h1";
    item.kind = kind;
    item.parts = parts;
    Serve("/v1/history/h1", JsonReply(200, *base::json::Marshal(item)));
  }
  void ServePart(int i, std::string body, std::string headers = "") {
    Serve("/v1/history/h1/content?part=" + std::to_string(i),
          JsonReply(200, body, "Content-Type: application/octet-stream\r\n" + headers));
  }
  static std::string Named(std::string name) {
    return "Content-Disposition: attachment; filename=\"" + name + "\"\r\n";
  }

  fs::path Dest() const { return fs::path(server_.dir()) / "out" / "nested"; }

  ScriptedServer server_{[](const RecordedRequest&) { return JsonReply(500, ""); }};
  Client client_{server_.socket_path()};
  std::mutex mu_;
  std::map<std::string, ScriptedReply> replies_;
};

TEST_F(ExportTest, PartsWithoutNamesGetNumberedNamesByType) {
  ServeItem("mixed", {{true, "text", "text/plain", 2},
                      {true, "text", "text/html", 3},
                      {true, "image", "image/png", 3},
                      {true, "text", "text/plain; charset=utf-8", 1}});
  ServePart(0, "hi");
  ServePart(1, "<b>");
  ServePart(2, "PNG");
  ServePart(3, "x");
  Reply<std::vector<std::string>> names = client_.ExportHistory(Ctx(), "h1", Dest().string());
  ASSERT_TRUE(names) << names.error().message();
  EXPECT_EQ(*names,
            (std::vector<std::string>{"part-1.txt", "part-2.html", "part-3.png", "part-4.bin"}));
  EXPECT_EQ(FileText(Dest() / "part-2.html"), "<b>");
  EXPECT_EQ(fs::status(Dest() / "part-1.txt").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  // A second export into the same folder fails on the first name and keeps the first export.
  Reply<std::vector<std::string>> again = client_.ExportHistory(Ctx(), "h1", Dest().string());
  EXPECT_FALSE(again);
  EXPECT_EQ(Listing(Dest()).size(), 4u);
}

TEST_F(ExportTest, HostileNamesAreRefusedAndLeaveNothing) {
  for (const std::string name : {"..", ".", "a/b", "a\\\\b", "../../escape.txt", "/etc/passwd"}) {
    ServeItem("files", {{true, "file", "", 2}, {true, "file", "", 2}});
    ServePart(0, "ok", Named("first.txt"));
    ServePart(1, "no", Named(name));
    Reply<std::vector<std::string>> r = client_.ExportHistory(Ctx(), "h1", Dest().string());
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().message(), "invalid export filename") << name;
    EXPECT_TRUE(Listing(Dest()).empty()) << name;
    EXPECT_TRUE(Listing(fs::path(server_.dir()) / "out").size() == 1u) << name;  // only nested
    EXPECT_FALSE(fs::exists(fs::path(server_.dir()) / "escape.txt"));
  }
}

TEST_F(ExportTest, CutStreamOrRefusedPartLeavesNoFile) {
  ServeItem("files", {{true, "file", "", 10}, {true, "file", "", 10}});
  ServePart(0, "complete", Named("a.txt"));
  ScriptedReply cut = JsonReply(200, "0123456789", Named("b.txt"));
  cut.raw.resize(cut.raw.size() - 5);  // the connection ends half way through the body
  cut.close = true;
  Serve("/v1/history/h1/content?part=1", cut);
  Reply<std::vector<std::string>> r = client_.ExportHistory(Ctx(), "h1", Dest().string());
  ASSERT_FALSE(r);
  EXPECT_TRUE(Listing(Dest()).empty());

  Serve("/v1/history/h1/content?part=1",
        JsonReply(404, R"({"error":"content gone","reason":"not_found"})"));
  r = client_.ExportHistory(Ctx(), "h1", Dest().string());
  ASSERT_FALSE(r);
  EXPECT_EQ(ReasonOf(r.status), "not_found");
  EXPECT_EQ(FindError(r.error())->status, 0);
  EXPECT_TRUE(Listing(Dest()).empty());
}

TEST_F(ExportTest, DirectoryReferenceIsRefused) {
  ServeItem("directory_reference", {});
  EXPECT_EQ(client_.ExportHistory(Ctx(), "h1", Dest().string()).error().message(),
            "send the directory reference before exporting its snapshot");
}

class DirectoryExportTest : public ExportTest {
 protected:
  // Two roots: a folder "photos" with one file, and a file "notes.txt".
  void ServeSnapshot(std::string second_body) {
    const std::string a = "jpeg bytes";
    const std::string b = "some notes";
    directory::Manifest m;
    m.roots = {{"photos", true}, {"notes.txt", false}};
    m.entries = {{0, "", true, 0, 0, ""},
                 {0, "sub", true, 0, 0, ""},
                 {0, "sub/a.jpg", false, 0, static_cast<int64_t>(a.size()), Sha256Hex(a)},
                 {1, "", false, 1, static_cast<int64_t>(b.size()), Sha256Hex(b)}};
    const std::string manifest = directory::Encode(m);
    ServeItem("directory", {{true, "file", "", static_cast<int64_t>(a.size())},
                            {true, "manifest", std::string(directory::kMimeType),
                             static_cast<int64_t>(manifest.size())},
                            {true, "file", "", static_cast<int64_t>(b.size())}});
    ServePart(0, a);
    ServePart(1, manifest);
    ServePart(2, second_body);
  }
};

TEST_F(DirectoryExportTest, RootsAreRebuiltUnderNumberedFolders) {
  ServeSnapshot("some notes");
  Reply<std::vector<std::string>> r = client_.ExportHistory(Ctx(), "h1", Dest().string());
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, (std::vector<std::string>{"r0/photos", "r1/notes.txt"}));
  EXPECT_EQ(FileText(Dest() / "r0/photos/sub/a.jpg"), "jpeg bytes");
  EXPECT_EQ(FileText(Dest() / "r1/notes.txt"), "some notes");

  Reply<std::vector<std::string>> again = client_.ExportHistory(Ctx(), "h1", Dest().string());
  EXPECT_FALSE(again);
  EXPECT_EQ(FileText(Dest() / "r1/notes.txt"), "some notes");
}

TEST_F(DirectoryExportTest, ShortFileFailsIntegrityAndRemovesTheRoots) {
  ServeSnapshot("some note");  // one byte shorter than the manifest says
  Reply<std::vector<std::string>> r = client_.ExportHistory(Ctx(), "h1", Dest().string());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "directory export integrity failed");
  EXPECT_TRUE(r->empty());
  EXPECT_TRUE(Listing(Dest()).empty());
}

TEST_F(DirectoryExportTest, ManifestPartsMustBeExactlyOne) {
  ServeItem("directory", {{true, "file", "", 1}});
  EXPECT_EQ(client_.ExportHistory(Ctx(), "h1", Dest().string()).error().message(),
            "missing directory manifest");
  const std::string mime(directory::kMimeType);
  ServeItem("directory", {{true, "m", mime, 1}, {true, "m", mime, 1}});
  EXPECT_EQ(client_.ExportHistory(Ctx(), "h1", Dest().string()).error().message(),
            "duplicate directory manifest");
}

TEST_F(ExportTest, AuditExportNeedsTheCompletionTrailer) {
  struct Case {
    std::vector<std::string> trailers;
    std::string message;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {{"Zuvi-Audit-Export-Status: complete"}, "", ""},
      {{"Zuvi-Audit-Export-Status: failed"}, "audit export was interrupted", "failed"},
      {{}, "audit export ended without a completion receipt", "incomplete"},
      {{"Zuvi-Audit-Export-Status: "},
       "audit export ended without a completion receipt",
       "incomplete"},
  };
  AuditQuery q;
  q.since_ms = 0;
  q.until_ms = 99;
  q.search = "a b";
  q.cursor = "never";
  q.limit = 7;
  for (const Case& c : cases) {
    Serve("/v1/audit/export?q=a+b&until_ms=99",
          ChunkedReply(200, {"id,kind\n", "1,x\n"}, c.trailers,
                       "Trailer: Zuvi-Audit-Export-Status\r\n"));
    base::StringWriter w;
    base::Status st = client_.ExportAudit(Ctx(), "csv", &w, q);
    EXPECT_EQ(w.str(), "id,kind\n1,x\n");
    RecordedRequest r = server_.last();
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/v1/audit/export?q=a+b&until_ms=99");
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    EXPECT_EQ(r.body, R"({"format":"csv"})");
    if (c.message.empty()) {
      EXPECT_TRUE(st) << st.error().message();
      continue;
    }
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), c.message);
    EXPECT_EQ(ReasonOf(st), c.reason);
    EXPECT_EQ(FindError(st.error())->status, 0);
  }
}

TEST_F(ExportTest, AuditExportRefusalsAndBadOptions) {
  const size_t before = server_.requests().size();
  base::StringWriter w;
  base::Status st = client_.ExportAudit(Ctx(), "xml", &w, {});
  EXPECT_EQ(ReasonOf(st), "invalid_argument");
  EXPECT_EQ(st.error().message(), "invalid audit export options");
  EXPECT_EQ(ReasonOf(client_.ExportAudit(Ctx(), "jsonl", nullptr, {})), "invalid_argument");
  EXPECT_EQ(server_.requests().size(), before);

  Serve("/v1/audit/export", JsonReply(503, ""));
  st = client_.ExportAudit(Ctx(), "jsonl", &w, {});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "503 Service Unavailable");
  EXPECT_EQ(FindError(st.error())->status, 503);
  EXPECT_EQ(server_.last().body, R"({"format":"jsonl"})");
}

}  // namespace
}  // namespace zuvi::api
