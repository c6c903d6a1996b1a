#include <gtest/gtest.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "base/io.h"
#include "base/sync.h"
#include "internal/desktopupdate/update_test_util.h"
#include "internal/localapi/localapi.h"
#include "internal/localapi/test_server.h"

namespace zuvi::desktopupdate {
namespace {

using testing::HttpsReply;
using testing::HttpsRequest;
using testing::TarEntry;

constexpr std::string_view kVersion = "2.5.0";
constexpr int64_t kBuild = 9;
constexpr std::string_view kTarget = "linux-amd64";

// Bytes that do not compress, so that the archive's size tracks its content.
std::string Noise(size_t n) {
  std::string out(n, '\0');
  uint32_t x = 12345;
  for (char& c : out) {
    x = x * 1103515245 + 12345;
    c = static_cast<char>(x >> 24);
  }
  return out;
}

std::string Archive(std::vector<TarEntry> extra = {}, bool identity = true) {
  std::vector<TarEntry> entries = {{"bin/duvi-rererid", "#!/bin/sh\necho 2.5.0\n", 0755}};
  if (identity) {
    entries.push_back({"release-identity.json", testing::IdentityJson(kVersion, kBuild, kTarget)});
  }
  entries.push_back({"share/data.bin", Noise(64 * 1024)});
  for (TarEntry& e : extra) entries.push_back(std::move(e));
  return testing::TarGz(entries);
}

// "bytes=N-" as N, or -1.
int64_t RangeStart(const HttpsRequest& req) {
  std::string r = req.header("Range");
  if (!r.starts_with("bytes=") || !r.ends_with("-")) return -1;
  int64_t n = -1;
  std::from_chars(r.data() + 6, r.data() + r.size() - 1, n);
  return n;
}

// A reply for archive that honours a range.
HttpsReply Ranged(const std::string& archive, const HttpsRequest& req) {
  const int64_t from = RangeStart(req);
  if (from <= 0) return HttpsReply{200, {}, archive};
  const int64_t size = static_cast<int64_t>(archive.size());
  return HttpsReply{206,
                    {{"Content-Range", fmt::format("bytes {}-{}/{}", from, size - 1, size)}},
                    archive.substr(static_cast<size_t>(from))};
}

class DownloadTest : public testing::UpdateFixture {
 protected:
  std::string URL() const {
    return server_->origin() +
           fmt::format("/artifacts/desktop/{}/build.{}/zuvi.tar.gz", kVersion, kBuild);
  }
  std::unique_ptr<Source> MakeSource(const std::string& archive) {
    auto s = std::make_unique<Source>();
    s->Base = server_->origin();
    s->Target = std::string(kTarget);
    s->Key = signer_.public_key();
    s->settings = MakeSettings();
    s->Select(signer_.ArtifactFor(archive, URL()), std::string(kVersion), kBuild);
    return s;
  }
  base::Result<std::unique_ptr<ArchiveFile>> Open(std::unique_ptr<Source>& s) {
    return s->Open(base::Context::Background(), URL());
  }
  // Expects a verified archive equal to want, whose Close leaves nothing staged.
  void ExpectArchive(base::Result<std::unique_ptr<ArchiveFile>>& got, const std::string& want) {
    ASSERT_TRUE(got) << got.error().message();
    base::Result<std::string> bytes = base::ReadAll(**got, want.size() + 1);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, want);
    EXPECT_EQ(Staged().size(), 1u);
    EXPECT_TRUE((*got)->Close());
    EXPECT_TRUE(Staged().empty());
  }
  std::vector<std::string> Ranges() const {
    std::vector<std::string> out;
    for (const HttpsRequest& r : server_->requests()) out.push_back(r.header("Range"));
    return out;
  }
};

TEST_F(DownloadTest, DownloadsVerifiesAndRemovesTheStageOnClose) {
  const std::string archive = Archive();
  server_->set_handler([&](const HttpsRequest& r) { return Ranged(archive, r); });
  auto s = MakeSource(archive);
  base::Result<std::unique_ptr<ArchiveFile>> got = Open(s);
  ExpectArchive(got, archive);
  ASSERT_EQ(server_->requests().size(), 1u);
  EXPECT_EQ(server_->requests()[0].header("Accept-Encoding"), "identity");
  EXPECT_EQ(server_->requests()[0].header("User-Agent"), "RiraDeriDide/2.4.0");
}

TEST_F(DownloadTest, ACutDownloadResumesWhereItStopped) {
  const std::string archive = Archive();
  const int64_t cut = static_cast<int64_t>(archive.size()) * 40 / 100;
  std::atomic<int> n{0};
  server_->set_handler([&](const HttpsRequest& r) {
    HttpsReply reply = Ranged(archive, r);
    if (n++ == 0) reply.cut_after = cut;
    return reply;
  });
  auto s = MakeSource(archive);
  base::Result<std::unique_ptr<ArchiveFile>> got = Open(s);
  ExpectArchive(got, archive);
  EXPECT_EQ(Ranges(), (std::vector<std::string>{"", fmt::format("bytes={}-", cut)}));
}

TEST_F(DownloadTest, AServerIgnoringTheRangeRestartsCleanly) {
  const std::string archive = Archive();
  std::atomic<int> n{0};
  server_->set_handler([&](const HttpsRequest&) {
    HttpsReply reply{200, {}, archive};
    if (n++ == 0) reply.cut_after = static_cast<int64_t>(archive.size()) - 10;
    return reply;
  });
  auto s = MakeSource(archive);
  base::Result<std::unique_ptr<ArchiveFile>> got = Open(s);
  ExpectArchive(got, archive);
  EXPECT_EQ(Ranges(),
            (std::vector<std::string>{"", fmt::format("bytes={}-", archive.size() - 10)}));
}

TEST_F(DownloadTest, RefusesWithoutRetryingWhatNoRetryCanMend) {
  const std::string archive = Archive();
  struct Case {
    std::string name;
    std::function<HttpsReply()> reply;
    std::string error;
  } cases[] = {
      {"206 without a range",
       [&] {
         return HttpsReply{206, {{"Content-Range", "bytes 0-1/2"}}, archive};
       },
       "invalid update archive range"},
      {"one byte too many",
       [&] {
         return HttpsReply{200, {}, archive + "x"};
       },
       "update archive verification failed"},
      {"a longer announced length",
       [&] {
         HttpsReply r{200, {}, archive};
         r.content_length = static_cast<int64_t>(archive.size()) + 5;
         r.cut_after = 0;
         return r;
       },
       "update archive verification failed"},
      {"gzip encoding",
       [&] {
         return HttpsReply{200, {{"Content-Encoding", "gzip"}}, archive};
       },
       "invalid update archive encoding"},
      {"not found",
       [&] {
         return HttpsReply{404, {}, "missing"};
       },
       "update HTTP status 404"},
      {"tampered bytes",
       [&] {
         std::string t = archive;
         t[t.size() / 2] ^= 1;
         return HttpsReply{200, {}, t};
       },
       "update archive verification failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = server_->requests().size();
    server_->set_handler([&](const HttpsRequest&) { return c.reply(); });
    auto s = MakeSource(archive);
    base::Result<std::unique_ptr<ArchiveFile>> got = Open(s);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), c.error);
    EXPECT_EQ(server_->requests().size() - before, 1u);
    EXPECT_TRUE(Staged().empty());
  }
}

