#include "app/desktop/internal/desktopui/workspace_commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/desktop/internal/desktopui/missing_commands_test_util.h"
#include "app/desktop/internal/desktopui/view_state.h"

namespace zuvi::desktopui {
namespace {

struct Greet : Command<std::string(std::string_view name)> {};
struct Count : Command<void(int& n)> {};

std::vector<std::string>& Reported() {
  static std::vector<std::string> reported;
  return reported;
}
void Note(std::string_view command) { Reported().emplace_back(command); }

TEST(WorkspaceCommands, HandlersAreFoundByTheirTagAndReplacedOrRemoved) {
  WorkspaceCommands c;
  int n = 0;
  EXPECT_FALSE(c.Has<Count>());
  EXPECT_FALSE(c.RunIfHandled<Count>(n)) << "nobody registered it";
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

// A command run or called where it is needed is reported when nobody handles it; one the caller
// may do without is not.
TEST(WorkspaceCommands, AMissingCommandThatIsNeededIsReported) {
  WorkspaceCommands c;
  Reported().clear();
  SetMissingCommandReporter(&Note);
  int n = 0;
  EXPECT_FALSE(c.Run<Count>(n));
  EXPECT_EQ(c.Call<Greet>(std::string("none"), "Ann"), "none");
  EXPECT_FALSE(c.RunIfHandled<Count>(n));
  EXPECT_EQ(c.Ask<Greet>(std::string("none"), "Ann"), "none");
  EXPECT_FALSE(c.Has<Count>());
  c.Handle<Count>([](int& k) { ++k; });
  EXPECT_TRUE(c.Run<Count>(n));
  SetMissingCommandReporter(&testing::FailOnMissingCommand);
  EXPECT_EQ(Reported(),
            (std::vector<std::string>{"zuvi::desktopui::(anonymous namespace)::Count",
                                      "zuvi::desktopui::(anonymous namespace)::Greet"}));
  // Each use of a tag where it is needed is noted, whether or not it was ever run.
  std::vector<std::type_index> needed = NeededCommands();
  EXPECT_NE(std::find(needed.begin(), needed.end(), std::type_index(typeid(Count))), needed.end());
  EXPECT_NE(std::find(needed.begin(), needed.end(), std::type_index(typeid(Greet))), needed.end());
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
