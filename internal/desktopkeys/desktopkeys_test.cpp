#include "internal/desktopkeys/desktopkeys.h"

#include <gtest/gtest.h>

#include <set>

#include "base/text.h"

namespace zuvi::desktopkeys {
namespace {

TEST(NormalizeTest, CanonicalAndPhysicalForms) {
  struct Case {
    std::string written, canonical, physical;
  };
  const Case cases[] = {
      {"Ctrl+Shift+A", "ctrl+shift+a", "ctrl+shift+a"},
      {"mod+shift+equal", "shift+mod+equal", "ctrl+shift+equal"},
      {"Cmd+Ctrl+V", "ctrl+super+v", "ctrl+super+v"},
      {"Win+V", "super+v", "super+v"},
      {"CmdOrCtrl+Shift+Space", "shift+mod+space", "ctrl+shift+space"},
      {"Ctrl+`", "ctrl+backquote", "ctrl+backquote"},
      {"mod+k    T", "mod+k t", "ctrl+k t"},
      {"super+ctrl+s", "ctrl+super+s", "ctrl+super+s"},
      {"mod+ctrl+x", "ctrl+mod+x", ""},
      {"  \tF5  ", "f5", "f5"},
      {"Insert", "insert", "insert"},
      {"ctrl+,", "ctrl+comma", "ctrl+comma"},
      {"mod+ctrl+x mod+k", "ctrl+mod+x mod+k", " ctrl+k"},
      {"mod+k ctrl+mod+x", "mod+k ctrl+mod+x", "ctrl+k "},
  };
  for (const Case& c : cases) {
    auto got = Normalize(c.written);
    ASSERT_TRUE(got.has_value()) << c.written << ": " << got.error().message();
    EXPECT_EQ(*got, c.canonical) << c.written;
    EXPECT_EQ(Physical(*got), c.physical) << c.written;
  }
}

TEST(NormalizeTest, EveryModifierName) {
  const std::pair<const char*, const char*> cases[] = {
      {"ctrl", "ctrl"},
      {"control", "ctrl"},
      {"alt", "alt"},
      {"option", "alt"},
      {"shift", "shift"},
      {"super", "super"},
      {"meta", "super"},
      {"command", "super"},
      {"cmd", "super"},
      {"win", "super"},
      {"mod", "mod"},
      {"cmdorctrl", "mod"},
      {"commandorcontrol", "mod"},
      {"CONTROL", "ctrl"},
      {"CmdOrCtrl", "mod"},
  };
  for (const auto& [written, canonical] : cases) {
    auto got = Normalize(std::string(written) + "+a");
    ASSERT_TRUE(got.has_value()) << written;
    EXPECT_EQ(*got, std::string(canonical) + "+a") << written;
  }
  // All five at once, written in reverse order, come out in the fixed order.
  EXPECT_EQ(Normalize("mod+win+shift+option+control+z").value(), "ctrl+alt+shift+super+mod+z");
}

TEST(NormalizeTest, EveryKeyName) {
  std::vector<std::string> keys = {
      "enter",      "escape",   "backspace", "tab",    "space",       "delete",
      "insert",     "home",     "end",       "pageup", "pagedown",    "arrowleft",
      "arrowright", "arrowup",  "arrowdown", "minus",  "equal",       "comma",
      "period",     "slash",    "semicolon", "quote",  "bracketleft", "bracketright",
      "backslash",  "backquote"};
  for (int i = 1; i <= 12; ++i) keys.push_back("f" + std::to_string(i));
  for (char c = 'a'; c <= 'z'; ++c) keys.push_back(std::string(1, c));
  for (char c = '0'; c <= '9'; ++c) keys.push_back(std::string(1, c));
  ASSERT_EQ(keys.size(), 38u + 36u);
  for (const std::string& k : keys) {
    EXPECT_EQ(Normalize("shift+" + k).value_or("<error>"), "shift+" + k);
    EXPECT_EQ(Normalize(base::AsciiUpper(k)).value_or("<error>"), k);
  }
  const std::pair<const char*, const char*> punct[] = {
      {"-", "minus"},        {"=", "equal"},      {",", "comma"},     {".", "period"},
      {"/", "slash"},        {";", "semicolon"},  {"'", "quote"},     {"[", "bracketleft"},
      {"]", "bracketright"}, {"\\", "backslash"}, {"`", "backquote"},
  };
  for (const auto& [written, name] : punct) {
    EXPECT_EQ(Normalize(std::string("alt+") + written).value_or("<error>"),
              std::string("alt+") + name);
    // The accelerator writes the punctuation again.
    EXPECT_EQ(Accelerator(std::string("alt+") + name), std::string("alt+") + written);
  }
}

TEST(NormalizeTest, InvalidBindingsAndTheirMessages) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "shortcut requires one or two key combinations"},
      {"   ", "shortcut requires one or two key combinations"},
      {"a b c", "shortcut requires one or two key combinations"},
      {"Ctrl+Control+A", "repeated shortcut modifier \"ctrl\""},
      {"Win+Meta+V", "repeated shortcut modifier \"super\""},
      {"Hyper+A", "unsupported shortcut modifier \"hyper\""},
      {"+A", "unsupported shortcut modifier \"\""},
      {"Ctrl+Esc", "unsupported shortcut key \"esc\""},
      {"Ctrl+Shift", "unsupported shortcut key \"shift\""},
      {"ctrl++", "unsupported shortcut key \"\""},
      {"f13", "unsupported shortcut key \"f13\""},
      {"ctrl+\"", "unsupported shortcut key \"\\\"\""},
      // The key is tested before the modifiers; the first stroke before the second.
      {"hyper+esc", "unsupported shortcut key \"esc\""},
      {"hyper+a ctrl+esc", "unsupported shortcut modifier \"hyper\""},
      {"ctrl+a ctrl+esc", "unsupported shortcut key \"esc\""},
  };
  for (const auto& [written, message] : cases) {
    auto got = Normalize(written);
    ASSERT_FALSE(got.has_value()) << written;
    EXPECT_EQ(got.error().message(), message) << written;
  }
}

