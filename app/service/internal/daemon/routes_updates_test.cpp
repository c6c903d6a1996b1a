// The desktop-update routes against a release service on 127.0.0.1 (HTTPS with a test
// authority): registration and preferences kept across restarts, checks that download and verify
// the archive before offering it, the archive streamed to the desktop's own update source, and
// background checks on a manual clock.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/service/internal/daemon/service_test_util.h"
#include "base/clock.h"
#include "base/fs.h"
#include "base/io.h"
#include "internal/desktopupdate/desktopupdate.h"
#include "internal/desktopupdate/https_test_util.h"
#include "internal/desktopupdate/release_test_util.h"
#include "internal/localapi/errors.h"
#include "internal/localapi/transport.h"

namespace zuvi::daemon {
namespace {

using desktopupdate::testing::HttpsReply;
using desktopupdate::testing::HttpsRequest;
using desktopupdate::testing::HttpsServer;
using desktopupdate::testing::Signer;

constexpr std::string_view kCurrent = "2.4.0-build.7";
constexpr std::string_view kNew = "2.5.0-build.9";
constexpr std::string_view kTarget = "linux-amd64";
constexpr int64_t kFirstCheckMs = 60'000;
constexpr int64_t kIntervalMs = 3'600'000;

// A release archive of version 2.5.0 build 9 (identity for build, target).
std::string Archive(int64_t build = 9, std::string_view target = kTarget) {
  return desktopupdate::testing::TarGz(
      {{"bin/duvi-rererid", "#!/bin/sh\necho 2.5.0\n", 0755},
       {"release-identity.json", desktopupdate::testing::IdentityJson("2.5.0", build, target)}});
}

// What the release service publishes; a test changes it before a check.
struct Release {
  std::string version = "2.5.0";
  std::string build = "9";
  std::string archive;               // served at the archive path
  desktopupdate::Artifact artifact;  // as listed in the feed
};

class UpdateRoutesTest : public testing::ServiceTest {
 protected:
  void SetUp() override {
    https_dir_ = base::UniqueName(::testing::TempDir() + "zuvi-release-");
    ASSERT_TRUE(base::Mkdir(https_dir_, 0700));
    server_ = std::make_unique<HttpsServer>(https_dir_,
                                            [this](const HttpsRequest& r) { return Serve(r); });
    ASSERT_TRUE(server_->ok());
    Publish(archive_);
    testing::ServiceTest::SetUp();
  }
  void TearDown() override {
    LetArchiveThrough();
    testing::ServiceTest::TearDown();
    server_.reset();
    (void)base::RemoveAll(https_dir_);
  }
  void Configure(ServiceOptions& o) override {
    api::URLTransportOptions t;
    t.keep_alive = false;
    t.ca_file = server_->ca_file();
    o.updates.transport = api::NewURLTransport(t);
    o.updates.release_origin = server_->origin();
    o.updates.clock = &clock_;
    o.updates.target = std::string(kTarget);
    o.updates.first_check_ms = kFirstCheckMs;
    o.updates.check_interval_ms = kIntervalMs;
    o.updates.retry_ms = kIntervalMs;
    o.updates.retry_base_ms = 1;
  }

  std::string ArchiveURL() const {
    return server_->origin() + "/artifacts/desktop/2.5.0/build.9/zuvi-linux-amd64.tar.gz";
  }
  // Publishes archive, listed with what signer_ signs (the caller may alter the listing).
  desktopupdate::Artifact& Publish(std::string archive) {
    std::lock_guard lock(mu_);
    release_.archive = std::move(archive);
    release_.artifact = signer_.ArtifactFor(release_.archive, ArchiveURL(), std::string(kTarget));
    release_.artifact.Format = "update.tar.gz";
    release_.artifact.Updater = true;
    return release_.artifact;
  }
  void SetVersion(std::string version, std::string build) {
    std::lock_guard lock(mu_);
    release_.version = std::move(version);
    release_.build = std::move(build);
  }

