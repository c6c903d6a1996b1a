// The live model against the real service: a Desktop over the local API of a vazez started with
// a profile of its own.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "app/desktop/internal/desktopui/live/entries.h"
#include "app/desktop/internal/desktopui/live/live_details.h"
#include "app/desktop/internal/desktopui/live/live_mutations.h"
#include "app/desktop/internal/desktopui/live/live_selection.h"
#include "app/desktop/internal/desktopui/live/live_test_util.h"
#include "app/service/cmd/vazez/vazez_test_util.h"

namespace zuvi::desktopui {
namespace {

namespace fs = std::filesystem;
using testing::CountingWaker;

class DesktopServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(vazeztest::BinDir() + "/vazez")) GTEST_SKIP() << "vazez is not built";
    char tmpl[] = "/tmp/zuvi-desktopui-e2e-XXXXXX";
    home_ = mkdtemp(tmpl);
    sock_ = home_ + "/zuvi.sock";
    StartService();
    desk_ = std::make_unique<Desktop>(base::Context::Background(),
                                      NewApiLiveClient(api::Client(sock_)));
    desk_->BindWake(waker_);
  }
  void TearDown() override {
    if (desk_) desk_->Close();
    StopService();
    if (!home_.empty()) fs::remove_all(home_);
  }
  void StartService() {
    service_ = vazeztest::StartVazez(sock_, {}, vazeztest::ServiceEnv(home_, sock_));
    ASSERT_NE(service_, nullptr);
  }
  void StopService() {
    if (!service_) return;
    api::Client c(sock_);
    auto inst = c.Service(base::Context::Background());
    if (inst.ok()) (void)c.StopService(base::Context::Background(), inst->id);
    (void)service_->Wait();
    service_.reset();
  }
  std::string SubmitText(std::string_view text, std::string request_id) {
    api::SubmitInput in = vazeztest::TextSubmission(text, std::move(request_id));
    in.local_only = true;
    auto res = api::Client(sock_).Submit(base::Context::Background(), in);
    EXPECT_TRUE(res.ok()) << (res.ok() ? "" : res.error().message());
    return res.ok() ? res->history_id : std::string();
  }
  [[nodiscard]] bool PumpUntil(const std::function<bool()>& pred) {
    while (true) {
      int seen = waker_->count();
      desk_->Poll();
      if (pred()) return true;
      if (!waker_->WaitPast(seen)) return false;
    }
  }
  ViewState& v() { return desk_->view(); }
  LiveState& live() { return desk_->live(); }

  std::string home_, sock_;
  std::unique_ptr<platform::Process> service_;
  std::shared_ptr<CountingWaker> waker_ = std::make_shared<CountingWaker>();
  std::unique_ptr<Desktop> desk_;
};

TEST_F(DesktopServiceTest, LoadsEditsDeletesSavesAndReloadsAfterARestart) {
  std::string first = SubmitText("first text", "desktop-e2e-1");
  std::string second = SubmitText("second text", "desktop-e2e-2");
  ASSERT_FALSE(first.empty());
  ASSERT_TRUE(
      PumpUntil([&] { return live().loaded && v().live->history_rows.entries.size() == 2; }));
  EXPECT_TRUE(live().connected);
  EXPECT_EQ(v().live->history_rows.entries[0].id, second);
  EXPECT_EQ(SelectedID(v()), second);
  std::string service = live().service_id;
  EXPECT_FALSE(service.empty());

  // Details of the rows in view.
  PrefetchDetails(v(), v().live->history_rows.entries, 0, 1);
  ASSERT_TRUE(PumpUntil([&] { return live().details.size() == 2; }));
  EXPECT_EQ(live().details.at(first).text, "first text");
  EXPECT_EQ(v().live->history_rows.entries[1].text, "first text");

  // A tag edit comes back through the events; the kind tag of a text is not the user's and stays.
  SetEntryTags(v(), first, {"work"});
  ASSERT_TRUE(PumpUntil([&] {
    for (const Entry& e : v().live->history_rows.entries) {
      if (e.id == first) return e.tags == std::vector<std::string>{"builtin:text", "work"};
    }
    return false;
  }));

  // A delete.
  DeleteLiveEntries(v(), {second});
  ASSERT_TRUE(
      PumpUntil([&] { return !live().busy && v().live->history_rows.entries.size() == 1; }));
  EXPECT_EQ(v().live->history_rows.entries[0].id, first);

  // A configuration save.
  config::Config cfg = live().config.config;
  cfg.desktop.color_mode = "dark";
  SaveLiveConfig(v(), cfg);
  ASSERT_TRUE(PumpUntil([&] { return !live().busy; }));
  EXPECT_EQ(live().message, "");
  EXPECT_EQ(live().config.config.desktop.color_mode, "dark");
  EXPECT_EQ(v().theme, "dark");

  // A restart of the service: the stream ends and the follower reconnects to the new instance,
  // whose change events reload the history.
  int waits = live().core->reconnect_waits.load();
  StopService();
  ASSERT_TRUE(PumpUntil([&] { return live().core->reconnect_waits.load() > waits; }));
  StartService();
  std::string third = SubmitText("third text", "desktop-e2e-3");
  ASSERT_TRUE(PumpUntil([&] {
    return v().live->history_rows.entries.size() == 2 &&
           v().live->history_rows.entries[0].id == third && live().read_error.empty();
  })) << "entries "
      << v().live->history_rows.entries.size() << ", read error \"" << live().read_error
      << "\", message \"" << live().message << "\"";
  EXPECT_EQ(live().service_id, service);  // the same device behind the new instance
}

}  // namespace
}  // namespace zuvi::desktopui
