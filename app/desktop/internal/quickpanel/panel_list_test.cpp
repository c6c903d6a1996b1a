#include "app/desktop/internal/quickpanel/panel_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/clock.h"
#include "base/json.h"
#include "gui/headless_host.h"
#include "internal/localapi/test_server.h"

namespace zuvi::quickpanel {
namespace {

api::HistorySearchHit Hit(std::string id, std::string kind, std::string text) {
  api::HistorySearchHit h;
  h.item.id = std::move(id);
  h.item.kind = std::move(kind);
  if (!text.empty()) {
    h.preview = base::json::Value::Object({{"text", base::json::Value::String(std::move(text))}});
  }
  return h;
}

TEST(PanelListTest, LoadsTheNewestItemsAsOneLineEach) {
  api::HistorySearchPage page;
  page.hits = {Hit("h1", "text", "\n  first line\nsecond line"), Hit("h2", "image", ""),
               Hit("h3", "text", std::string(118, 'a') + "é and more")};
  const std::string body = base::json::Marshal(page).value();
  api::testing::ScriptedServer server(
      [&](const api::testing::RecordedRequest&) { return api::testing::JsonReply(200, body); });
  api::Client client(server.socket_path());

  auto entries = LoadRecentEntries(base::Context::Background(), client, kPanelListLimit);
  ASSERT_TRUE(entries) << entries.error().message();
  EXPECT_EQ(*entries,
            (std::vector<PanelEntry>{
                {"h1", "first line"}, {"h2", "image"}, {"h3", std::string(118, 'a') + "é…"}}));
  api::testing::RecordedRequest sent = server.last();
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.target, "/v1/history/search");
  auto request = base::json::Parse(sent.body);
  ASSERT_TRUE(request);
  ASSERT_NE(request->Find("limit"), nullptr);
  EXPECT_EQ(request->Find("limit")->ToInt64().value(), kPanelListLimit);
}

TEST(PanelListTest, AServiceFailureIsAnError) {
  api::testing::ScriptedServer server([](const api::testing::RecordedRequest&) {
    return api::testing::JsonReply(500, R"({"error":{"code":"internal","message":"boom"}})");
  });
  api::Client client(server.socket_path());
  EXPECT_FALSE(LoadRecentEntries(base::Context::Background(), client, kPanelListLimit));
}

class PanelListViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    list_.SetEntries({{"a", "alpha"}, {"b", "beta"}, {"c", "gamma"}});
    host_.SetView([this](gui::Ui& ui) {
      list_.View(ui, desktopkit::For(false),
                 {.apply = [this](const std::string& id) { applied_.push_back(id); },
                  .dismiss = [this] { ++dismissed_; }});
    });
    host_.Frame();
  }
  void Press(gui::KeyCode key) {
    host_.PressKey(key);
    host_.Frame();
  }

  base::ManualClock clock_;
  gui::HeadlessHost host_{clock_, gui::HeadlessOptions{.size = {420, 520}}};
  PanelList list_;
  std::vector<std::string> applied_;
  int dismissed_ = 0;
};

TEST_F(PanelListViewTest, ArrowsMoveTheSelectionWithinTheListAndEnterAppliesIt) {
  struct Step {
    gui::KeyCode key;
    size_t selected;
  };
  for (Step s :
       {Step{gui::KeyCode::kUp, 0}, Step{gui::KeyCode::kDown, 1}, Step{gui::KeyCode::kDown, 2},
        Step{gui::KeyCode::kDown, 2}, Step{gui::KeyCode::kUp, 1}}) {
    Press(s.key);
    EXPECT_EQ(list_.selected(), s.selected);
  }
  Press(gui::KeyCode::kEnter);
  EXPECT_EQ(applied_, std::vector<std::string>{"b"});
  EXPECT_EQ(dismissed_, 0);
}

TEST_F(PanelListViewTest, EscapeDismissesAndAClickAppliesThatRow) {
  Press(gui::KeyCode::kEscape);
  EXPECT_EQ(dismissed_, 1);
  EXPECT_TRUE(applied_.empty());

  // A click on the first row selects and applies it, wherever the selection was.
  Press(gui::KeyCode::kDown);
  Press(gui::KeyCode::kDown);
  std::optional<gui::Rect> list = host_.Bounds("quickpanel.list");
  ASSERT_TRUE(list);
  host_.Click({list->x + 40, list->y + 14});
  host_.Frame();
  EXPECT_EQ(applied_, std::vector<std::string>{"a"});
  EXPECT_EQ(list_.selected(), 0u);
}

TEST_F(PanelListViewTest, EnterWithoutItemsDoesNothing) {
  list_.SetEntries({});
  list_.SetMessage("The history is empty");
  host_.Frame();
  Press(gui::KeyCode::kEnter);
  Press(gui::KeyCode::kDown);
  EXPECT_TRUE(applied_.empty());
  EXPECT_EQ(list_.selected(), 0u);
}

}  // namespace
}  // namespace zuvi::quickpanel