  // Archive requests wait until LetArchiveThrough.
  void HoldArchive() {
    std::lock_guard lock(mu_);
    hold_archive_ = true;
  }
  void LetArchiveThrough() {
    {
      std::lock_guard lock(mu_);
      hold_archive_ = false;
    }
    held_cv_.notify_all();
  }

  HttpsReply Serve(const HttpsRequest& r) {
    std::unique_lock lock(mu_);
    if (r.target.starts_with("/v1/desktop/")) {
      const desktopupdate::Artifact& a = release_.artifact;
      return HttpsReply{
          200,
          {{"Content-Type", "application/json"}},
          fmt::format(R"({{"product":"desktop","version":"{}","buildNumber":"{}",)"
                      R"("notes":"Fixes.","artifacts":[{{"platform":"{}","format":"{}",)"
                      R"("downloadUrl":"{}","size":{},"sha256":"{}","signature":"{}",)"
                      R"("updater":true}}]}})",
                      release_.version, release_.build, a.Platform, a.Format, a.DownloadURL, a.Size,
                      a.SHA256, a.Signature)};
    }
    if (r.target.starts_with("/artifacts/")) {
      held_cv_.wait(lock, [this] { return !hold_archive_; });
      return HttpsReply{200, {}, release_.archive};
    }
    return HttpsReply{404, {}, "not here"};
  }
  // Requests the release service saw whose path begins with prefix.
  size_t Requests(std::string_view prefix) const {
    size_t n = 0;
    for (const HttpsRequest& r : server_->requests()) n += r.target.starts_with(prefix) ? 1 : 0;
    return n;
  }
  std::vector<std::string> Downloads() const {
    std::vector<std::string> out;
    if (auto entries = base::ReadDir(dir_ + "/home/desktop-update")) {
      for (const auto& e : *entries) out.push_back(e.name);
    }
    return out;
  }

  api::Reply<api::DesktopUpdateSelection> Check(std::string_view current = kCurrent) {
    return client_.CheckDesktopUpdate(ctx_, current, signer_.public_key());
  }
  api::Reply<api::DesktopUpdateSelection> Candidate(std::string_view current = kCurrent) {
    return client_.DesktopUpdateCandidate(ctx_, current, signer_.public_key());
  }
  base::Result<std::string> ReadArchive(const std::string& token) {
    ZUVI_ASSIGN_OR_RETURN(std::unique_ptr<api::Response> body,
                          client_.OpenDesktopUpdate(ctx_, token));
    base::Result<std::string> bytes = base::ReadAll(*body, 1 << 20);
    body->Close();
    return bytes;
  }
  void Register() {
    auto r = client_.RegisterDesktopUpdate(ctx_, kCurrent, signer_.public_key());
    ASSERT_TRUE(r.ok()) << r.error().message();
  }
  // Fires the background timers due within ms and waits for the check they start.
  void Advance(int64_t ms) {
    clock_.Advance(ms);
    ASSERT_TRUE(svc_->desktop_updates().WaitIdle(ctx_));
  }

