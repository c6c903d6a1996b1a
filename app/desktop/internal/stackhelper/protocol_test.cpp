#include <gtest/gtest.h>

#include "app/desktop/internal/stackhelper/stack_test_util.h"

namespace zuvi::stackhelper {
namespace {

using testing::Harness;

std::string Json(const Snapshot& s) { return base::json::Marshal(s).value(); }

TEST(StackProtocolTest, SnapshotKeys) {
  Snapshot idle;
  EXPECT_EQ(Json(idle),
            R"({"active":false,"index":0,"capacity":0,"full":false,"shortcuts_active":false,)"
            R"("paste_intercept_active":false})");
  Snapshot s{true,
             "multi_select",
             "cursor",
             {{"h1", "text", "A", 3, "fp"}, {"h2", "", "B", 0, ""}},
             1,
             50,
             false,
             true,
             true,
             "paste_failed",
             "clipboard changed"};
  EXPECT_EQ(Json(s),
            R"({"active":true,"mode":"multi_select","display_mode_pref":"cursor","items":[)"
            R"({"history_id":"h1","kind":"text","title":"A","total_bytes":3},)"
            R"({"history_id":"h2","kind":"","title":"B"}],"index":1,"capacity":50,"full":false,)"
            R"("shortcuts_active":true,"paste_intercept_active":true,"last_event":"paste_failed",)"
            R"("error":"clipboard changed"})");
  Snapshot back = base::json::Unmarshal<Snapshot>(Json(s)).value();
  s.Items[0].Fingerprint.clear();  // never on the wire
  EXPECT_EQ(back, s);
}

class HelperCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    h.reader->Add("h1", "one");
    h.reader->Add("h2", "two");
  }
  base::Result<CommandReply> Call(std::string_view command, std::string_view payload = "") {
    std::optional<base::Result<CommandReply>> r =
        HandleHelperCommand(*h.stack, base::Context::Background(), command, payload);
    EXPECT_TRUE(r.has_value()) << command;
    h.runner.Drain();
    return r.value_or(base::Err("unhandled"));
  }
  Harness h;
};

TEST_F(HelperCommandTest, CommandsDriveTheSession) {
  struct Step {
    std::string command;
    std::string payload;
    bool active;
    size_t items;
    int64_t index;
    std::string event;
  };
  const Step steps[] = {
      {"stack-status", "", false, 0, 0, ""},
      {"stack-exit", "", false, 0, 0, ""},
      {"stack-start", R"({"history_ids":["h1","h2"]})", true, 2, 0, "started"},
      {"stack-next", "", true, 2, 1, "navigated"},
      {"stack-prev", "", true, 2, 0, "navigated"},
      {"stack-skip", "", true, 1, 0, "skipped"},
      {"stack-exit", "", false, 0, 0, "exited"},
      {"stack-toggle", "", true, 0, 0, "started"},
      {"stack-toggle", "", false, 0, 0, "exited"},
      {"stack-start", "", true, 0, 0, "started"},
  };
  for (const Step& s : steps) {
    base::Result<CommandReply> r = Call(s.command, s.payload);
    ASSERT_TRUE(r) << s.command;
    EXPECT_EQ(r->snapshot.Active, s.active) << s.command;
    EXPECT_EQ(r->snapshot.Items.size(), s.items) << s.command;
    EXPECT_EQ(r->snapshot.Index, s.index) << s.command;
    EXPECT_EQ(r->snapshot.LastEvent, s.event) << s.command;
  }
  EXPECT_EQ(h.stack->Status().Mode_, "empty_collect");
}

TEST_F(HelperCommandTest, ABadStartPayloadIsRefusedAndChangesNothing) {
  base::Result<CommandReply> r = Call("stack-start", R"({"history_ids":"h1"})");
  EXPECT_FALSE(r);
  EXPECT_FALSE(h.stack->Active());
}

TEST_F(HelperCommandTest, PasteCarriesTheSnapshotAfterTheAttemptAndItsError) {
  ASSERT_TRUE(Call("stack-start", R"({"history_ids":["h1"]})"));
  h.stack->SetRuntime(h.platform, nullptr);
  base::Result<CommandReply> r = Call("stack-paste");
  ASSERT_TRUE(r);
  ASSERT_FALSE(r->error);
  EXPECT_EQ(r->error.error().message(), "floating stack: clipboard unavailable");
  EXPECT_EQ(r->snapshot.LastEvent, "paste_failed");
  EXPECT_EQ(r->snapshot.Error, "floating stack: clipboard unavailable");
}

TEST_F(HelperCommandTest, OtherCommandsAreNotTheStacks) {
  EXPECT_FALSE(
      HandleHelperCommand(*h.stack, base::Context::Background(), "status", "").has_value());
}

TEST(StackRoleCommandTest, Parse) {
  const std::string snap = R"({"active":true,"index":0,"capacity":50,"full":false,)"
                           R"("shortcuts_active":false,"paste_intercept_active":false})";
  struct Case {
    std::string command;
    std::string payload;
    bool ok;
    RoleCommandKind kind;
    bool has_snapshot;
  };
  const Case cases[] = {
      {"sync", snap, true, RoleCommandKind::kSync, true},
      {"sync", "", true, RoleCommandKind::kSync, false},
      {"sync", "{bad", false, RoleCommandKind::kSync, false},
      {"close", "{bad", true, RoleCommandKind::kClose, false},
      {"close", snap, true, RoleCommandKind::kClose, true},
      {"quit", "", true, RoleCommandKind::kQuit, false},
      {"refresh", "", false, RoleCommandKind::kSync, false},
  };
  for (const Case& c : cases) {
    base::Result<RoleCommand> r = ParseRoleCommand(c.command, c.payload);
    ASSERT_EQ(r.has_value(), c.ok) << c.command << " " << c.payload;
    if (!c.ok) continue;
    EXPECT_EQ(r->kind, c.kind);
    EXPECT_EQ(r->snapshot.has_value(), c.has_snapshot) << c.command << " " << c.payload;
  }
  EXPECT_EQ(ParseRoleCommand("refresh", "").error().message(), "unknown stack command");
}

}  // namespace
}  // namespace zuvi::stackhelper
