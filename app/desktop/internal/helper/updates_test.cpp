// Update ownership and preparation through the helper's command table, over in-memory fakes.
#include <gtest/gtest.h>

#include <atomic>

#include "app/desktop/internal/appupdates/ownership.h"
#include "app/desktop/internal/helper/fakes_test_util.h"
#include "app/desktop/internal/helper/runtime.h"
#include "app/desktop/internal/helper/tray_role.h"
#include "base/fs.h"
#include "platform/proc_control.h"

namespace zuvi::helper {
namespace {

using testing::Within;
using testing::World;

base::Result<desktopprocess::Reply> Dispatch(World& w, const std::string& command,
                                             int64_t ms = 5'000) {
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
  auto r = Dispatch(w, "prepare-update");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->json, "null");
  EXPECT_FALSE(w.roles->roles["gui"].running);
  EXPECT_FALSE(w.roles->roles["quick-panel"].running);
  EXPECT_EQ(w.service->stops, 1);
  EXPECT_FALSE(w.rt->OwnsService());
  EXPECT_TRUE(w.rt->IsRetiring());
  EXPECT_EQ(quits, 0);
  auto panel = Dispatch(w, "open-quick-panel");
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
  auto r = Dispatch(w, "prepare-update");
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
  auto paused = Dispatch(w, "prepare-update");
  ASSERT_FALSE(paused);
  EXPECT_EQ(paused.error().message(), "desktop integration is paused");
  EXPECT_TRUE(w.rt->Paused());

  World v;
  v.rt->MarkNativeReady();
  auto unsupported = Dispatch(v, "prepare-update");
  ASSERT_FALSE(unsupported);
  EXPECT_EQ(unsupported.error().message(), "unsupported operation");

  World u;
  Ready(u);
  ASSERT_TRUE(Dispatch(u, "quit"));  // retiring from here on
  auto retiring = Dispatch(u, "prepare-update");
  EXPECT_TRUE(!retiring && retiring.error().Is(desktopprocess::kErrUnavailable));
}

TEST(PrepareUpdateTest, AViewThatWillNotCloseRestoresAndReportsTheError) {
  World w;
  Ready(w);
  w.roles->roles["gui"].keeps_answering = true;  // accepts quit but stays
  auto r = Dispatch(w, "prepare-update", 300);
  ASSERT_FALSE(r);
  EXPECT_FALSE(w.rt->IsRetiring());
  EXPECT_FALSE(w.rt->Paused());
  EXPECT_TRUE(w.rt->OwnsService());
}

// The ownership the helper wires in: the owner is read beside a stand-in executable, the service
// calls are counted.
class UpdateOwnershipTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : {"SNAP", "FLATPAK_ID", "APPIMAGE"}) ASSERT_TRUE(platform::UnsetEnv(v));
    dir_ = base::UniqueName(::testing::TempDir() + "zuvi-helper-updates-");
    ASSERT_TRUE(base::Mkdir(dir_, 0700));
  }
  void TearDown() override { (void)base::RemoveAll(dir_); }

  std::unique_ptr<appupdates::Ownership> MakeOwnership(const std::string& update_owner) {
    if (!update_owner.empty()) {
      EXPECT_TRUE(base::AtomicReplace(dir_ + "/update-owner", update_owner, 0644));
    }
    appupdates::OwnershipHooks h;
    h.executable = [this]() -> base::Result<std::string> { return dir_ + "/duvi-rererid"; };
    h.key = "a-build-key";
    h.current_version = "2.4.0-build.7";
    h.register_build = [this](const base::Context& c, const api::DesktopUpdateRequest& req) {
      EXPECT_TRUE(c.Err());
      EXPECT_EQ(req.current_version, "2.4.0-build.7");
      ++registrations_;
      return base::Status();
    };
    h.open_window = [this](const base::Context& c) { return rt_->OpenUpdateWindow(c); };
    h.read_status = [](const base::Context&) -> base::Result<api::DesktopUpdateStatus> {
      api::DesktopUpdateStatus s;
      s.auto_check_update = true;
      s.available_version = "2.5.0-build.9";
      return s;
    };
    return std::make_unique<appupdates::Ownership>(base::Context::Background(), std::move(h));
  }

  std::string dir_;
  std::atomic<int> registrations_{0};
  TrayRuntime* rt_ = nullptr;  // the runtime whose update role the ownership opens
};

