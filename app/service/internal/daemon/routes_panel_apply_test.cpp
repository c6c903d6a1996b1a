// The desktop-side clipboard apply over the socket: a grant names the engine's apply ticket and
// carries the content, a repeated request is answered with the same grant, the desktop's outcome
// completes the ticket, and the files of a grant stay leased until the desktop releases them.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "app/service/internal/daemon/lan_landing.h"
#include "app/service/internal/daemon/received_items_test_util.h"
#include "app/service/internal/daemon/service_test_util.h"
#include "base/fs.h"
#include "internal/localapi/errors.h"

namespace zuvi::daemon {
namespace {

// A clipboard the service may apply to but never sees change: the desktop writes it.
class DesktopWrittenClipboard final : public ClipboardSource {
 public:
  bool Available() const override { return true; }
  engine::HostCapabilities Capabilities() const override {
    engine::HostCapabilities caps;
    caps.read_formats = {"text/html", "text/plain"};
    caps.write_formats = {"text/html", "text/plain"};
    caps.read_files = true;
    caps.write_files = true;
    caps.observe = std::string(engine::abilities::kAvailable);
    caps.apply = std::string(engine::abilities::kAvailable);
    return caps;
  }
  base::Status Watch(const base::Context& ctx, const ChangeHandler&) override {
    std::mutex mu;
    std::condition_variable cv;
    std::unique_lock lock(mu);
    (void)ctx.Wait(lock, cv, [] { return false; });
    return {};
  }
  base::Status Apply(const base::Context&, const clip::Snapshot&, std::string_view) override {
    return {};
  }
  bool Matches(std::string_view) const override { return false; }
};

class PanelApplyRoutesTest : public testing::ServiceTest {
 protected:
  std::unique_ptr<ClipboardSource> MakeClipboard() override {
    return std::make_unique<DesktopWrittenClipboard>();
  }

  std::string Profile() const { return dir_ + "/home"; }

  // A new local history item of the snapshot.
  std::string Stored(clip::Snapshot snapshot, const std::string& request_id) {
    api::SubmitInput in;
    in.request_id = request_id;
    in.local_only = true;
    in.snapshot = std::move(snapshot);
    auto committed = client_.Submit(ctx_, in);
    EXPECT_TRUE(committed.ok()) << committed.error().message();
    return committed.ok() ? committed->history_id : std::string();
  }

  static clip::Snapshot Text(std::string_view format, std::string_view text) {
    clip::Snapshot s;
    clip::Part p;
    p.format = std::string(format);
    p.data.assign(text.begin(), text.end());
    s.parts.push_back(std::move(p));
    return s;
  }

  api::PanelApplyBeginRequest Begin(const std::string& request_id, const std::string& history_id) {
    api::PanelApplyBeginRequest req;
    req.profile = Profile();
    req.request_id = request_id;
    req.history_id = history_id;
    return req;
  }