  base::ManualClock clock_;
  std::string https_dir_;
  std::unique_ptr<HttpsServer> server_;
  Signer signer_{7};
  const std::string archive_ = Archive();
  std::mutex mu_;
  Release release_;  // guarded by mu_
  std::condition_variable held_cv_;
  bool hold_archive_ = false;  // guarded by mu_
};

std::string ReasonOf(const base::Error& err) {
  const api::Error* e = api::FindError(err);
  return e == nullptr ? "" : e->reason;
}

TEST_F(UpdateRoutesTest, RegistrationAndPreferencesSurviveARestart) {
  auto st = client_.DesktopUpdateStatus(ctx_);
  ASSERT_TRUE(st.ok()) << st.error().message();
  EXPECT_TRUE(st->auto_check_update);
  EXPECT_TRUE(st->auto_download_update);
  EXPECT_EQ(st->available_version, "");

  struct Bad {
    const char* version;
    std::string key;
  };
  const Bad bad[] = {{"2.4.0", signer_.public_key()},
                     {"2.4.0-build.0", signer_.public_key()},
                     {"02.4.0-build.7", signer_.public_key()},
                     {"2.4.0-build.7", ""},
                     {"2.4.0-build.7", "c2hvcnQ="}};
  for (const Bad& b : bad) {
    auto r = client_.RegisterDesktopUpdate(ctx_, b.version, b.key);
    ASSERT_FALSE(r.ok()) << b.version << " " << b.key;
    EXPECT_EQ(ReasonOf(r.error()), "invalid_argument") << b.version << " " << b.key;
    auto c = client_.CheckDesktopUpdate(ctx_, b.version, b.key);
    ASSERT_FALSE(c.ok()) << b.version << " " << b.key;
    EXPECT_EQ(ReasonOf(c.error()), "invalid_argument") << b.version << " " << b.key;
  }
  Register();

  // Only the keys sent change; a false that is sent is a value.
  auto p = client_.SetDesktopUpdatePreferences(ctx_, std::nullopt, false, "");
  ASSERT_TRUE(p.ok()) << p.error().message();
  EXPECT_TRUE(p->auto_check_update);
  EXPECT_FALSE(p->auto_download_update);
  p = client_.SetDesktopUpdatePreferences(ctx_, false, std::nullopt, "2.5.0-build.9");
  ASSERT_TRUE(p.ok()) << p.error().message();
  EXPECT_FALSE(p->auto_check_update);
  EXPECT_FALSE(p->auto_download_update);

  ASSERT_TRUE(svc_->Shutdown());
  svc_.reset();
  Reopen();
  st = client_.DesktopUpdateStatus(ctx_);
  ASSERT_TRUE(st.ok()) << st.error().message();
  EXPECT_FALSE(st->auto_check_update);
  EXPECT_FALSE(st->auto_download_update);
  base::Result<std::string> saved = base::ReadFile(dir_ + "/home/desktop-update.json", 1 << 16);
  ASSERT_TRUE(saved);
  EXPECT_NE(saved->find(R"("current_version":"2.4.0-build.7")"), std::string::npos) << *saved;
  EXPECT_NE(saved->find(R"("skip_version":"2.5.0-build.9")"), std::string::npos) << *saved;

  // The background checks are back on with the registration that survived.
  ASSERT_TRUE(client_.SetDesktopUpdatePreferences(ctx_, true, true, "").ok());
  Advance(kFirstCheckMs);
  EXPECT_EQ(Requests("/v1/desktop/stable.json?from=2.4.0-build.7"), 1u);
}

TEST_F(UpdateRoutesTest, CheckDownloadsVerifiesAndStreamsTheArchive) {
  auto sel = Check();
  ASSERT_TRUE(sel.ok()) << sel.error().message();
  ASSERT_FALSE(sel->token.empty());
  EXPECT_NE(sel->manifest.text.find(R"("version":"2.5.0-build.9")"), std::string::npos)
      << sel->manifest.text;
  EXPECT_NE(sel->manifest.text.find(ArchiveURL()), std::string::npos);
  EXPECT_EQ(Downloads().size(), 1u);  // held in the service's own state folder

  base::Result<std::string> bytes = ReadArchive(sel->token);
  ASSERT_TRUE(bytes) << bytes.error().message();
  EXPECT_EQ(*bytes, archive_);
  EXPECT_EQ(client_.DesktopUpdateStatus(ctx_)->available_version, kNew);

  // The pending candidate is the same archive; asking again downloads nothing more.
  auto cand = Candidate();
  ASSERT_TRUE(cand.ok()) << cand.error().message();
  EXPECT_EQ(cand->token, sel->token);
  auto again = Check();
  ASSERT_TRUE(again.ok()) << again.error().message();
  EXPECT_EQ(again->token, sel->token);
  EXPECT_EQ(Requests("/artifacts/"), 1u);

  // A build that already runs the candidate, or another key, is offered nothing.
  EXPECT_EQ(Candidate(kNew)->token, "");
  auto other = client_.DesktopUpdateCandidate(ctx_, kCurrent, Signer(9).public_key());
  ASSERT_TRUE(other.ok());
  EXPECT_EQ(other->token, "");

  base::Result<std::unique_ptr<api::Response>> unknown = client_.OpenDesktopUpdate(ctx_, "nope");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "desktop update archive is unavailable");
}

// The desktop's own service-backed source reads the service's selection and archive and verifies
// them itself.
TEST_F(UpdateRoutesTest, TheDesktopSourceInstallsFromTheService) {
  const std::string stage = dir_ + "/desktop-stage";
  ASSERT_TRUE(base::Mkdir(stage, 0700));
  desktopupdate::Settings settings;
  settings.temp_dir = stage;
  desktopupdate::DaemonSource cached(&client_, std::string(kCurrent), signer_.public_key(),
                                     /*cached=*/true, "", settings);
  base::Result<std::string> none = cached.Manifest(ctx_, false);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "no pending Desktop update");