TEST_F(DownloadTest, RetriesServerErrorsWithGrowingWaitsThenSucceeds) {
  const std::string archive = Archive();
  std::mutex mu;
  std::vector<std::chrono::steady_clock::time_point> at;
  server_->set_handler([&](const HttpsRequest& r) {
    size_t n;
    {
      std::lock_guard lock(mu);
      at.push_back(std::chrono::steady_clock::now());
      n = at.size();
    }
    if (n == 1) return HttpsReply{429, {}, "slow down"};
    if (n == 2) return HttpsReply{503, {}, "busy"};
    return Ranged(archive, r);
  });
  auto s = MakeSource(archive);
  s->settings.retry_base_ms = 100;
  base::Result<std::unique_ptr<ArchiveFile>> got = Open(s);
  ExpectArchive(got, archive);
  ASSERT_EQ(at.size(), 3u);
  // One wait after the first attempt, twice as long after the second.
  EXPECT_GE(at[1] - at[0], std::chrono::milliseconds(100));
  EXPECT_GE(at[2] - at[1], std::chrono::milliseconds(200));
}

TEST_F(DownloadTest, AStalledServerHitsTheIdleTimerOnEveryAttempt) {
  const std::string archive = Archive();
  server_->set_handler([&](const HttpsRequest&) {
    HttpsReply r{200, {}, archive};
    r.cut_after = 100;
    r.stall = true;
    return r;
  });
  auto s = MakeSource(archive);
  // The timer also covers connecting: long enough for a loaded machine to deliver the 100 bytes.
  s->settings.idle_ms = 1'000;
  base::Result<std::unique_ptr<ArchiveFile>> got = Open(s);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "update archive transfer interrupted");
  EXPECT_EQ(Ranges(), (std::vector<std::string>{"", "bytes=100-", "bytes=100-"}));
  EXPECT_TRUE(Staged().empty());
}