  api::PanelApplyCompleteRequest Complete(const api::PanelApplyGrant& grant,
                                          const std::string& request_id, std::string outcome) {
    api::PanelApplyCompleteRequest req;
    req.profile = Profile();
    req.service_id = grant.service_id;
    req.request_id = request_id;
    req.token = grant.token;
    req.outcome = std::move(outcome);
    if (req.outcome == "applied") req.read_back = grant.snapshot;
    return req;
  }
};

TEST_F(PanelApplyRoutesTest, AGrantIsReplayedForItsRequestAndCompletedOnce) {
  const std::string id = Stored(Text("text/plain", "hello"), "req-hello");
  auto grant = client_.PanelApplyBegin(ctx_, Begin("panel-1", id));
  ASSERT_TRUE(grant.ok()) << grant.error().message();
  EXPECT_EQ(grant->service_id, svc_->id());
  EXPECT_FALSE(grant->epoch.empty());
  EXPECT_FALSE(grant->token.empty());
  EXPECT_FALSE(grant->has_files);
  EXPECT_FALSE(grant->replayed);
  ASSERT_EQ(grant->snapshot.parts.size(), 1u);
  EXPECT_EQ(grant->snapshot.parts[0].format, "text/plain");
  EXPECT_EQ(std::string(grant->snapshot.parts[0].data.begin(), grant->snapshot.parts[0].data.end()),
            "hello");

  // The same request again: the same grant, and nothing new is begun.
  api::PanelApplyBeginRequest again = Begin("panel-1", id);
  again.service_id = grant->service_id;
  auto replay = client_.PanelApplyBegin(ctx_, again);
  ASSERT_TRUE(replay.ok()) << replay.error().message();
  EXPECT_TRUE(replay->replayed);
  EXPECT_EQ(replay->token, grant->token);
  EXPECT_EQ(replay->snapshot, grant->snapshot);

  auto done = client_.PanelApplyComplete(ctx_, Complete(*grant, "panel-1", "applied"));
  ASSERT_TRUE(done.ok()) << done.error().message();
  EXPECT_TRUE(done->applied);
  ASSERT_TRUE(done->restore.has_value()) << "not local-only: the restore goes to the sync rules";
  EXPECT_TRUE(done->restore->local_applied);
  auto repeated = client_.PanelApplyComplete(ctx_, Complete(*grant, "panel-1", "applied"));
  ASSERT_TRUE(repeated.ok()) << repeated.error().message();
  EXPECT_TRUE(repeated->applied);
  EXPECT_EQ(svc_->panel_applies().HeldGrants(), 0u) << "a grant without files holds nothing";
  auto late = client_.PanelApplyBegin(ctx_, again);
  ASSERT_TRUE(late.ok()) << late.error().message();
  EXPECT_TRUE(late->replayed);
  EXPECT_EQ(late->token, grant->token);

  // A failed write ends its ticket, so the next grant can begin.
  api::PanelApplyBeginRequest local = Begin("panel-2", id);
  local.local_only = true;
  auto second = client_.PanelApplyBegin(ctx_, local);
  ASSERT_TRUE(second.ok()) << second.error().message();
  EXPECT_NE(second->token, grant->token);
  api::PanelApplyCompleteRequest failed = Complete(*second, "panel-2", "failed");
  failed.error_code = "write_failed";
  auto not_applied = client_.PanelApplyComplete(ctx_, failed);
  ASSERT_TRUE(not_applied.ok()) << not_applied.error().message();
  EXPECT_FALSE(not_applied->applied);
  EXPECT_FALSE(not_applied->restore.has_value());
  auto third = client_.PanelApplyBegin(ctx_, Begin("panel-3", id));
  ASSERT_TRUE(third.ok()) << third.error().message();
  api::PanelApplyCompleteRequest local_done = Complete(*third, "panel-3", "applied");
  EXPECT_TRUE(client_.PanelApplyComplete(ctx_, local_done)->applied);
}

TEST_F(PanelApplyRoutesTest, RequestsForAnotherProfileGenerationOrGrantAreRefused) {
  const std::string text_id = Stored(Text("text/plain", "hello"), "req-text");
  const std::string html_id = Stored(Text("text/html", "<b>bold</b>"), "req-html");
  struct Case {
    std::string name;
    api::PanelApplyBeginRequest req;
    std::string reason;
  };
  std::vector<Case> cases = {
      {"another profile", Begin("panel-a", text_id), "identity_mismatch"},
      {"another generation", Begin("panel-b", text_id), "identity_mismatch"},
      {"no request ID", Begin("", text_id), "invalid_argument"},
      {"no item", Begin("panel-c", ""), "invalid_argument"},
      {"an unknown item", Begin("panel-d", "no-such-item"), "not_found"},
      {"plain text of an item without any", Begin("panel-e", html_id), "plain"},
  };
  cases[0].req.profile = dir_ + "/other";
  cases[1].req.service_id = "an-earlier-generation";
  cases[5].req.plain = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto refused = client_.PanelApplyBegin(ctx_, c.req);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(api::ReasonOf(refused.status), c.reason) << refused.error().message();
  }

