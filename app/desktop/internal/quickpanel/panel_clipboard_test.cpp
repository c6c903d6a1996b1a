#include "app/desktop/internal/quickpanel/panel_clipboard.h"

#include <gtest/gtest.h>

#include <map>

#include "base/clock.h"
#include "base/json.h"
#include "internal/localapi/test_server.h"

namespace zuvi::quickpanel {
namespace {

using api::testing::JsonReply;
using api::testing::RecordedRequest;
using api::testing::ScriptedReply;
using api::testing::ScriptedServer;

clip::Part MakePart(std::string format, std::string data) {
  clip::Part p;
  p.format = std::move(format);
  p.data.assign(data.begin(), data.end());
  return p;
}

clip::Snapshot Text(std::string text) {
  clip::Snapshot s;
  s.parts.push_back(MakePart("text/plain", text));
  return s;
}

clip::Snapshot Files(std::vector<std::string> paths) {
  clip::Snapshot s;
  for (const std::string& p : paths) {
    clip::File f;
    f.name = p.substr(p.rfind('/') + 1);
    f.path = p;
    f.size = 1;
    s.files.push_back(f);
  }
  return s;
}

class FakeBoard : public Board, public ChangeWatchBoard {
 public:
  base::Result<clip::Snapshot> Read() override {
    ++reads;
    if (read_failures > 0) {
      --read_failures;
      return base::Err("board busy");
    }
    if (read_back) return *read_back;
    return current;
  }
  base::Status Write(const clip::Snapshot& s) override {
    ++writes;
    if (write_fails) return base::Err("no owner");
    current = s;
    return {};
  }
  std::function<void()> WatchChanges(std::function<void()> on_change) override {
    watcher = std::move(on_change);
    ++watches;
    return [this] { ++stops; };
  }
  // Someone else copies s.
  void CopyElsewhere(const clip::Snapshot& s) {
    current = s;
    if (watcher) watcher();
  }

  clip::Snapshot current;
  std::optional<clip::Snapshot> read_back;
  int read_failures = 0;
  bool write_fails = false;
  int reads = 0, writes = 0, watches = 0, stops = 0;
  std::function<void()> watcher;
};

std::string Grant(const clip::Snapshot& s, bool has_files = false, bool replayed = false) {
  std::string out =
      R"({"service_id":"svc","epoch":"e","token":"tok","snapshot":)" + clip::Encode(s);
  if (has_files) out += R"(,"has_files":true)";
  if (replayed) out += R"(,"replayed":true)";
  return out + "}";
}

// A service that grants `grant` and answers completion with `applied`.
class ClipboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<ScriptedServer>([this](const RecordedRequest& r) -> ScriptedReply {
      std::lock_guard lock(mu_);
      if (r.target == "/v1/desktop/panel-apply/begin") return JsonReply(begin_status_, begin_);
      if (r.target == "/v1/desktop/panel-apply/complete") {
        return JsonReply(200, applied_ ? R"({"applied":true})" : R"({"applied":false})");
      }
      if (r.target == "/v1/desktop/panel-apply/release") {
        return release_ok_ ? JsonReply(200, "{}")
                           : JsonReply(500, R"({"error":"busy","reason":"internal"})");
      }
      return JsonReply(404, R"({"error":"no route"})");
    });
    client_ = std::make_unique<api::Client>(server_->socket_path());
    board_ = std::make_shared<FakeBoard>();
    clipboard_ = PanelClipboard::Create(
        "/profile", board_,
        {.spawn = [](std::function<void()> fn) { fn(); }, .clock = &clock_, .before_complete = {}});
  }
  void Serve(std::string begin, int status = 200) {
    std::lock_guard lock(mu_);
    begin_ = std::move(begin);
    begin_status_ = status;
  }
  std::vector<RecordedRequest> Requests(std::string_view route) const {
    std::vector<RecordedRequest> out;
    for (const RecordedRequest& r : server_->requests()) {
      if (r.target == route) out.push_back(r);
    }
    return out;
  }
  std::pair<std::string, base::Status> Apply(std::string_view id = "h1", bool plain = false) {
    return clipboard_->Apply(base::Context::Background(), client_.get(), id, plain);
  }

  std::mutex mu_;
  std::string begin_;
  int begin_status_ = 200;
  bool applied_ = true;
  bool release_ok_ = true;
  base::ManualClock clock_;
  std::unique_ptr<ScriptedServer> server_;
  std::unique_ptr<api::Client> client_;
  std::shared_ptr<FakeBoard> board_;
  std::shared_ptr<PanelClipboard> clipboard_;
};

