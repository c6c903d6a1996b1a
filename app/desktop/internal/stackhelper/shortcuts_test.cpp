#include <gtest/gtest.h>

#include "app/desktop/internal/stackhelper/stack_test_util.h"

namespace zuvi::stackhelper {
namespace {

using testing::Harness;
using Keys = std::vector<std::string>;

const Keys kPasteExit = {"ctrl+alt+shift+v", "escape"};
const Keys kAll = {"shift+left", "shift+up",         "shift+right",
                   "shift+down", "ctrl+alt+shift+v", "escape"};

TEST(SessionShortcutsTest, DefaultsByPlatform) {
  SessionShortcuts win = defaultSessionShortcutsFor("windows", false);
  EXPECT_EQ(win.Prev, (Keys{"shift+left", "shift+up"}));
  EXPECT_EQ(win.Next, (Keys{"shift+right", "shift+down"}));
  EXPECT_EQ(win.Paste, (Keys{"ctrl+alt+shift+v"}));
  EXPECT_EQ(win.Exit, (Keys{"escape"}));
  EXPECT_EQ(defaultSessionShortcutsFor("darwin", false).Paste, (Keys{"ctrl+shift+super+v"}));
  EXPECT_EQ(defaultSessionShortcutsFor("linux", false), win);
  EXPECT_TRUE(defaultSessionShortcutsFor("linux", true).Empty());
  EXPECT_EQ(defaultSessionShortcutsFor("windows", true), win);  // the flag is Linux's only
  EXPECT_EQ(DefaultSessionShortcuts(), win);
}

TEST(SessionShortcutsTest, FromOverrides) {
  struct Case {
    std::string name;
    desktopkeys::Overrides overrides;
    SessionShortcuts want;
  };
  const SessionShortcuts defaults = DefaultSessionShortcuts();
  SessionShortcuts no_paste = defaults;
  no_paste.Paste.clear();
  SessionShortcuts one_next = defaults;
  one_next.Next = {"ctrl+right"};
  SessionShortcuts deduped = defaults;
  deduped.Prev = {"shift+left"};
  const Case cases[] = {
      {"none", {}, defaults},
      {"empty list removes", {{"stack.paste", {}}}, no_paste},
      {"two strokes and bad ones skipped",
       {{"stack.next", {"ctrl+k ctrl+n", "ctrl+arrowright", "hyper+x", "Ctrl+ArrowRight"}}},
       one_next},
      {"a repeat within one list once",
       {{"stack.prev", {"shift+arrowleft", "Shift+ArrowLeft"}}},
       deduped},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SessionShortcutsFromOverrides(c.overrides), c.want) << c.name;
}

class StackShortcutsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* id : {"h1", "h2", "h3"}) h.reader->Add(id, std::string("text ") + id);
  }
  Harness h;
};

TEST_F(StackShortcutsTest, RegisteredKeysFollowTheItemCount) {
  h.Started({});
  EXPECT_EQ(h.stack->RegisteredKeys(), kPasteExit);
  EXPECT_FALSE(h.stack->Status().PasteInterceptActive);  // nothing to paste yet
  EXPECT_EQ(h.intercept_installs, 0);
  h.Copy("h1");
  EXPECT_EQ(h.stack->RegisteredKeys(), kPasteExit);
  EXPECT_TRUE(h.stack->Status().PasteInterceptActive);
  h.Copy("h2");
  EXPECT_EQ(h.stack->RegisteredKeys(), kAll);
  EXPECT_TRUE(h.stack->Status().ShortcutsActive);
  h.stack->Skip();
  h.runner.Drain();
  EXPECT_EQ(h.stack->RegisteredKeys(), kPasteExit);
  h.stack->Exit();
  h.runner.Drain();
  EXPECT_TRUE(h.stack->RegisteredKeys().empty());
  EXPECT_TRUE(h.registrar->keys.empty());
  EXPECT_EQ(h.intercept_removals, 1);
  Snapshot s = h.stack->Status();
  EXPECT_FALSE(s.ShortcutsActive);
  EXPECT_FALSE(s.PasteInterceptActive);
}