  desktopupdate::DaemonSource now(&client_, std::string(kCurrent), signer_.public_key(),
                                  /*cached=*/false, "", settings);
  ASSERT_TRUE(now.Manifest(ctx_, false));
  ASSERT_TRUE(cached.Manifest(ctx_, false));
  base::Result<std::unique_ptr<desktopupdate::ArchiveFile>> got = cached.Open(ctx_, ArchiveURL());
  ASSERT_TRUE(got) << got.error().message();
  base::Result<std::string> bytes = base::ReadAll(**got, 1 << 20);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, archive_);
  EXPECT_TRUE((*got)->Close());
}

// The download belongs to the service: a caller that gives up leaves it running, and a second
// caller meanwhile gets the same archive.
TEST_F(UpdateRoutesTest, ADownloadOutlivesACallerThatGaveUp) {
  HoldArchive();
  {
    auto [gave_up, cancel] = base::WithTimeout(ctx_, 200);
    ASSERT_FALSE(client_.CheckDesktopUpdate(gave_up, kCurrent, signer_.public_key()).ok());
  }
  api::Reply<api::DesktopUpdateSelection> second;
  std::thread waiter([&] { second = Check(); });
  LetArchiveThrough();
  waiter.join();
  ASSERT_TRUE(second.ok()) << second.error().message();
  ASSERT_TRUE(svc_->desktop_updates().WaitIdle(ctx_));
  auto cand = Candidate();
  ASSERT_TRUE(cand.ok());
  EXPECT_EQ(cand->token, second->token);
  EXPECT_EQ(Requests("/artifacts/"), 1u);
}

TEST_F(UpdateRoutesTest, ABuildThatIsNotNewerIsUpToDate) {
  ASSERT_TRUE(Check().ok());
  SetVersion("2.4.0", "7");  // the release was withdrawn: the feed names the installed build
  auto sel = Check();
  ASSERT_TRUE(sel.ok()) << sel.error().message();
  ASSERT_FALSE(sel->token.empty());
  EXPECT_NE(sel->manifest.text.find(R"("version":"2.4.0-build.7")"), std::string::npos);
  EXPECT_FALSE(ReadArchive(sel->token));
  EXPECT_EQ(Candidate()->token, "");
  EXPECT_EQ(client_.DesktopUpdateStatus(ctx_)->available_version, "");
  EXPECT_TRUE(Downloads().empty());
}