TEST(ClipboardMarkTest, MarksFollowContentAndFiles) {
  EXPECT_EQ(ClipboardMark({}), "");
  const std::string a = ClipboardMark(Text("hello"));
  EXPECT_EQ(a.size(), 64u);
  EXPECT_EQ(ClipboardMark(Text("hello")), a);
  EXPECT_NE(ClipboardMark(Text("hello!")), a);
  EXPECT_EQ(ClipboardMark(Files({"/a/x", "/b/y"})), ClipboardMark(Files({"/b/y", "/a/x"})));
  EXPECT_NE(ClipboardMark(Files({"/a/x"})), ClipboardMark(Files({"/a/x", "/b/y"})));
}

TEST(ClipboardMarkTest, ReadBackComparison) {
  clip::Snapshot written = Text("hi");
  clip::Snapshot read = Text("hi");
  read.parts.push_back(MakePart("text/html", "x"));
  EXPECT_TRUE(SameWrittenSnapshot(written, read));
  EXPECT_FALSE(SameWrittenSnapshot(written, Text("ho")));
  clip::Snapshot staged;
  clip::Part tiff = MakePart("image/tiff", "");
  tiff.path = "/tmp/a.tiff";
  tiff.size = 3;
  tiff.sha256 = std::string(64, 'a');
  staged.parts.push_back(tiff);
  clip::Snapshot same = staged;
  same.parts[0].path = "/tmp/b.tiff";
  EXPECT_TRUE(SameWrittenSnapshot(staged, same));
  same.parts[0].size = 4;
  EXPECT_FALSE(SameWrittenSnapshot(staged, same));
  EXPECT_TRUE(SameWrittenSnapshot(Files({"/a", "/b"}), Files({"/a", "/b"})));
  EXPECT_FALSE(SameWrittenSnapshot(Files({"/a", "/b"}), Files({"/b", "/a"})));
  EXPECT_FALSE(SameWrittenSnapshot(Files({"/a"}), Files({"/a", "/b"})));
}

TEST_F(ClipboardTest, AppliesUnderAGrantAndConfirmsWhatLanded) {
  board_->current = Text("before");
  Serve(Grant(Text("item")));
  auto [mark, err] = Apply("h1", true);
  ASSERT_TRUE(err) << err.error().message();
  EXPECT_EQ(mark, ClipboardMark(Text("item")));
  EXPECT_EQ(board_->current, Text("item"));
  EXPECT_TRUE(clipboard_->Matches(mark));
  EXPECT_FALSE(clipboard_->Matches(""));

  std::vector<RecordedRequest> begins = Requests("/v1/desktop/panel-apply/begin");
  ASSERT_EQ(begins.size(), 1u);
  base::Result<base::json::Value> begin = base::json::Parse(begins[0].body);
  ASSERT_TRUE(begin);
  EXPECT_NE(begins[0].body.find(R"("profile":"/profile")"), std::string::npos);
  EXPECT_NE(begins[0].body.find(R"("history_id":"h1")"), std::string::npos);
  EXPECT_NE(begins[0].body.find(R"("plain":true)"), std::string::npos);
  EXPECT_NE(begins[0].body.find(R"("observed_before")"), std::string::npos);
  const size_t id = begins[0].body.find(R"("request_id":"panel-)");
  ASSERT_NE(id, std::string::npos);
  EXPECT_EQ(begins[0].body.find('"', id + 20), id + 20 + 32);

  std::vector<RecordedRequest> completes = Requests("/v1/desktop/panel-apply/complete");
  ASSERT_EQ(completes.size(), 1u);
  EXPECT_NE(completes[0].body.find(R"("outcome":"applied")"), std::string::npos);
  EXPECT_NE(completes[0].body.find(R"("read_back")"), std::string::npos);

  board_->current = Text("other");
  EXPECT_FALSE(clipboard_->Matches(mark));
}

TEST_F(ClipboardTest, RefusalsAndFailures) {
  struct Case {
    std::string name;
    std::function<void()> setup;
    const base::ErrorKind* want;
    std::string failure_code;  // of the completion sent, "" for none
  };
  const std::vector<Case> cases = {
      {"no plain text", [&] { Serve(R"({"error":"no plain text","reason":"plain"})", 409); },
       &kErrNoPlainText, ""},
      {"other refusal", [&] { Serve(R"({"error":"gone","reason":"not_found"})", 404); },
       &kErrClipboardChanged, ""},
      {"write fails", [&] { board_->write_fails = true; }, &kErrClipboardChanged, "write_failed"},
      {"read back differs", [&] { board_->read_back = Text("someone else"); },
       &kErrClipboardChanged, "conflict"},
      {"files read back in another order",
       [&] {
         Serve(Grant(Files({"/a", "/b"}), true));
         board_->read_back = Files({"/b", "/a"});
       },
       &kErrClipboardChanged, "conflict"},
      {"service does not confirm", [&] { applied_ = false; }, &kErrCompletionUnconfirmed, ""},
  };
  for (const Case& c : cases) {
    SetUp();
    Serve(Grant(Text("item")));
    c.setup();
    auto [mark, err] = Apply();
    ASSERT_FALSE(err) << c.name;
    EXPECT_TRUE(err.error().Is(*c.want)) << c.name << ": " << err.error().message();
    EXPECT_EQ(mark, "") << c.name;
    std::vector<RecordedRequest> completes = Requests("/v1/desktop/panel-apply/complete");
    if (!c.failure_code.empty()) {
      ASSERT_EQ(completes.size(), 1u) << c.name;
      EXPECT_NE(completes[0].body.find(R"("outcome":"failed")"), std::string::npos) << c.name;
      EXPECT_NE(completes[0].body.find("\"error_code\":\"" + c.failure_code + "\""),
                std::string::npos)
          << c.name;
    }
  }
}