TEST(AcceleratorTest, Forms) {
  const std::pair<const char*, const char*> cases[] = {
      {"mod+comma", "mod+,"},
      {"shift+arrowleft", "shift+left"},
      {"arrowup", "up"},
      {"ctrl+shift+equal", "ctrl+shift+="},
      {"ctrl+alt+c", "ctrl+alt+c"},
      {"escape", "escape"},
      {"ctrl+backslash", "ctrl+\\"},
      {"ctrl+backquote", "ctrl+`"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(Accelerator(in), out) << in;
}

TEST(OverlapTest, Scopes) {
  struct Case {
    const char *sa, *ka, *sb, *kb;
    bool want;
  };
  const Case cases[] = {
      {"global", "ctrl+1", "window", "ctrl+1", true},
      {"global", "ctrl+k t", "history", "alt+x t", true},  // any shared stroke
      {"panel", "ctrl+1", "global", "ctrl+k ctrl+1", true},
      {"global", "ctrl+1", "stack", "ctrl+2", false},
      {"global", "ctrl+1", "global", "ctrl+1", true},
      {"global", "ctrl+k t", "global", "t", false},  // same scope: strokes compared as chords
      {"window", "ctrl+f", "history", "ctrl+f", true},
      {"window", "ctrl+f", "panel", "ctrl+f", false},
      {"panel", "ctrl+f", "panel", "ctrl+f", true},
      {"stack", "escape", "window", "escape", false},
      {"stack", "escape", "stack", "escape", true},
      {"window", "ctrl+k t", "history", "ctrl+k", true},
      {"history", "ctrl+k", "window", "ctrl+k t", true},
      {"history", "ctrl+k", "window", "ctrl+kt", false},
      {"window", "ctrl+k t", "history", "ctrl+k u", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Overlap(c.sa, c.ka, c.sb, c.kb), c.want)
        << c.sa << " " << c.ka << " / " << c.sb << " " << c.kb;
  }
}

TEST(ActionTableTest, PlatformTables) {
  auto windows = ActionTable(Platform::kWindows);
  auto linux_table = ActionTable(Platform::kLinux);
  auto mac = ActionTable(Platform::kMacOS);
  ASSERT_EQ(windows.size(), 27u);
  ASSERT_EQ(mac.size(), 27u);
  ASSERT_EQ(linux_table.size(), 31u);
  EXPECT_EQ(windows[0].id, "global.toggleQuickPanel");
  EXPECT_EQ(windows[26].id, "stack.exit");
  EXPECT_EQ(FindAction("nav.toggleSidebar", windows)->defaults,
            std::vector<std::string>{"super+ctrl+s"});
  EXPECT_EQ(FindAction("nav.toggleSidebar", linux_table)->defaults,
            std::vector<std::string>{"ctrl+b"});
  EXPECT_EQ(FindAction("global.toggleFloatingStack", mac)->defaults,
            std::vector<std::string>{"super+ctrl+c"});
  EXPECT_EQ(FindAction("stack.paste", mac)->defaults,
            std::vector<std::string>{"super+ctrl+shift+v"});
  EXPECT_EQ(FindAction("quickPanel.windowIncrease", windows), nullptr);
  const char* linux_tail[] = {"quickPanel.windowIncrease", "quickPanel.windowDecrease",
                              "quickPanel.textIncrease", "quickPanel.textDecrease"};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(linux_table[27 + i].id, linux_tail[i]);
    EXPECT_EQ(linux_table[27 + i].scope, "panel");
  }
  EXPECT_EQ(FindAction("global.zoomIn", linux_table)->scope, "window");
  const std::set<std::string> scopes = {"global", "window", "history", "panel", "stack"};
  for (auto table : {windows, mac, linux_table}) {
    std::set<std::string> ids;
    for (const Action& a : table) {
      EXPECT_TRUE(scopes.contains(a.scope)) << a.id;
      EXPECT_TRUE(ids.insert(a.id).second) << a.id;
      for (const std::string& d : a.defaults) EXPECT_TRUE(Normalize(d).has_value()) << d;
    }
  }
}

TEST(EffectiveBindingsTest, QuickPanelFallback) {
  const Action& quick = *FindAction("global.toggleQuickPanel");
  EXPECT_EQ(EffectiveBindings(quick, {}, "Ctrl+Alt+V"), std::vector<std::string>{"Ctrl+Alt+V"});
  EXPECT_TRUE(EffectiveBindings(quick, {}, "").empty());
  EXPECT_TRUE(EffectiveBindings(quick, {{"global.toggleQuickPanel", {}}}, "Ctrl+Alt+V").empty());
  EXPECT_EQ(EffectiveBindings(quick, {{"global.toggleQuickPanel", {"alt+q"}}}, "Ctrl+Alt+V"),
            std::vector<std::string>{"alt+q"});
  const Action& stack = *FindAction("stack.prev");
  EXPECT_EQ(EffectiveBindings(stack, {}, "Ctrl+Alt+V"), stack.defaults);
  EXPECT_TRUE(EffectiveBindings(stack, {{"stack.prev", {}}}, "").empty());
}

TEST(ValidateTest, DefaultsPassOnEveryPlatform) {
  for (auto p : {Platform::kWindows, Platform::kMacOS, Platform::kLinux}) {
    auto st = Validate({}, "", ActionTable(p));
    EXPECT_TRUE(st.has_value()) << st.error().message();
    for (const char* quick :
         {"Win+V", "Ctrl+`", "Cmd+Ctrl+V", "Ctrl+Alt+V", "CmdOrCtrl+Shift+Space"}) {
      auto q = Validate({}, quick, ActionTable(p));
      EXPECT_TRUE(q.has_value()) << quick << ": " << q.error().message();
    }
  }
}

TEST(ValidateTest, Failures) {
  const std::vector<std::string> nine(9, "alt+q");
  struct Case {
    Overrides overrides;
    std::string quick;
    std::string message;  // empty: valid
  };
  const Case cases[] = {
      {Overrides{{"clipboard.search", {"mod+k"}}}, "",
       "shortcut \"mod+k\" conflicts with clipboard.search"},
      {Overrides{{"global.showMainWindow", {"mod+1"}}}, "",
       "shortcut \"mod+1\" conflicts with global.showMainWindow"},
      {Overrides{{"nav.settings", {"mod+k t"}}}, "",
       "shortcut \"mod+k\" conflicts with nav.settings"},
      {Overrides{{"clipboard.search", {}}}, "", ""},
      {Overrides{{"clipboard.search", nine}}, "",
       "unsupported shortcut action or too many bindings for \"clipboard.search\""},
      {Overrides{{"clipboard.search", std::vector<std::string>(8, "alt+q")}}, "", ""},
      {Overrides{{"no.such", {}}}, "",
       "unsupported shortcut action or too many bindings for \"no.such\""},
      {Overrides{{"nav.audit", {"ctrl+esc"}}}, "", "nav.audit: unsupported shortcut key \"esc\""},
      {Overrides{{"nav.audit", {"mod+ctrl+x"}}}, "", "repeated platform modifier for nav.audit"},
      {Overrides{}, "mod+ctrl+x", "repeated platform modifier for global.toggleQuickPanel"},
      {Overrides{}, "Hyper+V", "repeated platform modifier for global.toggleQuickPanel"},
      {Overrides{{"global.toggleQuickPanel", {}}}, "Hyper+V", ""},
      {Overrides{{"global.toggleQuickPanel", {"alt+q"}}}, "mod+ctrl+x", ""},
      // Two bindings of one action never conflict with each other.
      {Overrides{{"nav.audit", {"alt+q", "alt+q"}}}, "", ""},
      // The global quick-panel binding meets the floating stack's default.
      {Overrides{}, "ctrl+alt+c", "shortcut \"ctrl+alt+c\" conflicts with global.toggleQuickPanel"},
      // Panel and stack bindings only meet their own scope.
      {Overrides{{"quickPanel.clear", {"escape"}}}, "", ""},
      {Overrides{{"quickPanel.clear", {"mod+k"}}}, "",
       "shortcut \"mod+k\" conflicts with quickPanel.actions"},
  };
  for (const Case& c : cases) {
    auto st = Validate(c.overrides, c.quick, ActionTable(Platform::kLinux));
    if (c.message.empty()) {
      EXPECT_TRUE(st.has_value()) << st.error().message();
    } else {
      ASSERT_FALSE(st.has_value()) << c.message;
      EXPECT_EQ(st.error().message(), c.message);
    }
  }
}

}  // namespace
}  // namespace zuvi::desktopkeys