TEST_F(UpdateOwnershipTest, EveryStartOfTheServiceRegistersASupportedBuild) {
  struct Case {
    std::string update_owner;
    bool supported;
    int registrations;  // after two starts
  } cases[] = {{"", true, 2}, {"direct\n", true, 2}, {"winget", false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.update_owner);
    registrations_ = 0;
    std::unique_ptr<appupdates::Ownership> updates = MakeOwnership(c.update_owner);
    {
      World w;
      w.rt->UseUpdateOwnership(*updates);
      w.rt->MarkNativeReady();
      for (int start = 0; start < 2; ++start) {
        ASSERT_TRUE(w.rt->StartMeasured(Within(5'000), ""));
        ASSERT_TRUE(w.rt->SettleBackground(Within(5'000)));
        ASSERT_TRUE(w.rt->StopRuntime(false, [](OwnedService& s) { return s.Stop(); }));
      }
      EXPECT_EQ(registrations_, c.registrations);
      EXPECT_EQ(w.rt->CurrentUpdater().supported, c.supported);
      EXPECT_EQ(w.rt->CurrentUpdater().owner, c.supported ? "direct" : c.update_owner);
    }
    (void)base::Remove(dir_ + "/update-owner");
  }
}

TEST_F(UpdateOwnershipTest, CheckUpdatesOpensTheUpdateRoleOnlyWhenSupported) {
  struct Case {
    std::string update_owner;
    std::string answer;                 // of "check-updates"
    std::vector<std::string> commands;  // sent to the update role
  } cases[] = {
      {"",
       R"({"supported":true,"owner":"direct","auto_check_update":true,)"
       R"("auto_download_update":false,"available_version":"2.5.0-build.9"})",
       {"check"}},
      {"winget",
       R"({"supported":false,"owner":"winget","auto_check_update":false,)"
       R"("auto_download_update":false})",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.update_owner);
    std::unique_ptr<appupdates::Ownership> updates = MakeOwnership(c.update_owner);
    {
      World w;
      rt_ = w.rt.get();
      w.rt->UseUpdateOwnership(*updates);
      w.rt->MarkNativeReady();
      auto r = Dispatch(w, "check-updates");
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(r->json, c.answer);
      EXPECT_EQ(w.roles->Commands("update"), c.commands);
      EXPECT_EQ(w.roles->launches.size(), c.commands.size());
    }
    (void)base::Remove(dir_ + "/update-owner");
  }
}

TEST_F(UpdateOwnershipTest, AnUpdateRoleThatRefusesTheCheckIsReported) {
  std::unique_ptr<appupdates::Ownership> updates = MakeOwnership("");
  World w;
  rt_ = w.rt.get();
  w.rt->UseUpdateOwnership(*updates);
  w.rt->MarkNativeReady();
  w.roles->roles["update"].previous_build = true;  // retired, then started again
  ASSERT_TRUE(Dispatch(w, "check-updates"));
  EXPECT_EQ(w.roles->launches, std::vector<std::string>{"update"});
  w.roles->roles["update"].running = false;
  w.roles->on_launch = [&](std::string_view) { w.roles->roles["update"].previous_build = true; };
  auto r = Dispatch(w, "check-updates");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(desktopprocess::kErrPreviousBuild));
  EXPECT_TRUE(w.rt->CurrentUpdater().supported);
}

}  // namespace
}  // namespace zuvi::helper