TEST_F(UpdateRoutesTest, ATamperedReleaseIsRefusedAndNothingIsOffered) {
  struct Case {
    const char* name;
    std::function<void()> tamper;
    const char* message;
  };
  const Case cases[] = {
      {"archive changed after signing",
       [&] {
         std::string a = archive_;
         desktopupdate::Artifact listed = Publish(a);
         a[a.size() / 2] ^= 1;
         std::lock_guard lock(mu_);
         release_.archive = a;
         release_.artifact = listed;
       },
       "update archive verification failed"},
      {"digest in the feed changed", [&] { Publish(archive_).SHA256 = std::string(64, 'a'); },
       "update archive verification failed"},
      {"signed with another key",
       [&] {
         desktopupdate::Artifact& a = Publish(archive_);
         a.Signature = Signer(9).Sign(archive_);
       },
       "update archive verification failed"},
      {"size in the feed changed", [&] { Publish(archive_).Size -= 1; },
       "update archive verification failed"},
      {"signed archive of another build", [&] { Publish(Archive(8)); },
       "signed update identity mismatch"},
      {"no archive for this target", [&] { Publish(archive_).Platform = "linux-riscv64"; },
       "update target or format is unavailable"},
  };
  for (const Case& c : cases) {
    c.tamper();
    auto sel = Check();
    ASSERT_FALSE(sel.ok()) << c.name;
    EXPECT_EQ(sel.error().message(), c.message) << c.name;
    EXPECT_EQ(ReasonOf(sel.error()), "unavailable") << c.name;
    EXPECT_EQ(Candidate()->token, "") << c.name;
    EXPECT_EQ(client_.DesktopUpdateStatus(ctx_)->available_version, "") << c.name;
    EXPECT_TRUE(Downloads().empty()) << c.name;
  }
}

TEST_F(UpdateRoutesTest, ASkippedVersionIsNotOfferedInTheBackground) {
  Register();
  ASSERT_TRUE(Check().ok());
  auto p = client_.SetDesktopUpdatePreferences(ctx_, std::nullopt, std::nullopt, kNew);
  ASSERT_TRUE(p.ok()) << p.error().message();
  EXPECT_EQ(p->available_version, "");
  EXPECT_EQ(Candidate()->token, "");
  EXPECT_TRUE(Downloads().empty());

  Advance(kFirstCheckMs);
  EXPECT_EQ(Requests("/v1/desktop/"), 2u);
  EXPECT_EQ(Requests("/artifacts/"), 1u);
  EXPECT_EQ(Candidate()->token, "");

  // Asked for in person, the skipped version is still there to take.
  auto sel = Check();
  ASSERT_TRUE(sel.ok()) << sel.error().message();
  EXPECT_FALSE(sel->token.empty());
}

TEST_F(UpdateRoutesTest, BackgroundChecksFollowThePreferences) {
  Advance(kFirstCheckMs);  // nothing registered: nothing checked
  EXPECT_EQ(Requests("/v1/desktop/"), 0u);

  Register();
  ASSERT_TRUE(client_.SetDesktopUpdatePreferences(ctx_, std::nullopt, false, "").ok());
  Advance(kFirstCheckMs);
  EXPECT_EQ(Requests("/v1/desktop/"), 1u);
  EXPECT_EQ(Requests("/artifacts/"), 0u);  // found, not downloaded
  EXPECT_EQ(client_.DesktopUpdateStatus(ctx_)->available_version, kNew);
  EXPECT_EQ(Candidate()->token, "");

  ASSERT_TRUE(client_.SetDesktopUpdatePreferences(ctx_, std::nullopt, true, "").ok());
  Advance(kFirstCheckMs);
  auto cand = Candidate();
  ASSERT_TRUE(cand.ok());
  ASSERT_FALSE(cand->token.empty());
  base::Result<std::string> bytes = ReadArchive(cand->token);
  ASSERT_TRUE(bytes) << bytes.error().message();
  EXPECT_EQ(*bytes, archive_);

  Advance(kIntervalMs);
  EXPECT_EQ(Requests("/v1/desktop/"), 3u);
  EXPECT_EQ(Requests("/artifacts/"), 1u);  // the held archive still matches the feed

  ASSERT_TRUE(client_.SetDesktopUpdatePreferences(ctx_, false, std::nullopt, "").ok());
  Advance(10 * kIntervalMs);
  EXPECT_EQ(Requests("/v1/desktop/"), 3u);

  // The desktop was updated to the candidate meanwhile: the archive is no longer held.
  auto reg = client_.RegisterDesktopUpdate(ctx_, kNew, signer_.public_key());
  ASSERT_TRUE(reg.ok()) << reg.error().message();
  EXPECT_EQ(reg->available_version, "");
  EXPECT_TRUE(Downloads().empty());
  EXPECT_FALSE(ReadArchive(cand->token));
}

}  // namespace
}  // namespace zuvi::daemon
