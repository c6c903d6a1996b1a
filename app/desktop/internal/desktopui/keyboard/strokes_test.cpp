#include "app/desktop/internal/desktopui/keyboard/strokes.h"

#include <gtest/gtest.h>

namespace zuvi::desktopui::keyboard {
namespace {

using gui::KeyCode;

TEST(StrokesTest, ParseAndRecord) {
  struct Case {
    std::string_view text;
    Stroke stroke;
  };
  const Case parsed[] = {
      {"", {}},
      {"mod+shift+f", {KeyCode::kF, gui::kModCtrl | gui::kModShift}},
      {"mod+comma", {KeyCode::kComma, gui::kModCtrl}},
      {"ctrl+alt+shift+super+k",
       {KeyCode::kK, gui::kModCtrl | gui::kModAlt | gui::kModShift | gui::kModSuper}},
      {"shift+arrowleft", {KeyCode::kLeft, gui::kModShift}},
      {"f12", {KeyCode::kF12, gui::kModNone}},
      {"7", {KeyCode::k7, gui::kModNone}},
      {"ctrl+nokey", {KeyCode::kUnknown, gui::kModCtrl}},
  };
  for (const Case& c : parsed) EXPECT_EQ(ParseStroke(c.text), c.stroke) << c.text;

  EXPECT_EQ(RecordStroke(KeyCode::kK, gui::kModCtrl | gui::kModAlt), "ctrl+alt+k");
  EXPECT_EQ(RecordStroke(KeyCode::kF5, gui::kModShift), "shift+f5");
  EXPECT_EQ(
      RecordStroke(KeyCode::kK, gui::kModSuper | gui::kModShift | gui::kModAlt | gui::kModCtrl),
      "ctrl+alt+shift+super+k");
  EXPECT_EQ(RecordStroke(KeyCode::kBackquote, gui::kModNone), "backquote");
  EXPECT_EQ(RecordStroke(KeyCode::kUnknown, gui::kModCtrl), "");  // Ctrl alone

  // Every name the table knows goes there and back; 74 of them.
  int names = 0;
  for (uint16_t k = 0; k < 0x200; ++k) {
    const std::string_view name = NameOfKey(static_cast<KeyCode>(k));
    if (name.empty()) continue;
    ++names;
    EXPECT_EQ(KeyOfName(name), static_cast<KeyCode>(k)) << name;
  }
  EXPECT_EQ(names, 74);
}

TEST(StrokesTest, TwoStrokeMatcher) {
  std::vector<std::string> ran;
  std::vector<ShortcutCommand> cmds;
  AppendCommands(
      {"ctrl+k ctrl+c"}, [&] { ran.push_back("kc"); }, cmds);
  AppendCommands(
      {"ctrl+j ctrl+j"}, [&] { ran.push_back("jj"); }, cmds);
  AppendCommands(
      {"ctrl+c"}, [&] { ran.push_back("c"); }, cmds);
  const Stroke ck{KeyCode::kK, gui::kModCtrl}, cc{KeyCode::kC, gui::kModCtrl},
      cj{KeyCode::kJ, gui::kModCtrl}, x{KeyCode::kX, gui::kModCtrl};
  ShortcutSequence seq;

  // Ctrl+K arms, Ctrl+C half a second later completes.
  EXPECT_TRUE(seq.Take(0, ck, cmds));
  EXPECT_TRUE(ran.empty());
  EXPECT_TRUE(seq.Take(500, cc, cmds));
  EXPECT_EQ(ran, std::vector<std::string>{"kc"});
  // Exactly one second later is too late: Ctrl+C is a first stroke of its own.
  ran.clear();
  EXPECT_TRUE(seq.Take(2000, ck, cmds));
  EXPECT_TRUE(seq.Take(3000, cc, cmds));
  EXPECT_EQ(ran, std::vector<std::string>{"c"});
  // The same stroke twice runs the command once.
  ran.clear();
  EXPECT_TRUE(seq.Take(4000, cj, cmds));
  EXPECT_TRUE(seq.Take(4100, cj, cmds));
  EXPECT_EQ(ran, std::vector<std::string>{"jj"});
  // Another stroke ends what was pending and is matched itself.
  ran.clear();
  EXPECT_TRUE(seq.Take(5000, ck, cmds));
  EXPECT_FALSE(seq.Take(5100, x, cmds));
  EXPECT_FALSE(seq.pending());
  EXPECT_TRUE(seq.Take(5200, cc, cmds));
  EXPECT_EQ(ran, std::vector<std::string>{"c"});
  // The zero stroke never matches.
  EXPECT_FALSE(seq.Take(6000, ParseStroke(""), cmds));
}

TEST(StrokesTest, CommandsFollowOverridesAndSkipBadBindings) {
  int devices = 0, audit = 0;
  const std::map<std::string, std::function<void()>, std::less<>> handlers = {
      {"nav.devices", [&] { ++devices; }}, {"nav.audit", [&] { ++audit; }}};
  // An empty list removes the action's keys; a bad binding is skipped, the good one kept.
  const desktopkeys::Overrides overrides = {{"nav.devices", {}},
                                            {"nav.audit", {"ctrl+nokey", "alt+4"}}};
  const auto cmds = ShortcutCommands(overrides, handlers);
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_EQ(cmds[0].first, (Stroke{KeyCode::k4, gui::kModAlt}));
  cmds[0].run();
  EXPECT_EQ(audit, 1);
  // Without overrides the defaults: Ctrl+2 and Ctrl+4.
  EXPECT_EQ(ShortcutCommands({}, handlers).size(), 2u);
}

TEST(StrokesTest, DisplayOfBindings) {
  struct Case {
    std::vector<std::string> bindings;
    std::string_view shown;
  };
  const Case cases[] = {
      {{}, ""},
      {{"mod+shift+f"}, "Ctrl+Shift+F"},
      {{"mod+equal", "mod+shift+equal"}, "Ctrl+= / Ctrl+Shift+="},
      {{"shift+arrowleft"}, "Shift+left"},
      {{"super+ctrl+s"}, "Ctrl+Super+S"},
      {{"f"}, "F"},
      {{"escape"}, "escape"},
      {{"mod+backspace"}, "Ctrl+backspace"},
      {{"ctrl+k ctrl+c"}, "Ctrl+K Ctrl+C"},
      {{"mod+f1"}, "Ctrl+f1"},
      {{"ctrl+nokey"}, "ctrl+nokey"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatShortcutBindings(c.bindings), c.shown);
  EXPECT_EQ(ShortcutHint({}, "nav.settings"), "Ctrl+,");
  EXPECT_EQ(ShortcutHint({{"nav.settings", {}}}, "nav.settings"), "");
  EXPECT_EQ(ShortcutHint({}, "no.such.action"), "");
}

}  // namespace
}  // namespace zuvi::desktopui::keyboard
