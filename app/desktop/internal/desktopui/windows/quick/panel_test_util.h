// The fixture of the panel model's tests: a panel state over the scripted service on a manual
// clock, pumped frame by frame.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <source_location>
#include <string>
#include <vector>

#include "app/desktop/internal/desktopui/live/live_test_util.h"
#include "app/desktop/internal/desktopui/windows/quick/filters.h"
#include "app/desktop/internal/desktopui/windows/quick/live_quick.h"
#include "app/desktop/internal/desktopui/windows/quick/navigation.h"
#include "app/desktop/internal/quickpanel/controller.h"

namespace zuvi::desktopui::quickpanel::testing {

using desktopui::testing::CountingWaker;
using desktopui::testing::FakeClient;
using desktopui::testing::Items;
using desktopui::testing::kStartMs;
using desktopui::testing::TextItem;

// A paste target that is always ready; records the pastes.
class FakePlatform : public ::zuvi::quickpanel::Platform {
 public:
  base::Result<::zuvi::quickpanel::Target> Capture() override {
    return ::zuvi::quickpanel::Target{.ID = 7, .Name = "Editor"};
  }
  base::Status Check(const ::zuvi::quickpanel::Target&) override { return {}; }
  base::Status Activate(const ::zuvi::quickpanel::Target&) override { return {}; }
  bool OwnsForeground() override { return true; }
  base::Result<bool> Ready(const ::zuvi::quickpanel::Target&) override { return true; }
  base::Status Paste(const ::zuvi::quickpanel::Target& t) override {
    pasted.push_back(t.ID);
    return {};
  }
  std::vector<uint64_t> pasted;
};

// Records what was applied; the clipboard always still carries it.
class FakeClipboard : public ::zuvi::quickpanel::ClipboardApplier,
                      public ::zuvi::quickpanel::LocalOnlyApplier {
 public:
  std::pair<std::string, base::Status> Apply(const base::Context&, const api::Client*,
                                             std::string_view id, bool plain) override {
    applied.push_back(std::string(id) + (plain ? " plain" : ""));
    return {"mark", fail};
  }
  std::pair<std::string, base::Status> ApplyLocalOnly(const base::Context&, const api::Client*,
                                                      std::string_view id, bool) override {
    applied.push_back("local " + std::string(id));
    return {"mark", {}};
  }
  bool Matches(std::string_view) override { return true; }
  std::vector<std::string> applied;
  base::Status fail;  // what Apply reports
};

class PanelFixture : public ::testing::Test {
 protected:
  void Start() {
    state = NewPanelState(base::Context::Background(clock), fake, "system",
                          [this](std::string_view route) { routes.emplace_back(route); });
    state->redraw_in = [this](int64_t ms) { redraws.push_back(ms); };
  }
  void TearDown() override { state.reset(); }
  PanelState& s() { return *state; }
  ViewState& v() { return state->live->view(); }

  // One frame at the clock's time.
  void Frame() { Tick(*state, clock.Now(), waker); }
  // Frames until pred holds, waiting for a wake of the live model between them.
  [[nodiscard]] bool FrameUntil(const std::function<bool()>& pred,
                                std::source_location at = std::source_location::current()) {
    while (true) {
      int seen = waker->count();
      Frame();
      if (pred()) return true;
      if (!waker->WaitPast(seen)) {
        ADD_FAILURE() << "no wake at line " << at.line() << ": rows=" << state->rows.size()
                      << " loading=" << v().live->loading;
        return false;
      }
    }
  }
  // No history load in flight, waiting to be applied or holding the load slot.
  bool Idle() {
    const LiveState& live = *v().live;
    return !live.loading && live.core->results.size() == 0 && !live.core->search_slot.load();
  }
  // Types text at the end of the query, as the search box reports it.
  void Type(std::string_view text) {
    state->query += text;
    state->query_start = state->query_end = RuneLength(state->query);
    QueryChanged(*state);
  }
  // Lets the debounce fire and waits for the rows of the current query.
  [[nodiscard]] bool Search(std::source_location at = std::source_location::current()) {
    clock.Advance(kQueryDebounceMs);
    return FrameUntil(
        [&] {
          const LiveState& live = *v().live;
          return state->query_due == 0 && Idle() && live.displayed_key == live.key &&
                 state->live->seen == live.applied_serial && live.applied_serial > 0;
        },
        at);
  }
  // The service's items, each text with readable content (so details load without error).
  void SetItems(const std::vector<api::HistoryItem>& items) {
    fake->SetItems(items);
    for (const api::HistoryItem& i : items) fake->SetContent(i.id, 0, "text " + i.id);
  }
  // Gives the panel a paste controller whose UI steps DrainUI runs.
  void AttachController() {
    system = ::zuvi::quickpanel::Controller::Create({
        .context = base::Context::Background(clock),
        .clipboard = clipboard,
        .platform = platform,
        .dispatch = [this](std::function<void()> fn) { ui_steps.push_back(std::move(fn)); },
        .visible = [this](bool on) { shown.push_back(on); },
        .telemetry =
            [this](observability::QuickPanelSample sample) {
              if (sample.event == "action_result") {
                action_results.push_back(sample.kind + " " + sample.result + " " + sample.reason);
              }
            },
        .spawn = [](std::function<void()> fn) { fn(); },
        .clock = &clock,
    });
    state->live->system = system;
  }
  void DrainUI() {
    while (!ui_steps.empty()) {
      auto fn = std::move(ui_steps.front());
      ui_steps.erase(ui_steps.begin());
      fn();
    }
  }
  std::vector<std::string> RowIDs() const {
    std::vector<std::string> ids;
    for (const PanelEntry& e : state->rows) ids.push_back(e.id);
    return ids;
  }

  base::ManualClock clock{kStartMs};
  std::shared_ptr<FakeClient> fake = std::make_shared<FakeClient>();
  std::shared_ptr<CountingWaker> waker = std::make_shared<CountingWaker>();
  std::unique_ptr<PanelState> state;
  std::shared_ptr<FakePlatform> platform = std::make_shared<FakePlatform>();
  std::shared_ptr<FakeClipboard> clipboard = std::make_shared<FakeClipboard>();
  std::shared_ptr<::zuvi::quickpanel::Controller> system;
  std::vector<std::function<void()>> ui_steps;
  // The controller's action results as "kind result reason", in order (its steps run on the
  // test's thread).
  std::vector<std::string> action_results;
  std::vector<bool> shown;
  std::vector<std::string> routes;
  std::vector<int64_t> redraws;
};

}  // namespace zuvi::desktopui::quickpanel::testing
