// The service over one profile started again and again with the system clock moved (libfaketime
// under the whole process): a clock set back or ahead and then put right loses no item to the
// history's 180-day retention, and an item past it by the history's own times still goes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "app/service/cmd/vazez/vazez_test_util.h"
#include "base/context.h"
#include "internal/localapi/localapi.h"
#include "platform/process.h"

namespace zuvi {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFakeTimeLib = "/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1";

class ClockJumpVazez : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(kFakeTimeLib))
        << kFakeTimeLib << " is missing: scripts/setup installs it";
    char tmpl[] = "/tmp/zuvi-clock-XXXXXX";
    home_ = mkdtemp(tmpl);
    sock_ = home_ + "/zuvi.sock";
    client_ = api::Client(sock_);
  }
  void TearDown() override {
    Stop();
    fs::remove_all(home_);
  }

  // Starts the service with its clock moved by offset ("-400d", "+200d"; empty: the true time).
  // The monotonic clock stays true, as it does when a system clock is set.
  void Start(const std::string& offset = "") {
    std::vector<std::string> env = vazeztest::ServiceEnv(home_, sock_);
    if (!offset.empty()) {
      env.push_back(std::string("LD_PRELOAD=") + kFakeTimeLib);
      env.push_back("FAKETIME=" + offset);
      env.push_back("DONT_FAKE_MONOTONIC=1");
      // AddressSanitizer's allocator reads the clock before libfaketime has set itself up, and
      // that ends in a false double free, unless it never releases memory on a timer.
      constexpr std::string_view kNoTimedRelease = "allocator_release_to_os_interval_ms=-1";
      auto asan = std::find_if(env.begin(), env.end(),
                               [](const std::string& e) { return e.starts_with("ASAN_OPTIONS="); });
      if (asan != env.end()) {
        *asan += ":" + std::string(kNoTimedRelease);
      } else {
        env.push_back("ASAN_OPTIONS=" + std::string(kNoTimedRelease));
      }
    }
    proc_ = vazeztest::StartVazez(sock_, {}, std::move(env));
    ASSERT_NE(proc_, nullptr);
    auto inst = client_.Service(ctx_);
    ASSERT_TRUE(inst.ok()) << inst.error().message();
    id_ = inst->id;
  }
  void Stop() {
    if (!proc_) return;
    EXPECT_TRUE(client_.StopService(ctx_, id_));
    auto rc = proc_->Wait();
    EXPECT_TRUE(rc && *rc == 0) << (rc ? *rc : -1000);
    proc_.reset();
  }
  void Restart(const std::string& offset = "") {
    Stop();
    Start(offset);
  }

  // Copies text and returns the history ID it committed.
  std::string Copy(const std::string& text) {
    api::SubmitInput in = vazeztest::TextSubmission(text, "r-" + std::to_string(++requests_));
    in.local_only = true;
    auto res = client_.Submit(ctx_, in);
    EXPECT_TRUE(res.ok()) << res.error().message();
    EXPECT_EQ(res->phase, "committed") << (res->error ? res->error->message : "");
    return res->history_id;
  }
  // The history's items, by ID.
  std::vector<api::HistoryItem> Items() {
    auto page = client_.ListHistory(ctx_, "", "");
    EXPECT_TRUE(page.ok()) << page.error().message();
    return page.ok() ? page->items : std::vector<api::HistoryItem>{};
  }
  std::vector<std::string> Ids() {
    std::vector<std::string> ids;
    for (const api::HistoryItem& i : Items()) ids.push_back(i.id);
    std::sort(ids.begin(), ids.end());
    return ids;
  }
  static std::vector<std::string> Sorted(std::vector<std::string> ids) {
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  std::string home_;
  std::string sock_;
  base::Context ctx_ = base::Context::Background();
  api::Client client_{""};
  std::unique_ptr<platform::Process> proc_;
  std::string id_;
  int requests_ = 0;
};

TEST_F(ClockJumpVazez, AClockSetBack400DaysThenCorrectedKeepsEveryItem) {
  Start();
  std::vector<std::string> ids = {Copy("copied on time")};
  const int64_t newest = Items().at(0).created_at_ms;

  Restart("-400d");
  for (int i = 0; i < 5; ++i)
    ids.push_back(Copy("copied with the clock behind " + std::to_string(i)));
  for (const api::HistoryItem& item : Items()) {
    EXPECT_GE(item.created_at_ms, newest) << item.id << " was born older than the history";
  }

  Restart();
  EXPECT_EQ(Ids(), Sorted(ids));
}

TEST_F(ClockJumpVazez, AClockSet200DaysAheadThenCorrectedKeepsEveryItem) {
  Start();
  std::vector<std::string> ids = {Copy("one"), Copy("two"), Copy("three")};

  Restart("+200d");
  EXPECT_EQ(Ids(), Sorted(ids)) << "the first start with the clock ahead";
  ids.push_back(Copy("copied with the clock ahead"));
  EXPECT_EQ(Ids(), Sorted(ids));

  Restart();
  EXPECT_EQ(Ids(), Sorted(ids));
}

TEST_F(ClockJumpVazez, AnItemPastTheRetentionByTheHistorysOwnTimesStillGoes) {
  Start("-200d");
  (void)Copy("copied 200 days ago");
  Restart("-1d");
  const std::string yesterday = Copy("copied yesterday");

  Restart();
  EXPECT_EQ(Ids(), std::vector<std::string>{yesterday});
}

}  // namespace
}  // namespace zuvi