// The main thread may run the key update that the session's end queues before the paste that
// ended it reports its own snapshot, taken while the keys were still held: a main thread that runs
// each function at once gives that order every time. The last report is the session's end with
// its keys released, as a listener that keeps the latest one needs.
TEST(StackShortcutsOrderTest, TheLastReportOfAnEndedSessionHasItsKeysReleased) {
  Harness h([](Options& o) { o.main_thread = [](std::function<void()> fn) { fn(); }; });
  h.reader->Add("h1", "text h1");
  ASSERT_TRUE(h.Started({"h1"}, std::string(kModeMultiSelect)).Active);
  ASSERT_TRUE(h.stack->Status().ShortcutsActive);
  ASSERT_TRUE(h.stack->PasteCurrent(base::Context::Background()));
  std::lock_guard lock(h.mu);
  ASSERT_FALSE(h.changes.empty());
  EXPECT_FALSE(h.changes.back().Active);
  EXPECT_FALSE(h.changes.back().ShortcutsActive) << "a stale report came last";
  EXPECT_FALSE(h.changes.back().PasteInterceptActive) << "a stale report came last";
}

TEST_F(StackShortcutsTest, TheKeysActOnTheSession) {
  h.Started({"h1", "h2", "h3"}, "empty_collect");
  h.registrar->keys.at("shift+right")();
  EXPECT_EQ(h.stack->Status().Index, 1);
  h.registrar->keys.at("shift+up")();
  EXPECT_EQ(h.stack->Status().Index, 0);
  h.registrar->keys.at("ctrl+alt+shift+v")();
  h.RunSpawned();
  EXPECT_EQ(h.applier->applied(), (Keys{"h1"}));
  h.registrar->keys.at("escape")();
  EXPECT_FALSE(h.stack->Active());
}

TEST_F(StackShortcutsTest, InterceptionFollowsTheSetting) {
  {
    std::lock_guard lock(h.mu);
    h.settings.InterceptPaste = false;
  }
  h.Started({"h1"});
  EXPECT_EQ(h.intercept_installs, 0);
  EXPECT_EQ(h.stack->RegisteredKeys(), kPasteExit);  // the paste key still works
  {
    std::lock_guard lock(h.mu);
    h.settings.InterceptPaste = true;
  }
  h.stack->RefreshConfig();
  h.runner.Drain();
  EXPECT_TRUE(h.stack->Status().PasteInterceptActive);
}

TEST_F(StackShortcutsTest, AnInterceptionThatCannotInstallStaysInactive) {
  h.intercept_error = true;
  h.Started({"h1"});
  EXPECT_FALSE(h.stack->Status().PasteInterceptActive);
  EXPECT_TRUE(h.stack->Status().ShortcutsActive);
}

TEST_F(StackShortcutsTest, ARefusedKeyLeavesNone) {
  h.registrar->refuse = {"escape"};
  h.Started({"h1", "h2"});
  EXPECT_TRUE(h.registrar->keys.empty());
  EXPECT_TRUE(h.stack->RegisteredKeys().empty());
  EXPECT_FALSE(h.stack->Status().ShortcutsActive);
  // Tried again at the next update.
  h.registrar->refuse.clear();
  h.stack->RefreshConfig();
  h.runner.Drain();
  EXPECT_EQ(h.stack->RegisteredKeys(), kAll);
}

TEST_F(StackShortcutsTest, EmptyShortcutsRegisterNothing) {
  Harness x([](Options& o) { o.default_shortcuts = SessionShortcuts{}; });
  x.Started({});
  EXPECT_TRUE(x.registrar->keys.empty());
  EXPECT_FALSE(x.stack->Status().ShortcutsActive);
}

TEST_F(StackShortcutsTest, AKeyBoundTwiceGoesToTheFirstAction) {
  Harness x([](Options& o) {
    SessionShortcuts s = DefaultSessionShortcuts();
    s.Next = {"shift+left", "shift+right"};
    o.default_shortcuts = s;
  });
  x.reader->Add("a", "a");
  x.reader->Add("b", "b");
  x.Started({"a", "b"});
  x.registrar->keys.at("shift+left")();
  EXPECT_EQ(x.stack->Status().Index, 1);  // previous from 0 wraps to 1
  EXPECT_EQ(x.stack->RegisteredKeys(),
            (Keys{"shift+left", "shift+up", "shift+right", "ctrl+alt+shift+v", "escape"}));
}

TEST_F(StackShortcutsTest, BurstsCoalesceIntoOneUpdate) {
  h.stack->Start(base::Context::Background(), "", {});
  h.Copy("h1");  // Copy drains; start again without draining
  h.stack->Exit();
  h.stack->Start(base::Context::Background(), "", {"h1", "h2"});
  h.stack->Skip();
  h.stack->Step(1);
  EXPECT_EQ(h.runner.pending(), 1u);
  const int before = h.registrar->register_calls;
  h.runner.Drain();
  // The one update reads the state of its moment: one item left.
  EXPECT_EQ(h.stack->RegisteredKeys(), kPasteExit);
  EXPECT_LE(h.registrar->register_calls - before, 2);
}

