#include "app/desktop/internal/desktopui/workspaces/history/favorite.h"

#include <gtest/gtest.h>

#include "app/desktop/internal/desktopui/live/live_selection.h"
#include "app/desktop/internal/desktopui/live/live_test_util.h"
#include "app/desktop/internal/desktopui/workspaces/history/state/commands.h"

namespace zuvi::desktopui::history {
namespace {

using Tags = std::vector<std::string>;

class FavoriteTest : public testing::LiveFixture {
 protected:
  void StartWith(std::vector<Tags> tags) {
    std::vector<api::HistoryItem> items = testing::Items(static_cast<int>(tags.size()));
    for (size_t i = 0; i < tags.size(); ++i) items[i].tags = tags[i];
    fake->SetItems(std::move(items));
    Start();
    history::InstallHistoryCommands(v());
    ASSERT_TRUE(PumpUntil([&] { return live().loaded; }));
    ASSERT_TRUE(Settle());
  }
  std::vector<std::string> Updates() const {
    std::vector<std::string> out;
    for (const std::string& l : fake->log()) {
      if (l.starts_with("update ")) out.push_back(l.substr(7));
    }
    return out;
  }
};

TEST_F(FavoriteTest, TogglesByWhetherAllAreFavourites) {
  struct Case {
    const char* name;
    std::vector<Tags> tags;
    std::vector<std::string> ids;
    std::vector<std::string> updated;
    std::vector<Tags> sent;
  } cases[] = {
      {"adds at the end, keeping the order",
       {{"b", "a"}},
       {"h0"},
       {"h0"},
       {{"b", "a", "favorite"}}},
      {"adds only to the one lacking it",
       {{"favorite", "x"}, {"y"}},
       {"h0", "h1"},
       {"h1"},
       {{"y", "favorite"}}},
      {"removes from all favourites",
       {{"favorite"}, {"z", "favorite", "favorite"}},
       {"h0", "h1"},
       {"h0", "h1"},
       {{}, {"z"}}},
      {"a duplicated tag is set once",
       {{"favorite", "Favorite"}, {"q"}},
       {"h1", "h0"},
       {"h1"},
       {{"q", "favorite"}}},
      {"another case is an ordinary tag",
       {{"Favorite"}},
       {"h0"},
       {"h0"},
       {{"Favorite", "favorite"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake = std::make_shared<testing::FakeClient>();
    if (desk) desk->Close();
    StartWith(c.tags);
    ToggleFavorites(v(), c.ids);
    ASSERT_TRUE(PumpUntil([&] { return !live().busy; }));
    EXPECT_EQ(Updates(), c.updated);
    EXPECT_EQ(fake->updated_tags(), c.sent);
  }
}

TEST_F(FavoriteTest, AnUnknownIDStopsEverything) {
  StartWith({{"a"}, {"b"}});
  ToggleFavorites(v(), {"h0", "gone", "h1"});
  EXPECT_FALSE(live().busy);
  EXPECT_EQ(live().message, "历史已变化。请刷新后重试。");
  EXPECT_TRUE(Updates().empty());
  bool warned = false;
  for (const auto& r : v().toasts.items()) warned |= r.id == "live-message";
  EXPECT_TRUE(warned);
}

TEST_F(FavoriteTest, StopsAtTheFirstErrorKeepingEarlierChanges) {
  StartWith({{}, {}, {}});
  fake->FailCall("UpdateHistory", 2, api::NewError("stale", "conflict", 409));
  ToggleFavorites(v(), {"h0", "h1", "h2"});
  ASSERT_TRUE(PumpUntil([&] { return !live().busy; }));
  EXPECT_EQ(Updates(), (std::vector<std::string>{"h0", "h1"}));
  EXPECT_EQ(live().message, "数据已变化。请刷新后重试。");
}

TEST_F(FavoriteTest, NothingWhileBusyOrWithoutSelection) {
  StartWith({{}});
  live().busy = true;
  ToggleFavorites(v(), {"gone"});
  EXPECT_TRUE(live().message.empty()) << "not even the warning";
  live().busy = false;
  SelectEntry(v(), "");
  TogglePin(v());
  EXPECT_FALSE(live().busy);
  EXPECT_TRUE(Updates().empty());
}

}  // namespace
}  // namespace zuvi::desktopui::history