TEST_F(DownloadTest, TheWholeDownloadsDeadlineAndTheCallerEndIt) {
  const std::string archive = Archive();
  // A handler that stalls after 100 bytes and tells when it was asked. It owns what it touches:
  // the test may end while it still runs.
  auto stalling = [&archive](std::shared_ptr<base::Event> started) {
    return [archive, started](const HttpsRequest&) {
      HttpsReply r{200, {}, archive};
      r.cut_after = 100;
      r.stall = true;
      started->Set();
      return r;
    };
  };
  server_->set_handler(stalling(std::make_shared<base::Event>()));
  auto s = MakeSource(archive);
  s->settings.download_ms = 1'000;  // well before the idle timer
  base::Result<std::unique_ptr<ArchiveFile>> got = Open(s);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Is(base::kDeadlineExceeded)) << got.error().message();
  EXPECT_LE(server_->requests().size(), 1u);  // no retry after the deadline

  s->settings.download_ms = 600'000;
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  auto started = std::make_shared<base::Event>();
  server_->set_handler(stalling(started));
  std::thread stop([started, cancel = cancel] {
    // Once the download is under way, the caller gives up.
    (void)started->Wait(base::Context::Background());
    cancel();
  });
  got = s->Open(ctx, URL());
  stop.join();
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Is(base::kCanceled)) << got.error().message();
  EXPECT_TRUE(Staged().empty());
}

TEST_F(DownloadTest, AMirrorFailureFallsBackToTheOriginFromZero) {
  const std::string archive = Archive();
  const std::string origin = server_->origin();
  server_->set_handler([&](const HttpsRequest& r) {
    if (r.target.ends_with("?source=origin")) return Ranged(archive, r);
    if (r.target.starts_with("/mirror/")) {
      HttpsReply cut{200, {}, archive};
      cut.cut_after = 1000;
      return cut;
    }
    return HttpsReply{
        302,
        {{"Location", origin + "/mirror/zuvi.tar.gz"}, {"X-Vemra-Release-Source", "mirror"}},
        ""};
  });
  auto s = MakeSource(archive);
  base::Result<std::unique_ptr<ArchiveFile>> got = Open(s);
  ExpectArchive(got, archive);
  std::vector<std::string> targets;
  for (const HttpsRequest& r : server_->requests()) targets.push_back(r.target);
  const std::string path =
      fmt::format("/artifacts/desktop/{}/build.{}/zuvi.tar.gz", kVersion, kBuild);
  EXPECT_EQ(targets,
            (std::vector<std::string>{path, "/mirror/zuvi.tar.gz", path + "?source=origin"}));
  EXPECT_EQ(server_->requests().back().header("Range"), "");

  // Only the first redirect of an attempt tells a mirror: the same header on a later hop is not
  // the release service's, and a failure behind it is the attempt's own.
  server_->set_handler([&](const HttpsRequest& r) {
    if (r.target.starts_with("/hop/")) {
      return HttpsReply{
          302,
          {{"Location", origin + "/mirror/zuvi.tar.gz"}, {"X-Vemra-Release-Source", "mirror"}},
          ""};
    }
    if (r.target.starts_with("/mirror/")) return HttpsReply{404, {}, "gone"};
    return HttpsReply{302, {{"Location", origin + "/hop/zuvi.tar.gz"}}, ""};
  });
  const size_t before = server_->requests().size();
  got = Open(s);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "update HTTP status 404");
  EXPECT_EQ(server_->requests().size() - before, 3u);
  EXPECT_TRUE(Staged().empty());
}

