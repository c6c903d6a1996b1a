#include "app/desktop/cmd/duvi-rererid/flags.h"

#include <gtest/gtest.h>

#include <sstream>

namespace zuvi::desktopcli {
namespace {

struct Case {
  std::vector<std::string> args;
  std::string want;  // the entry's name, or the refusal's message
};

std::string Decide(const std::vector<std::string>& args) {
  std::ostringstream err;
  base::Result<Flags> f = ParseFlags(args, err);
  if (!f) return "parse: " + f.error().message();
  base::Result<Entry> e = Choose(*f);
  if (!e) return e.error().message();
  switch (*e) {
    case Entry::kCue: return "cue";
    case Entry::kCueTrigger: return "cue-trigger";
    case Entry::kStack: return "stack";
    case Entry::kQuickPanel: return "quick-panel";
    case Entry::kQuickPanelFavorites: return "quick-panel-favorites";
    case Entry::kCommand: return "command " + f->role + " " + f->command + " " + f->payload;
    case Entry::kRole: return "role " + f->role + " mode=" + f->mode +
                              (f->background ? " background" : "");
    case Entry::kLauncher: return "launcher mode=" + f->mode + (f->background ? " background" : "");
  }
  return "?";
}

TEST(FlagsTest, EntriesAndExclusions) {
  const std::string cue_alone = "--cue and --cue-trigger must be used alone";
  const std::string stack_refused =
      "--stack cannot be combined with --quick-panel-favorites, --role, --command, --payload, "
      "--background, --mode, or positional arguments";
  const std::string panel_refused =
      "--quick-panel and --quick-panel-favorites cannot be combined with --role, --command, "
      "--payload, --background, --mode, or positional arguments";
  const Case cases[] = {
      {{}, "launcher mode="},
      {{"--background", "-mode=lightweight"}, "launcher mode=lightweight background"},
      {{"--cue"}, "cue"},
      {{"-cue-trigger"}, "cue-trigger"},
      {{"--cue=false", "--cue-trigger"}, "cue-trigger"},
      {{"--cue", "--cue-trigger=false"}, cue_alone},
      {{"--cue", "extra"}, cue_alone},
      {{"--cue-trigger", "--mode", "normal"}, cue_alone},
      {{"--cue", "--payload=null"}, cue_alone},
      {{"--stack"}, "stack"},
      {{"--stack", "--quick-panel"}, "stack"},
      {{"--stack", "--role", "gui"}, stack_refused},
      {{"--stack", "x"}, stack_refused},
      {{"--stack", "--background=false"}, stack_refused},
      {{"--quick-panel"}, "quick-panel"},
      {{"--quick-panel", "--quick-panel-favorites"}, "quick-panel-favorites"},
      {{"--quick-panel", "--mode="}, panel_refused},
      {{"--quick-panel-favorites", "--command", "x"}, panel_refused},
      {{"--quick-panel=false", "--role", "gui"}, "role gui mode="},
      {{"positional"}, "unexpected positional argument"},
      {{"--role", "tray", "--command", "probe"}, "command helper probe null"},
      {{"--command", "status"}, "command  status null"},
      {{"--role=gui", "--command=open", "--payload", "{\"a\":1}"}, "command gui open {\"a\":1}"},
      {{"--role", "gui", "--mode", "normal", "--background"}, "role gui mode=normal background"},
      {{"--", "--role"}, "unexpected positional argument"},
      {{"--bogus"}, "parse: flag provided but not defined: -bogus"},
      {{"--role"}, "parse: flag needs an argument: -role"},
      {{"--cue=maybe"}, "parse: invalid boolean value \"maybe\" for -cue: parse error"},
      {{"-h"}, "parse: flag: help requested"},
      {{"--register-background-update", "a", "b"},
       "parse: flag provided but not defined: -register-background-update"},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const std::string& a : c.args) joined += a + " ";
    EXPECT_EQ(Decide(c.args), c.want) << joined;
  }
}

TEST(FlagsTest, GivenCountsNamesWhateverTheirValue) {
  std::ostringstream err;
  auto f = ParseFlags({"--background=false", "-mode", "", "rest", "--cue"}, err);
  ASSERT_TRUE(f);
  EXPECT_TRUE(f->Given("background"));
  EXPECT_TRUE(f->Given("mode"));
  EXPECT_FALSE(f->Given("cue"));
  EXPECT_EQ(f->positional, (std::vector<std::string>{"rest", "--cue"}));
  EXPECT_TRUE(err.str().empty());
  std::ostringstream usage;
  EXPECT_FALSE(ParseFlags({"--nope"}, usage));
  EXPECT_NE(usage.str().find("JSON command payload (default \"null\")"), std::string::npos);
}

TEST(FlagsTest, TheDevelopmentRunnersRestartSwitchesAreDroppedOnlyUnderItsName) {
  const std::vector<std::string> args = {"--resident-restart", "--role", "helper",
                                         "--background-restart", "--resident-restart=1"};
  const std::vector<std::string> kept = {"--role", "helper", "--resident-restart=1"};
  struct Case {
    std::string program;
    bool dropped;
  };
  for (const Case& c : std::vector<Case>{{"/opt/dev/duvi-rererid-dev", true},
                                         {"duvi-rererid-dev", true},
                                         {"/usr/bin/duvi-rererid", false},
                                         {"/duvi-rererid-dev/duvi-rererid", false},
                                         {"", false}}) {
    EXPECT_EQ(DropRunnerArgs(c.program, args), c.dropped ? kept : args) << c.program;
  }
}

}  // namespace
}  // namespace zuvi::desktopcli
