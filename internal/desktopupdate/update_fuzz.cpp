// Random release feeds and update archives as a release server or a mirror may send them: reading
// the feed and walking the archive for its release identity never crash or hang, and what they
// accept holds the rules the installer relies on.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/fs.h"
#include "base/fuzz.h"
#include "base/io.h"
#include "base/json.h"
#include "internal/desktopupdate/desktopupdate.h"
#include "internal/desktopupdate/release_test_util.h"
#include "internal/localapi/transport.h"

namespace zuvi::desktopupdate {
namespace {

namespace fuzz = base::fuzz;

// Answers every request with 200 and the body it is given.
class BodyTransport final : public api::Transport {
 public:
  std::string body;

  base::Result<std::unique_ptr<api::Response>> RoundTrip(const base::Context&,
                                                         const api::Request&) override {
    return std::unique_ptr<api::Response>(std::make_unique<Reply>(body));
  }

 private:
  class Reply final : public api::Response {
   public:
    explicit Reply(std::string body) : body_(std::move(body)), reader_(body_) { status = 200; }
    base::Result<size_t> Read(std::span<uint8_t> buf) override { return reader_.Read(buf); }
    std::string Header(std::string_view) const override { return ""; }
    std::string Trailer(std::string_view) const override { return ""; }
    int64_t ContentLength() const override { return static_cast<int64_t>(body_.size()); }
    void Close() override {}

   private:
    std::string body_;
    base::BytesReader reader_;
  };
};

TEST(UpdateFuzz, FeedsSurviveAndSelectOnlyUsableArchives) {
  const std::string artifact =
      R"({"platform":"linux-amd64","format":"update.tar.gz","downloadUrl":)"
      R"("https://releases.invalid/a.tar.gz","size":42,"sha256":")" +
      std::string(64, 'a') + R"(","signature":"c2ln","updater":true})";
  const std::vector<std::string> corpus = {
      R"({"product":"desktop","version":"2.5.0","buildNumber":"9",)"
      R"("notes":"New.<!-- zh -->x","artifacts":[)" +
          artifact + "]}",
      R"({"product":"desktop","version":"2.5.0","buildNumber":"9","artifacts":[)" + artifact +
          "," + artifact + "]}",
  };
  auto transport = std::make_shared<BodyTransport>();
  Source src;
  src.Base = "https://releases.invalid";
  src.Target = "linux-amd64";
  src.CurrentVersion = "2.4.0-build.7";
  src.settings.transport = transport;
  // A manual clock: no timer thread, so that a coverage-guided run may fork.
  base::ManualClock clock;
  const base::Context ctx = base::Context::Background(clock);
  transport->body = corpus[0];
  ASSERT_TRUE(src.Manifest(ctx, false));
  fuzz::Options opt;
  opt.iterations = 1500;
  opt.dictionary = {"\"updater\":true", "\"size\":",   "http://127.0.0.1/", "https://u@h/",
                    "-build.",          "<!-- zh -->", "999999999",         "1e400"};
  fuzz::Run(corpus, opt, [&](std::string_view in) {
    transport->body = std::string(in);
    auto manifest = src.Manifest(ctx, false);
    if (!manifest) return;
    auto doc = base::json::Parse(*manifest);
    ASSERT_TRUE(doc) << fuzz::CurrentInput();
    const base::json::Value* url = doc->Find("url");
    const base::json::Value* version = doc->Find("version");
    ASSERT_TRUE(url != nullptr && version != nullptr) << *manifest;
    ASSERT_EQ(url->kind(), base::json::Value::Kind::kString) << *manifest;
    ASSERT_EQ(version->kind(), base::json::Value::Kind::kString) << *manifest;
    EXPECT_TRUE(AllowedURL(url->string_value())) << *manifest;
    EXPECT_TRUE(ParseNumberedVersion(version->string_value())) << *manifest;
  });
}

TEST(UpdateFuzz, ArchiveIdentityWalkSurvives) {
  using testing::TarGz;
  const std::string identity = testing::IdentityJson("2.5.0", 9, "linux-amd64");
  const std::vector<std::string> corpus = {
      TarGz({{"bin", "", 0755, true}, {"bin/zuvi", "ELF", 0755}, {"release-identity.json", identity}}),
      TarGz({{"a/release-identity.json", identity}, {"b/release-identity.json", identity}}),
      TarGz({{"notes.txt", "hello"}}),
  };
  const std::string dir = base::UniqueName(::testing::TempDir() + "zuvi-update-fuzz-");
  ASSERT_TRUE(base::Mkdir(dir, 0700));
  const std::string path = dir + "/update.tar.gz";
  fuzz::Options opt;
  opt.iterations = 500;
  opt.dictionary = {"release-identity.json", "ustar\0", "\x1f\x8b\x08", "\"buildNumber\":"};
  fuzz::Run(corpus, opt, [&](std::string_view in) {
    auto file = base::File::Open(path, base::OpenMode::kReadWrite | base::OpenMode::kCreate |
                                           base::OpenMode::kTruncate);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->WriteAll(base::AsBytes(in)));
    (void)CheckReleaseIdentity(*file, "2.5.0", 9, "linux-amd64");
  });
  // The walk itself is reached: the first archive holds a matching identity.
  auto file = base::File::Open(path, base::OpenMode::kReadWrite | base::OpenMode::kTruncate);
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->WriteAll(base::AsBytes(corpus[0])));
  EXPECT_TRUE(CheckReleaseIdentity(*file, "2.5.0", 9, "linux-amd64"));
  (void)base::RemoveAll(dir);
}

}  // namespace
}  // namespace zuvi::desktopupdate