TEST_F(DownloadTest, RefusesRedirectsToPlainHttpAndUnselectedURLs) {
  const std::string archive = Archive();
  server_->set_handler([](const HttpsRequest&) {
    return HttpsReply{302, {{"Location", "http://mirror.invalid/a.tar.gz"}}, ""};
  });
  auto s = MakeSource(archive);
  base::Result<std::unique_ptr<ArchiveFile>> got = Open(s);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "unsafe update redirect");
  EXPECT_EQ(server_->requests().size(), 1u);

  got = s->Open(base::Context::Background(), URL() + "?other");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "update archive was not selected");
  EXPECT_EQ(server_->requests().size(), 1u);
  EXPECT_TRUE(Staged().empty());
}

TEST_F(DownloadTest, RefusesArchivesWithoutTheirReleaseIdentity) {
  struct Case {
    std::string name;
    std::string archive;
    std::string error;
  } cases[] = {
      {"two identities",
       Archive({{"extra/release-identity.json", testing::IdentityJson(kVersion, kBuild, kTarget)}}),
       "invalid signed update identity"},
      {"another build",
       testing::TarGz(
           {{"release-identity.json", testing::IdentityJson(kVersion, kBuild + 1, kTarget)}}),
       "signed update identity mismatch"},
      {"another target",
       testing::TarGz({{"release-identity.json", testing::IdentityJson(kVersion, kBuild, "x")}}),
       "signed update identity mismatch"},
      {"identity as a folder", testing::TarGz({{"release-identity.json", "", 0755, true}}),
       "invalid signed update identity"},
      {"no identity", Archive({}, false), "signed update lacks identity"},
      {"not gzip", std::string("plain bytes, signed all the same"), "gzip: invalid header"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_->set_handler([&](const HttpsRequest& r) { return Ranged(c.archive, r); });
    auto s = MakeSource(c.archive);
    base::Result<std::unique_ptr<ArchiveFile>> got = Open(s);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), c.error);
    EXPECT_TRUE(Staged().empty());
  }
}

TEST_F(DownloadTest, TheIdentityScanLooksNoFurtherThanItsBound) {
  // The identity lies behind 256 KiB of data: found within 1 MiB, never looked for within 64 KiB.
  const std::string archive =
      testing::TarGz({{"share/big.bin", Noise(256 * 1024)},
                      {"release-identity.json", testing::IdentityJson(kVersion, kBuild, kTarget)}});
  base::Result<std::unique_ptr<ArchiveFile>> f = ArchiveFile::Create(stage_root_);
  ASSERT_TRUE(f);
  ASSERT_TRUE((*f)->file().Write(base::AsBytes(archive)));
  EXPECT_TRUE(
      internal::CheckReleaseIdentityWithin((*f)->file(), kVersion, kBuild, kTarget, 1 << 20));
  EXPECT_FALSE(
      internal::CheckReleaseIdentityWithin((*f)->file(), kVersion, kBuild, kTarget, 64 << 10));
  EXPECT_TRUE(CheckReleaseIdentity((*f)->file(), kVersion, kBuild, kTarget));
  EXPECT_TRUE((*f)->Close());
}

TEST_F(DownloadTest, RefusesBadKeysSignaturesAndSizesBeforeDownloading) {
  const std::string archive = Archive();
  auto s = MakeSource(archive);
  s->Key = "short";
  EXPECT_EQ(Open(s).error().message(), "invalid update key");
  auto t = MakeSource(archive);
  Artifact a = signer_.ArtifactFor(archive, URL());
  a.Signature = "c2ln";
  t->Select(a, std::string(kVersion), kBuild);
  EXPECT_EQ(Open(t).error().message(), "invalid update signature");
  a = signer_.ArtifactFor(archive, URL());
  a.Size = kMaxArchiveSize + 1;
  t->Select(a, std::string(kVersion), kBuild);
  EXPECT_EQ(Open(t).error().message(), "invalid update archive size");
  // A signature by another key.
  a = testing::Signer(9).ArtifactFor(archive, URL());
  t->Select(a, std::string(kVersion), kBuild);
  server_->set_handler([&](const HttpsRequest& r) { return Ranged(archive, r); });
  EXPECT_EQ(Open(t).error().message(), "update archive verification failed");
  EXPECT_EQ(server_->requests().size(), 1u);
  EXPECT_TRUE(Staged().empty());
}

