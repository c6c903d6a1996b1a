// The fixture of the live model's tests: a Desktop over the scripted service on a manual clock,
// driven by calling Poll directly.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <source_location>
#include <string_view>

#include "app/desktop/internal/desktopui/live/fake_client_test_util.h"
#include "app/desktop/internal/desktopui/live/live.h"
#include "app/desktop/internal/desktopui/live/picture_source.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/sync.h"

namespace zuvi::desktopui::testing {

inline constexpr int64_t kStartMs = 1'700'000'000'000;

class CountingWaker final : public Waker {
 public:
  void Wake() override {
    {
      std::lock_guard<std::mutex> l(mu_);
      ++count_;
    }
    cv_.notify_all();
  }
  int count() const {
    std::lock_guard<std::mutex> l(mu_);
    return count_;
  }
  // Waits until the count passes seen; false when the guard time passes first (a hung test).
  bool WaitPast(int seen) {
    std::unique_lock<std::mutex> l(mu_);
    return cv_.wait_for(l, std::chrono::seconds(60), [&] { return count_ > seen; });
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  int count_ = 0;
};

class LiveFixture : public ::testing::Test {
 protected:
  void Start() {
    desk = std::make_unique<Desktop>(base::Context::Background(clock), fake);
    desk->BindWake(waker);
    StandInForHistory();
  }
  // The history workspace's side of the live model, as these tests stand in for it (the history's
  // own tests install the workspace's commands over it): the search and the sidebar scope it
  // answers and what the live model asked of it.
  HistorySearchRequest search;
  std::string scope = "all";
  int details_closed = 0;
  std::optional<ActionResult> shown;
  void StandInForHistory() {
    WorkspaceCommands& c = v().commands;
    c.Handle<cmd::CurrentHistorySearch>([this](const ViewState&) { return search; });
    c.Handle<cmd::HistoryScope>([this](const ViewState&) { return scope; });
    c.Handle<cmd::CloseHistoryDetail>([this](ViewState&) { ++details_closed; });
    c.Handle<cmd::ShowActionResult>([this](ViewState&, const ActionResult& r) { shown = r; });
  }
  // Types a query into the stand-in's search box, its cursor where it was.
  void TypeQuery(std::string_view query) { search.conditions.query = search.text = query; }
  void TearDown() override {
    if (desk) desk->Close();
  }
  ViewState& v() { return desk->view(); }
  LiveState& live() { return desk->live(); }

  // Polls until pred holds, waiting for a wake between polls.
  [[nodiscard]] bool PumpUntil(const std::function<bool()>& pred,
                               std::source_location at = std::source_location::current()) {
    while (true) {
      int seen = waker->count();
      desk->Poll();
      if (pred()) return true;
      if (!waker->WaitPast(seen)) {
        ADD_FAILURE() << "no wake at line " << at.line() << ": loading=" << live().loading
                      << " results=" << live().core->results.size()
                      << " slot=" << live().core->search_slot.load()
                      << " tasks=" << live().core->tasks.running() << " busy=" << live().busy
                      << " key=" << live().key << " displayed=" << live().displayed_key
                      << " seen=" << seen << " count=" << waker->count()
                      << " loaded=" << live().loaded << " serial=" << live().applied_serial
                      << " pred-now=" << pred() << " loading-now=" << live().loading
                      << " results-now=" << live().core->results.size();
        return false;
      }
    }
  }
  // With a deadline that stays past (nothing on screen removes it): the poll arms it, the timer
  // wakes one frame, and the frames after it arm no further timer, so the window sits idle
  // instead of redrawing every millisecond.
  void ExpectOneWakeForAnOverdueDeadline(int64_t past) {
    desk->Poll();
    ASSERT_EQ(live().core->wake_due, past);
    const std::shared_ptr<base::Timer> armed = live().core->wake_timer;
    ASSERT_TRUE(armed);
    int seen = waker->count();
    clock.Advance(1);
    EXPECT_GT(waker->count(), seen) << "the overdue deadline wakes a frame";
    for (int frame = 0; frame < 3; ++frame) {
      desk->Poll();
      EXPECT_EQ(live().core->wake_timer, armed) << "frame " << frame << " armed the deadline again";
      clock.Advance(1);
    }
    EXPECT_EQ(live().core->wake_due, past);
  }
  // Blocks the worker and fills the job queue; release lets it go.
  void FillQueue(const std::shared_ptr<base::Event>& release) {
    auto started = std::make_shared<base::Event>();
    ASSERT_TRUE(Enqueue(live(), [started, release](const base::Context& ctx) -> Apply {
      started->Set();
      (void)release->Wait(ctx);
      return nullptr;
    }));
    ASSERT_TRUE(started->Wait(base::Context::Background()).has_value());
    while (Enqueue(live(), [](const base::Context&) -> Apply { return nullptr; })) {
    }
  }
  // Polls until no history load is in flight or waiting to be applied.
  [[nodiscard]] bool Settle(std::source_location at = std::source_location::current()) {
    return PumpUntil(
        [&] {
          return !live().loading && live().core->results.size() == 0 &&
                 !live().core->search_slot.load();
        },
        at);
  }
  std::vector<std::string> RowIDs() {
    std::vector<std::string> ids;
    for (const Entry& e : v().live->history_rows.entries) ids.push_back(e.id);
    return ids;
  }

  base::ManualClock clock{kStartMs};
  std::shared_ptr<FakeClient> fake = std::make_shared<FakeClient>();
  std::shared_ptr<CountingWaker> waker = std::make_shared<CountingWaker>();
  std::unique_ptr<Desktop> desk;
};

inline std::vector<api::HistoryItem> Items(int n, std::string_view prefix = "h") {
  std::vector<api::HistoryItem> out;
  for (int i = 0; i < n; ++i) out.push_back(TextItem(std::string(prefix) + std::to_string(i)));
  return out;
}

// Pictures of 1 x 1 pixel at the edge asked for. Reads no bytes and never waits: every reader gets
// a slot of its own, so the tests see the detail readers' own limits rather than the process's
// one-picture queue.
class EdgePictures final : public PictureSource {
 public:
  std::shared_ptr<void> TakeSlot(const base::Context& ctx, bool) override {
    if (ctx.Done()) return nullptr;
    return std::make_shared<int>(0);
  }
  PictureResult ReadPreview(const base::Context&, PartContent&, int edge, bool) override {
    auto img = std::make_shared<HistoryImage>();
    img->width = img->height = 1;
    img->edge = edge;
    img->rgba = {0, 0, 0, 255};
    return {img, "", ""};
  }
};

// An image item of one 3-byte PNG part.
inline api::HistoryItem ImageItem(std::string id) {
  api::HistoryItem it;
  it.id = std::move(id);
  it.revision = 1;
  it.kind = "image";
  it.parts = {{true, "image", "image/png", 3}};
  return it;
}

}  // namespace zuvi::desktopui::testing