TEST_F(StackShortcutsTest, AnUnchangedListIsNotRegisteredAgain) {
  h.Started({"h1"});
  const int before = h.registrar->register_calls;
  h.stack->RefreshConfig();
  h.runner.Drain();
  EXPECT_EQ(h.registrar->register_calls, before);
  EXPECT_TRUE(h.stack->Status().ShortcutsActive);
}

TEST_F(StackShortcutsTest, KeysThatStayKeepTheirGrabWhileTheListChanges) {
  h.Started({"h1", "h2"}, "empty_collect");
  ASSERT_EQ(h.stack->RegisteredKeys(), kAll);
  h.registrar->log.clear();
  // A press of the paste key between any two of the update's calls.
  int presses = 0;
  h.registrar->on_call = [&] {
    auto it = h.registrar->keys.find("ctrl+alt+shift+v");
    ASSERT_NE(it, h.registrar->keys.end()) << "paste key missing during the update";
    ASSERT_TRUE(h.registrar->keys.count("escape")) << "exit key missing during the update";
    it->second();
    ++presses;
  };
  h.stack->Skip();  // two items down to one
  h.runner.Drain();
  h.registrar->on_call = nullptr;
  EXPECT_EQ(h.registrar->log, (Keys{"-shift+left", "-shift+up", "-shift+right", "-shift+down"}));
  EXPECT_EQ(h.stack->RegisteredKeys(), kPasteExit);
  // Each press in the gap reached the session: the first pastes, the rest find it pasting or
  // empty (spawned one after another, each after the previous finished).
  EXPECT_EQ(presses, 4);
  h.RunSpawned();
  EXPECT_EQ(h.applier->applied(), (Keys{"h2"}));
  EXPECT_TRUE(h.stack->Status().ShortcutsActive);

  // One item up to two: only the previous and next keys are grabbed.
  h.registrar->log.clear();
  h.reader->Add("h4", "text h4");
  h.Copy("h3");
  h.Copy("h4");
  EXPECT_EQ(h.registrar->log, (Keys{"+shift+left", "+shift+up", "+shift+right", "+shift+down"}));
  EXPECT_EQ(h.stack->RegisteredKeys(), kAll);
}

TEST_F(StackShortcutsTest, ARefusedKeyAmongTheAddedOnesUndoesTheKeptOnesToo) {
  h.Started({"h1"}, "empty_collect");
  ASSERT_EQ(h.stack->RegisteredKeys(), kPasteExit);
  h.registrar->refuse = {"shift+right"};
  h.Copy("h2");
  EXPECT_TRUE(h.registrar->keys.empty());
  EXPECT_TRUE(h.stack->RegisteredKeys().empty());
  EXPECT_FALSE(h.stack->Status().ShortcutsActive);
  // The next update registers the whole list afresh.
  h.registrar->refuse.clear();
  h.stack->RefreshConfig();
  h.runner.Drain();
  EXPECT_EQ(h.stack->RegisteredKeys(), kAll);
  EXPECT_EQ(h.registrar->Keys().size(), kAll.size());
}

TEST_F(StackShortcutsTest, AKeyThatChangesItsActionIsBoundAgain) {
  std::mutex mu;
  SessionShortcuts current = DefaultSessionShortcuts();
  Harness x([&](Options& o) {
    o.shortcuts = [&] {
      std::lock_guard lock(mu);
      return current;
    };
  });
  for (const char* id : {"a", "b", "c"}) x.reader->Add(id, id);
  x.Started({"a", "b", "c"}, "empty_collect");
  {
    std::lock_guard lock(mu);
    current.Next = {"shift+down"};
    current.Prev = {"shift+left", "shift+up", "shift+right"};  // shift+right now goes back
  }
  x.registrar->log.clear();
  x.stack->RefreshConfig();
  x.runner.Drain();
  EXPECT_EQ(x.registrar->log, (Keys{"-shift+right", "+shift+right"}));
  EXPECT_EQ(x.stack->RegisteredKeys(), (Keys{"shift+left", "shift+up", "shift+right", "shift+down",
                                             "ctrl+alt+shift+v", "escape"}));
  x.registrar->keys.at("shift+right")();
  EXPECT_EQ(x.stack->Status().Index, 2);  // back from 0 wraps to the last
}

}  // namespace
}  // namespace zuvi::stackhelper