TEST_F(ClipboardTest, MissingInputsAndLocalOnlyPlain) {
  EXPECT_TRUE(Apply("").second.error().Is(kErrClipboardChanged));
  EXPECT_TRUE(clipboard_->Apply(base::Context::Background(), nullptr, "h1", false)
                  .second.error()
                  .Is(kErrClipboardChanged));
  EXPECT_TRUE(clipboard_->ApplyLocalOnly(base::Context::Background(), client_.get(), "h1", true)
                  .second.error()
                  .Is(kErrNoPlainText));
  EXPECT_TRUE(server_->requests().empty());

  Serve(Grant(Text("merged")));
  auto [mark, err] =
      clipboard_->ApplyLocalOnly(base::Context::Background(), client_.get(), "h1", false);
  ASSERT_TRUE(err);
  EXPECT_NE(Requests("/v1/desktop/panel-apply/begin")[0].body.find(R"("local_only":true)"),
            std::string::npos);
}

TEST_F(ClipboardTest, AReplayedGrantWritesNothing) {
  board_->current = Text("already there");
  Serve(Grant(Text("item"), false, true));
  auto [mark, err] = Apply();
  ASSERT_TRUE(err);
  EXPECT_EQ(board_->writes, 0);
  EXPECT_EQ(mark, ClipboardMark(Text("already there")));
  EXPECT_TRUE(Requests("/v1/desktop/panel-apply/complete").empty());

  board_->current = {};
  EXPECT_TRUE(Apply().second.error().Is(kErrClipboardChanged));
}

TEST_F(ClipboardTest, CopyingSomethingElseReleasesTheFiles) {
  Serve(Grant(Files({"/f/a.txt"}), true));
  ASSERT_TRUE(Apply().second);
  EXPECT_EQ(board_->watches, 1);
  EXPECT_TRUE(Requests("/v1/desktop/panel-apply/release").empty());  // still on the clipboard

  board_->CopyElsewhere(Files({"/g/other.txt"}));
  std::vector<RecordedRequest> releases = Requests("/v1/desktop/panel-apply/release");
  ASSERT_EQ(releases.size(), 1u);
  EXPECT_NE(releases[0].body.find(R"("token":"tok")"), std::string::npos);
  EXPECT_NE(releases[0].body.find(R"("current_paths":["/g/other.txt"])"), std::string::npos);
  EXPECT_EQ(board_->stops, 1);

  board_->CopyElsewhere(Text("again"));  // nothing is held any more
  EXPECT_EQ(Requests("/v1/desktop/panel-apply/release").size(), 1u);
}

TEST_F(ClipboardTest, AnUnreadableClipboardIsTriedFourTimesThenHeld) {
  Serve(Grant(Files({"/f/a.txt"}), true));
  ASSERT_TRUE(Apply().second);
  board_->current = Text("something else");
  board_->read_failures = 100;
  const int before = board_->reads;
  board_->watcher();
  for (int i = 0; i < 5; ++i) clock_.Advance(PanelClipboard::kRetryMs);
  EXPECT_EQ(board_->reads - before, 4);
  EXPECT_TRUE(Requests("/v1/desktop/panel-apply/release").empty());

  clipboard_->Close();  // the held grant is released at Close
  EXPECT_EQ(Requests("/v1/desktop/panel-apply/release").size(), 1u);
}

TEST_F(ClipboardTest, AtMostSixteenFailedReleasesWait) {
  release_ok_ = false;
  for (int i = 0; i < 17; ++i) {
    Serve(Grant(Files({"/f/" + std::to_string(i)}), true));
    ASSERT_TRUE(Apply().second) << i;
    board_->CopyElsewhere(Text("other"));
  }
  EXPECT_EQ(clipboard_->PendingReleases(), 16u);
  release_ok_ = true;
  const size_t sent = Requests("/v1/desktop/panel-apply/release").size();
  clipboard_->Close();
  EXPECT_EQ(Requests("/v1/desktop/panel-apply/release").size(), sent + 16);
  EXPECT_EQ(clipboard_->PendingReleases(), 0u);
}

}  // namespace
}  // namespace zuvi::quickpanel
