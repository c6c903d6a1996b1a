#include "app/desktop/internal/announcementcard/announcementcard.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/desktop/internal/i18n/i18n.h"
#include "base/clock.h"
#include "gui/headless_host.h"

namespace zuvi::announcementcard {
namespace {

using announcements::Announcement;

Announcement A(std::string id, std::string severity, std::string content = "",
               std::string url = "") {
  return Announcement{.ID = id,
                      .Severity = severity,
                      .Title = "Title " + id,
                      .Content = std::move(content),
                      .ActionURL = std::move(url),
                      .PublishedAt = "2026-03-01T08:00:00Z"};
}

class CardView : public ::testing::Test {
 protected:
  void SetUp() override {
    ops_.dismiss = [this](const std::string& id) { dismissed_.insert(id); };
    ops_.open_url = [this](const std::string& url) -> base::Status {
      opened_.push_back(url);
      if (url_fails_) return base::Err("no browser");
      return {};
    };
    ops_.link_failed = [this](const std::string& t) { notices_.push_back(t); };
    ops_.tr = [](std::string_view k) { return std::string(k); };
    host_.SetView([this](gui::Ui& ui) {
      ui.theme().dark = dark_;
      ui.Column("sidebar").Width(260).Padding(12).Children(
          [&] { SidebarAnnouncement(ui, dark_, cards_, feed_, dismissed_, ops_); });
      AnnouncementDetailSheet(ui, dark_, cards_, ops_);
    });
  }
  // Frames until nothing more is due (entrances and exits ran).
  void Settle() {
    for (int i = 0; i < 40; ++i) {
      clock_.Advance(50);
      host_.Frame();
    }
  }
  std::string Title() {
    const gui::Tree& t = host_.LastTree();
    uint32_t i = t.FindKey("title");
    return i == gui::kNoNode ? std::string() : std::string(t.Text(t.at(i)));
  }

  base::ManualClock clock_;
  gui::HeadlessHost host_{clock_, gui::HeadlessOptions{{900, 640}, 1}};
  Cards cards_;
  std::vector<Announcement> feed_;
  std::set<std::string> dismissed_;
  Ops ops_;
  std::vector<std::string> opened_, notices_;
  bool url_fails_ = false, dark_ = false;
};

TEST_F(CardView, ClosingWalksTheFeedBCA) {
  feed_ = {A("A", "info"), A("B", "warning"), A("C", "critical")};
  std::vector<std::string> shown;
  for (int i = 0; i < 4; ++i) {
    Settle();
    if (!cards_.card.displayed) break;
    shown.push_back(Title());
    host_.Click(host_.Center("close"));
    Settle();
  }
  EXPECT_EQ(shown, (std::vector<std::string>{"Title B", "Title C", "Title A"}));
  EXPECT_EQ(dismissed_, (std::set<std::string>{"A", "B", "C"}));
}

TEST_F(CardView, LinksOpenAndDismissOrReportFailure) {
  feed_ = {A("L", "info", "", "https://x.example/notes")};
  url_fails_ = true;
  Settle();
  host_.Click(host_.Center("action"));
  Settle();
  EXPECT_EQ(notices_, (std::vector<std::string>{"无法打开链接。"}));
  EXPECT_TRUE(cards_.card.open);  // it stays on screen
  EXPECT_TRUE(dismissed_.empty());
  url_fails_ = false;
  host_.Click(host_.Center("action"));
  Settle();
  EXPECT_EQ(opened_.size(), 2u);
  EXPECT_TRUE(dismissed_.contains("L"));
  EXPECT_FALSE(cards_.card.displayed);
}

TEST_F(CardView, DetailSheetDismissesBoth) {
  feed_ = {A("D", "critical", "## Heading\n- **bold** [link](https://x.example)")};
  Settle();
  host_.Click(host_.Center("action"));
  Settle();
  ASSERT_TRUE(cards_.detail_open);
  const gui::Tree& t = host_.LastTree();
  bool stripped = false;
  for (const gui::Node& n : t.nodes())
    stripped |= t.Key(n) == "content" && t.Text(n) == "Heading\nbold link";
  EXPECT_TRUE(stripped) << "the content, Markdown stripped";
  EXPECT_NE(t.FindKey("date"), gui::kNoNode);
  if (const char* dir = std::getenv("ZUVI_SCREENSHOT_DIR")) {
    for (bool dark : {false, true}) {
      dark_ = dark;
      Settle();
      ASSERT_TRUE(host_.SavePng(std::filesystem::path(dir) / (std::string("announcement-") +
                                                              (dark ? "dark" : "light") + ".png")));
    }
  }
  host_.Click(host_.Center("dismiss"));
  Settle();
  EXPECT_TRUE(dismissed_.contains("D"));
  EXPECT_FALSE(cards_.detail_open);
  EXPECT_FALSE(cards_.card.displayed);
}

TEST_F(CardView, NothingToShowDrawsNoCard) {
  feed_ = {A("X", "info")};
  dismissed_ = {"X"};
  Settle();
  EXPECT_FALSE(cards_.card.displayed);
  EXPECT_EQ(Title(), "");
}

}  // namespace
}  // namespace zuvi::announcementcard
