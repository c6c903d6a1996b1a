// Update preparation through the helper's command table, over in-memory fakes.
#include <gtest/gtest.h>

#include "app/desktop/internal/helper/fakes_test_util.h"
#include "app/desktop/internal/helper/runtime.h"
#include "app/desktop/internal/helper/tray_role.h"

namespace zuvi::helper {
namespace {

using testing::World;

base::Context Within(int64_t ms) {
  return base::WithTimeout(base::Context::Background(), ms).first;
}

base::Result<desktopprocess::Reply> Send(World& w, const std::string& command, int64_t ms = 5'000) {
  return DispatchHelperCommand(*w.rt, Within(ms), command, "null");
}

UpdateStatus Supported() {
  UpdateStatus s;
  s.supported = true;
  s.owner = "direct";
  return s;
}

// A ready helper that owns its service, with the views open and updates supported.
void Ready(World& w) {
  w.rt->MarkNativeReady();
  ASSERT_TRUE(w.rt->StartMeasured(Within(5'000), ""));
  ASSERT_TRUE(w.rt->SettleBackground(Within(5'000)));
  w.roles->roles["gui"].running = true;
  w.roles->roles["quick-panel"].running = true;
  w.rt->SetUpdateStatus(Supported());
}

TEST(PrepareUpdateTest, StopsEverythingAndQuitsOnlyAfterTheReply) {
  World w;
  Ready(w);
  int quits = 0;
  w.rt->quit = [&] { ++quits; };
  auto r = Send(w, "prepare-update");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->json, "null");
  EXPECT_FALSE(w.roles->roles["gui"].running);
  EXPECT_FALSE(w.roles->roles["quick-panel"].running);
  EXPECT_EQ(w.service->stops, 1);
  EXPECT_FALSE(w.rt->OwnsService());
  EXPECT_TRUE(w.rt->IsRetiring());
  EXPECT_EQ(quits, 0);
  auto panel = Send(w, "open-quick-panel");
  EXPECT_TRUE(!panel && panel.error().Is(desktopprocess::kErrUnavailable));
  ASSERT_TRUE(r->after);
  r->after(true);
  EXPECT_EQ(quits, 1);
  EXPECT_TRUE(w.root.Done());
}

TEST(PrepareUpdateTest, ALostReplyRestoresTheRuntime) {
  World w;
  Ready(w);
  int shortcuts = 0;
  w.rt->shortcut = [&](bool) {
    ++shortcuts;
    return ShortcutStatus{"ctrl+shift+v", "ctrl+shift+v", ""};
  };
  auto r = Send(w, "prepare-update");
  ASSERT_TRUE(r);
  r->after(false);
  // The restart applies the shortcut again from its background work too: wait for it.
  ASSERT_TRUE(w.rt->SettleBackground(Within(5'000)));
  EXPECT_FALSE(w.rt->IsRetiring());
  EXPECT_FALSE(w.rt->Paused());
  EXPECT_TRUE(w.rt->OwnsService());
  EXPECT_EQ(w.service->acquires, 2);
  EXPECT_EQ(shortcuts, 3);  // released while paused; applied again by the restart and the restore
  EXPECT_EQ(w.rt->Status().shortcut.effective, "ctrl+shift+v");
  EXPECT_FALSE(w.root.Done());
}

TEST(PrepareUpdateTest, RefusedWhilePausedUnsupportedOrRetiring) {
  World w(/*setup_required=*/true);  // paused until setup finishes
  w.rt->MarkNativeReady();
  w.rt->SetUpdateStatus(Supported());
  auto paused = Send(w, "prepare-update");
  ASSERT_FALSE(paused);
  EXPECT_EQ(paused.error().message(), "desktop integration is paused");
  EXPECT_TRUE(w.rt->Paused());

  World v;
  v.rt->MarkNativeReady();
  auto unsupported = Send(v, "prepare-update");
  ASSERT_FALSE(unsupported);
  EXPECT_EQ(unsupported.error().message(), "unsupported operation");

  World u;
  Ready(u);
  ASSERT_TRUE(Send(u, "quit"));  // retiring from here on
  auto retiring = Send(u, "prepare-update");
  EXPECT_TRUE(!retiring && retiring.error().Is(desktopprocess::kErrUnavailable));
}

TEST(PrepareUpdateTest, AViewThatWillNotCloseRestoresAndReportsTheError) {
  World w;
  Ready(w);
  w.roles->roles["gui"].keeps_answering = true;  // accepts quit but stays
  auto r = Send(w, "prepare-update", 300);
  ASSERT_FALSE(r);
  EXPECT_FALSE(w.rt->IsRetiring());
  EXPECT_FALSE(w.rt->Paused());
  EXPECT_TRUE(w.rt->OwnsService());
}

}  // namespace
}  // namespace zuvi::helper