TEST_F(DownloadTest, TheServiceArchiveIsVerifiedTheSameWay) {
  const std::string archive = Archive({}, false);  // no identity is looked for on this path
  std::string served = archive;
  api::testing::ScriptedServer service([&](const api::testing::RecordedRequest& r) {
    if (r.target == "/v1/desktop/update/check") {
      Artifact a = signer_.ArtifactFor(archive, "https://releases.invalid/a.tar.gz");
      return api::testing::JsonReply(
          200, fmt::format(R"({{"token":"tok","manifest":{{"version":"2.5.0-build.9","url":"{}",)"
                           R"("size":{},"sha256":"{}","signature":"{}"}}}})",
                           a.DownloadURL, a.Size, a.SHA256, a.Signature));
    }
    return api::testing::JsonReply(200, served, "Content-Type: application/octet-stream\r\n");
  });
  api::Client client(service.socket_path());
  DaemonSource src(&client, "2.4.0-build.7", signer_.public_key(), false, "", MakeSettings());
  ASSERT_TRUE(src.Manifest(base::Context::Background(), false));
  base::Result<std::unique_ptr<ArchiveFile>> got =
      src.Open(base::Context::Background(), "https://releases.invalid/a.tar.gz");
  ExpectArchive(got, archive);
  EXPECT_EQ(service.last().target, "/v1/desktop/update/archive/tok");

  served[10] ^= 1;
  got = src.Open(base::Context::Background(), "https://releases.invalid/a.tar.gz");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "update archive verification failed");
  EXPECT_TRUE(Staged().empty());
  EXPECT_EQ(src.Open(base::Context::Background(), "https://releases.invalid/b").error().message(),
            "update archive was not selected");
}

TEST_F(DownloadTest, AServiceSelectionDownloadsDirectlyWithoutAFallback) {
  const std::string archive = Archive();
  const Artifact a = signer_.ArtifactFor(archive, URL());
  api::testing::ScriptedServer service([&](const api::testing::RecordedRequest&) {
    return api::testing::JsonReply(
        200, fmt::format(R"({{"token":"tok","manifest":{{"version":"2.5.0-build.9","url":"{}",)"
                         R"("size":{},"sha256":"{}","signature":"{}"}}}})",
                         a.DownloadURL, a.Size, a.SHA256, a.Signature));
  });
  api::Client client(service.socket_path());
  DaemonSource src(&client, "2.4.0-build.7", signer_.public_key(), false, std::string(kTarget),
                   MakeSettings());
  ASSERT_TRUE(src.Manifest(base::Context::Background(), false));
  server_->set_handler([&](const HttpsRequest& r) { return Ranged(archive, r); });
  base::Result<std::unique_ptr<ArchiveFile>> got = src.Open(base::Context::Background(), URL());
  ExpectArchive(got, archive);
  EXPECT_EQ(service.last().target, "/v1/desktop/update/check");  // the archive came directly

  // Such a source has no release origin of its own: a failing mirror is not followed by one.
  server_->set_handler([origin = server_->origin()](const HttpsRequest& r) {
    if (r.target.starts_with("/mirror/")) return HttpsReply{404, {}, "gone"};
    return HttpsReply{
        302,
        {{"Location", origin + "/mirror/zuvi.tar.gz"}, {"X-Vemra-Release-Source", "mirror"}},
        ""};
  });
  const size_t before = server_->requests().size();
  got = src.Open(base::Context::Background(), URL());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "update HTTP status 404");
  EXPECT_EQ(server_->requests().size() - before, 2u);
  EXPECT_TRUE(Staged().empty());
}

}  // namespace
}  // namespace zuvi::desktopupdate
