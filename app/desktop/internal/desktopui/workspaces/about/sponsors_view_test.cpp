#include "app/desktop/internal/desktopui/workspaces/about/sponsors_view.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <string>

#include <fmt/format.h>

#include "app/desktop/internal/desktopui/workspaces/about/about_test_util.h"
#include "app/desktop/internal/desktopui/workspaces/about/sponsors.h"
#include "app/desktop/internal/desktopui/workspaces/about/sponsors_load.h"
#include "internal/desktopupdate/https_test_util.h"

namespace zuvi::desktopui::about {
namespace {

using gui::Role;

std::string PngBytes() {
  std::ifstream f(std::filesystem::path(__FILE__).parent_path() / "app_icon.png", std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

Sponsor SponsorOf(std::string id, std::string name, std::string tier = "") {
  return Sponsor{.ID = std::move(id), .Name = std::move(name), .Tier = std::move(tier)};
}

class SponsorsSectionTest : public testing::AboutFixture {
 protected:
  // The page over a list the test hands out when it likes; avatars from the fake fetcher.
  void OpenWithList() {
    OpenAbout("stable", [this](ViewState& view) {
      about::State(view).fetchSponsors = [this](const base::Context& ctx) {
        std::future_status st;
        do {
          st = release_.wait_for(std::chrono::milliseconds(20));
        } while (st != std::future_status::ready && !ctx.Done());
        return list_;
      };
      about::State(view).fetchAvatar = [this](const base::Context&,
                                              const std::string& url) -> base::Result<std::string> {
        std::lock_guard lock(mu_);
        avatar_urls_.push_back(url);
        if (url.ends_with("/broken.png")) return std::string("not a picture");
        if (url.ends_with("/missing.png")) return base::Err("avatar fetch failed: 404");
        return PngBytes();
      };
    });
  }
  void Deliver(base::Result<std::vector<Sponsor>> list) {
    list_ = std::move(list);
    released_.set_value();
    ASSERT_TRUE(PumpUntil([&] { return about::State(v()).sponsorsLoaded; }));
    Frame();
  }
  std::vector<std::string> AvatarURLs() {
    std::lock_guard lock(mu_);
    return avatar_urls_;
  }

  base::Result<std::vector<Sponsor>> list_;
  std::promise<void> released_;
  std::shared_future<void> release_ = released_.get_future().share();
  std::mutex mu_;
  std::vector<std::string> avatar_urls_;
};

TEST_F(SponsorsSectionTest, PlaceholdersWhileLoadingThenChips) {
  OpenWithList();
  EXPECT_TRUE(about::State(v()).sponsorsStarted);
  for (const char* key : {"skeletons", "sk-0", "sk-3"}) EXPECT_TRUE(HasKey(key)) << key;
  EXPECT_TRUE(HasKeyIn("sponsors", "title"));
  EXPECT_FALSE(HasKeyIn("sponsors", "count"));
  EXPECT_TRUE(Shows("感谢以下朋友的赞助支持"));

  Sponsor linked = SponsorOf("a", "Ann", "gold");
  linked.URL = "https://ann.example.com";
  linked.Note = "早期支持者";
  Sponsor mail = SponsorOf("b", "blue sky");
  mail.URL = "mailto:b@example.com";
  Deliver(std::vector<Sponsor>{linked, mail});
  EXPECT_FALSE(HasKey("skeletons"));
  EXPECT_TRUE(Shows("2 位支持者"));
  EXPECT_TRUE(HasKeyIn("sp-a", "gold")) << "a gold chip is marked when not all are gold";
  EXPECT_TRUE(Shows("· 早期支持者"));
  // Without avatars the chips show initials.
  EXPECT_TRUE(Shows("AN"));
  EXPECT_TRUE(Shows("BS"));

  // Only a chip whose link passes the rule is a button.
  EXPECT_EQ(Named(Role::kButton, "blue sky"), nullptr);
  Click(Role::kButton, "Ann");
  Click(Role::kButton, "成为赞助者");
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[0], "https://ann.example.com");
  EXPECT_TRUE(opened[1].starts_with("https://"));
}

TEST_F(SponsorsSectionTest, AllGoldShowsOnlyTheGoldHeader) {
  OpenWithList();
  Deliver(std::vector<Sponsor>{SponsorOf("a", "Ann", "gold"), SponsorOf("b", "Bo", "gold")});
  EXPECT_TRUE(Shows("金牌赞助者 · 2"));
  EXPECT_FALSE(HasKeyIn("sponsors", "title"));
  EXPECT_FALSE(HasKeyIn("sponsors", "count"));
  EXPECT_FALSE(HasKeyIn("sponsors", "gold"));
  EXPECT_TRUE(HasKeyIn("sponsors", "gold-title"));
}

// The about page with its sponsors loading and then a mixed list, in both appearances, as pictures
// when ZUVI_SCREENSHOT_DIR is set.
TEST_F(SponsorsSectionTest, PicturesWhileLoadingAndOfAMixedList) {
  painted = true;
  OpenWithList();
  for (bool in_dark : {false, true}) {
    dark = in_dark;
    EXPECT_TRUE(HasKey("skeletons"));
    PictureIfAsked("about-sponsors-loading");
  }
  Sponsor gold = SponsorOf("a", "Ann", "gold");
  gold.Avatar = "https://cdn.example.com/a.png";
  gold.Note = "早期支持者";
  Deliver(std::vector<Sponsor>{gold, SponsorOf("b", "blue sky"), SponsorOf("c", "陈晨")});
  ASSERT_TRUE(PumpUntil([&] { return about::State(v()).sponsorAvatars.contains("a"); }));
  for (bool in_dark : {false, true}) {
    dark = in_dark;
    EXPECT_TRUE(Shows("3 位支持者"));
    PictureIfAsked("about-sponsors-mixed");
  }
}

TEST_F(SponsorsSectionTest, PicturesOfAnAllGoldList) {
  painted = true;
  OpenWithList();
  Deliver(std::vector<Sponsor>{SponsorOf("a", "Ann", "gold"), SponsorOf("b", "Bo", "gold")});
  for (bool in_dark : {false, true}) {
    dark = in_dark;
    EXPECT_TRUE(Shows("金牌赞助者 · 2"));
    PictureIfAsked("about-sponsors-all-gold");
  }
}

TEST_F(SponsorsSectionTest, AFailedOrEmptyLoadHidesTheSection) {
  OpenWithList();
  EXPECT_TRUE(HasKey("sponsors"));
  Deliver(base::Err("sponsors fetch failed: 500"));
  EXPECT_FALSE(HasKey("sponsors"));
  EXPECT_TRUE(about::State(v()).sponsors.empty());
  // There is no second load for this view state.
  EnsureSponsorsLoaded(v());
  Frame();
  EXPECT_FALSE(HasKey("sponsors"));
}

TEST_F(SponsorsSectionTest, AvatarsLoadOncePerIDAndOnlyFromAllowedAddresses) {
  OpenWithList();
  auto with_avatar = [](std::string id, std::string name, std::string avatar) {
    Sponsor s = SponsorOf(std::move(id), std::move(name));
    s.Avatar = std::move(avatar);
    return s;
  };
  Deliver(std::vector<Sponsor>{
      with_avatar("a", "Ann", " https://cdn.example.com/a.png "),
      with_avatar("a", "Ann again", "https://cdn.example.com/a2.png"),
      with_avatar("c", "Cy", "http://cdn.example.com/c.png"),
      with_avatar("d", "Di", "https://cdn.example.com/broken.png"),
      with_avatar("e", "Ed", "https://cdn.example.com/missing.png"),
      with_avatar("f", "Fa", "https://cdn.example.com/f.png"),
  });
  ASSERT_TRUE(PumpUntil([&] { return about::State(v()).sponsorAvatars.size() == 2; }));
  Frame();
  EXPECT_TRUE(about::State(v()).sponsorAvatars.contains("a"));
  EXPECT_TRUE(about::State(v()).sponsorAvatars.contains("f"));
  EXPECT_TRUE(HasKey("img"));
  std::vector<std::string> urls = AvatarURLs();
  std::sort(urls.begin(), urls.end());
  EXPECT_EQ(urls, (std::vector<std::string>{
                      "https://cdn.example.com/a.png", "https://cdn.example.com/broken.png",
                      "https://cdn.example.com/f.png", "https://cdn.example.com/missing.png"}));
  // Failed avatars keep their initials and are not tried again.
  StartSponsorAvatarLoads(v());
  EXPECT_EQ(AvatarURLs().size(), 4u);
  EXPECT_TRUE(Shows("DI"));
  EXPECT_TRUE(Shows("CY"));
}

// The built-in fetchers against a stand-in sponsors service named by the environment.
class SponsorsServiceTest : public testing::AboutFixture {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::path(::testing::TempDir()) /
           ("sponsors-service-" +
            std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::create_directories(dir_);
    server_ = std::make_unique<desktopupdate::testing::HttpsServer>(
        dir_.string(),
        [this](const desktopupdate::testing::HttpsRequest& r) {
          desktopupdate::testing::HttpsReply reply;
          if (r.target == "/api/v1/sponsors") {
            reply.body = fmt::format(
                R"({{"count":2,"items":[{{"name":"Ann","avatar":"{0}/a.png","tier":"gold"}},)"
                R"({{"id":"b","name":"Bo","avatar":"http://127.0.0.1:1/b.png"}}]}})",
                server_->origin());
          } else if (r.target == "/a.png") {
            reply.body = PngBytes();
          } else {
            reply.status = 404;
          }
          return reply;
        },
        true);
    ASSERT_TRUE(server_->ok());
    setenv(std::string(kSponsorsEndpointEnv).c_str(),
           (server_->origin() + "/api/v1/sponsors").c_str(), 1);
  }
  void TearDown() override {
    unsetenv(std::string(kSponsorsEndpointEnv).c_str());
    server_.reset();
    std::filesystem::remove_all(dir_);
  }

  std::filesystem::path dir_;
  std::unique_ptr<desktopupdate::testing::HttpsServer> server_;
};

TEST_F(SponsorsServiceTest, ListAndAvatarsFromTheLocalService) {
  OpenAbout();
  ASSERT_TRUE(PumpUntil([&] { return about::State(v()).sponsorAvatars.contains("sponsor-0"); }));
  Frame();
  ASSERT_EQ(about::State(v()).sponsors.size(), 2u);
  EXPECT_EQ(about::State(v()).sponsors[0].ID, "sponsor-0");
  EXPECT_TRUE(HasKey("img"));
  // The other loopback port is not the service's: Bo's avatar is never asked for.
  std::vector<std::string> targets;
  for (const auto& r : server_->requests()) targets.push_back(r.target);
  EXPECT_EQ(targets, (std::vector<std::string>{"/api/v1/sponsors", "/a.png"}));
  EXPECT_EQ(about::State(v()).sponsorAvatarStarted.count("b"), 0u);
}

TEST_F(SponsorsServiceTest, AnEndpointOnAnotherHostIsNeverAsked) {
  setenv(std::string(kSponsorsEndpointEnv).c_str(), "http://sponsors.example.invalid/api", 1);
  OpenAbout();
  ASSERT_TRUE(PumpUntil([&] { return about::State(v()).sponsorsLoaded; }));
  Frame();
  EXPECT_FALSE(HasKey("sponsors"));
  EXPECT_TRUE(server_->requests().empty());
}

}  // namespace
}  // namespace zuvi::desktopui::about