  // The refused begin left no ticket behind.
  auto grant = client_.PanelApplyBegin(ctx_, Begin("panel-ok", text_id));
  ASSERT_TRUE(grant.ok()) << grant.error().message();
  struct Completion {
    std::string name;
    api::PanelApplyCompleteRequest req;
    std::string reason;
  };
  std::vector<Completion> completions = {
      {"another token", Complete(*grant, "panel-ok", "applied"), "not_found"},
      {"another request", Complete(*grant, "panel-other", "applied"), "not_found"},
      {"another generation", Complete(*grant, "panel-ok", "applied"), "identity_mismatch"},
      {"an unknown outcome", Complete(*grant, "panel-ok", "maybe"), "invalid_argument"},
      {"applied without a read-back", Complete(*grant, "panel-ok", "applied"), "invalid_argument"},
  };
  completions[0].req.token = "not-the-token";
  completions[2].req.service_id = "an-earlier-generation";
  completions[4].req.read_back.reset();
  for (const Completion& c : completions) {
    SCOPED_TRACE(c.name);
    auto refused = client_.PanelApplyComplete(ctx_, c.req);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(api::ReasonOf(refused.status), c.reason) << refused.error().message();
  }
  EXPECT_TRUE(client_.PanelApplyComplete(ctx_, Complete(*grant, "panel-ok", "applied"))->applied);
}

TEST_F(PanelApplyRoutesTest, TheFilesOfAGrantStayLeasedUntilTheDesktopReleasesThem) {
  const std::string file = dir_ + "/report.txt";
  std::ofstream(file) << "the report";
  clip::Snapshot copied;
  copied.files.push_back(clip::File{"report.txt", file, 10, false});
  const std::string id = Stored(copied, "req-file");
  auto grant = client_.PanelApplyBegin(ctx_, Begin("panel-f", id));
  ASSERT_TRUE(grant.ok()) << grant.error().message();
  EXPECT_TRUE(grant->has_files);
  ASSERT_EQ(grant->snapshot.files.size(), 1u);
  const std::string held = grant->snapshot.files[0].path;
  EXPECT_EQ(grant->snapshot.files[0].name, "report.txt");

  auto done = client_.PanelApplyComplete(ctx_, Complete(*grant, "panel-f", "applied"));
  ASSERT_TRUE(done.ok()) << done.error().message();
  EXPECT_TRUE(done->applied);
  EXPECT_EQ(svc_->panel_applies().HeldGrants(), 1u);

  // While the clipboard holds the file the grant stays; a release for an earlier generation
  // concerns nothing held here.
  base::Status early =
      client_.PanelApplyRelease(ctx_, Profile(), grant->service_id, grant->token, {held});
  ASSERT_FALSE(early);
  EXPECT_EQ(api::ReasonOf(early), "invalid_state");
  EXPECT_TRUE(
      client_.PanelApplyRelease(ctx_, Profile(), "an-earlier-generation", grant->token, {}));
  base::Status elsewhere =
      client_.PanelApplyRelease(ctx_, dir_ + "/other", grant->service_id, grant->token, {});
  ASSERT_FALSE(elsewhere);
  EXPECT_EQ(api::ReasonOf(elsewhere), "identity_mismatch");
  EXPECT_EQ(svc_->panel_applies().HeldGrants(), 1u);

  ASSERT_TRUE(client_.PanelApplyRelease(ctx_, Profile(), grant->service_id, grant->token,
                                        {dir_ + "/something-else.txt"}));
  EXPECT_EQ(svc_->panel_applies().HeldGrants(), 0u);
  EXPECT_TRUE(client_.PanelApplyRelease(ctx_, Profile(), grant->service_id, grant->token, {}))
      << "a second release finds nothing and succeeds";
}

// What paired devices sent is granted as it was received: a file that LAN direct published in the
// landing folder where it lies there, and a folder snapshot as its tree, laid out while the grant
// holds it.
TEST_F(PanelApplyRoutesTest, ReceivedFilesAndFoldersAreGrantedAsTheyCame) {
  engine::Options landing;
  WireLanLanding(Profile(), landing);
  auto dest = landing.lan_direct_destination();
  ASSERT_TRUE(dest) << dest.error().message();
  ASSERT_TRUE(base::AtomicReplace(dest->directory + "/notes.txt", "notes"));
  testing::LandedItems landed(svc_->engine(), *dest);
  auto landed_id = landed.Keep(ctx_, {{"notes.txt", false}});
  ASSERT_TRUE(landed_id) << landed_id.error().message();
  auto snapshot_id = testing::KeepFolderSnapshot(svc_->engine(), ctx_, "snapshot",
                                                 {{"photos", true}}, {"0/"}, {{0, "a.jpg", "aaa"}});
  ASSERT_TRUE(snapshot_id) << snapshot_id.error().message();

  auto file = client_.PanelApplyBegin(ctx_, Begin("panel-landed", *landed_id));
  ASSERT_TRUE(file.ok()) << file.error().message();
  ASSERT_EQ(file->snapshot.files.size(), 1u);
  EXPECT_EQ(file->snapshot.files[0].name, "notes.txt");
  EXPECT_FALSE(file->snapshot.files[0].directory);
  EXPECT_EQ(file->snapshot.files[0].path, *base::Canonical(dest->directory + "/notes.txt"));
  auto done = client_.PanelApplyComplete(ctx_, Complete(*file, "panel-landed", "applied"));
  ASSERT_TRUE(done.ok()) << done.error().message();
  EXPECT_TRUE(done->applied);

  auto folder = client_.PanelApplyBegin(ctx_, Begin("panel-snapshot", *snapshot_id));
  ASSERT_TRUE(folder.ok()) << folder.error().message();
  EXPECT_TRUE(folder->has_files);
  EXPECT_TRUE(folder->snapshot.parts.empty()) << "the manifest is no clipboard format";
  ASSERT_EQ(folder->snapshot.files.size(), 1u);
  const clip::File& tree = folder->snapshot.files[0];
  EXPECT_EQ(tree.name, "photos");
  EXPECT_TRUE(tree.directory);
  EXPECT_EQ(base::ReadFile(tree.path + "/a.jpg", 16).value_or(""), "aaa");
}

TEST_F(PanelApplyRoutesTest, AReadBackOfOtherFilesIsNotApplied) {
  const std::string file = dir_ + "/a.txt";
  std::ofstream(file) << "a";
  clip::Snapshot copied;
  copied.files.push_back(clip::File{"a.txt", file, 1, false});
  const std::string id = Stored(copied, "req-a");
  auto grant = client_.PanelApplyBegin(ctx_, Begin("panel-a", id));
  ASSERT_TRUE(grant.ok()) << grant.error().message();
  api::PanelApplyCompleteRequest req = Complete(*grant, "panel-a", "applied");
  req.read_back->files[0].path = file;  // the user's own file, not the one the grant wrote
  auto done = client_.PanelApplyComplete(ctx_, req);
  ASSERT_TRUE(done.ok()) << done.error().message();
  EXPECT_FALSE(done->applied);
  EXPECT_EQ(svc_->panel_applies().HeldGrants(), 0u);
}

}  // namespace
}  // namespace zuvi::daemon
