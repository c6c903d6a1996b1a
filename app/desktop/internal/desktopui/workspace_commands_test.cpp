#include "app/desktop/internal/desktopui/workspace_commands.h"

#include <gtest/gtest.h>

#include <string>

#include "app/desktop/internal/desktopui/view_state.h"

namespace zuvi::desktopui {
namespace {

struct Greet : Command<std::string(std::string_view name)> {};
struct Count : Command<void(int& n)> {};

TEST(WorkspaceCommands, HandlersAreFoundByTheirTagAndReplacedOrRemoved) {
  WorkspaceCommands c;
  int n = 0;
  EXPECT_FALSE(c.Has<Count>());
  EXPECT_FALSE(c.Run<Count>(n)) << "nobody registered it";
  EXPECT_EQ(c.Ask<Greet>(std::string("none"), "Ann"), "none");

  c.Handle<Count>([](int& k) { ++k; });
  c.Handle<Greet>([](std::string_view name) { return "hello " + std::string(name); });
  EXPECT_TRUE(c.Run<Count>(n));
  EXPECT_EQ(n, 1);
  EXPECT_EQ(c.Ask<Greet>(std::string("none"), "Ann"), "hello Ann");

  c.Handle<Count>([](int& k) { k += 10; });
  EXPECT_TRUE(c.Run<Count>(n));
  EXPECT_EQ(n, 11) << "a second registration replaces the first";

  c.Handle<Count>(nullptr);
  EXPECT_FALSE(c.Has<Count>());
  EXPECT_FALSE(c.Get<Count>());
  EXPECT_TRUE(c.Has<Greet>()) << "removing one command keeps the others";
}

struct PageState {
  int applied = 0;
};
struct OtherState {
  int applied = 0;
};

TEST(WorkspaceStates, EachStateTypeHasOneRecordAndAJobAppliesToItsOwner) {
  ViewState v;
  EXPECT_EQ(v.states.Find<PageState>(), nullptr) << "made on first use only";
  PageState& page = v.states.Of<PageState>();
  EXPECT_EQ(&page, &v.states.Of<PageState>());
  EXPECT_EQ(v.states.Find<PageState>(), &page);

  Apply apply = ApplyTo<PageState>([](PageState& s, ViewState& view) {
    ++s.applied;
    view.page = "applied";
  });
  apply(v);
  EXPECT_EQ(page.applied, 1);
  EXPECT_EQ(v.page, "applied");
  EXPECT_EQ(v.states.Find<OtherState>(), nullptr) << "another workspace's state is left alone";
  // A reader of a record never made sees a default one and makes none.
  EXPECT_EQ(v.states.Read<OtherState>().applied, 0);
  EXPECT_EQ(v.states.Find<OtherState>(), nullptr);
  EXPECT_EQ(&v.states.Read<PageState>(), &page);
}

}  // namespace
}  // namespace zuvi::desktopui
