// The performance page against the real vazez: a profile whose audit store holds 90 days of
// samples and background sessions (retention 90), written through internal/audit before the
// service starts. The page for "90d", for a custom range and for one runtime shows what the
// service answers; a block click selects its session. (The service's start ends the session
// that was still running when the store was written: it is listed as interrupted.) Screenshots
// (light and dark, wide and narrow, the chart's tooltip and the session's hover card) go to
// ZUVI_SCREENSHOT_DIR when set.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>

#include "app/desktop/internal/desktopkit/split.h"
#include "app/desktop/internal/desktopui/live/live.h"
#include "app/desktop/internal/desktopui/live/live_test_util.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/workspaces/audit/perf_load.h"
#include "app/desktop/internal/desktopui/workspaces/audit/perf_meta.h"
#include "app/desktop/internal/desktopui/workspaces/audit/perf_seed_test_util.h"
#include "app/desktop/internal/desktopui/workspaces/audit/perf_service.h"
#include "app/desktop/internal/desktopui/workspaces/audit/perf_view.h"
#include "app/desktop/internal/desktopui/workspaces/audit/service.h"
#include "app/desktop/internal/desktopui/workspaces/audit/workspace.h"
#include "app/service/cmd/vazez/vazez_test_util.h"
#include "base/fs.h"
#include "gui/headless_host.h"

namespace zuvi::desktopui::audit {
namespace {

namespace fs = std::filesystem;
using desktopui::testing::CountingWaker;

constexpr int kDays = 90;

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The service's performance calls, keeping the last plugin answer and its query: the running
// service samples itself every 5 s, so a second request would meet other figures.
class RecordingPerfService final : public PerfService {
 public:
  explicit RecordingPerfService(std::shared_ptr<PerfService> real) : real_(std::move(real)) {}
  base::Result<PerfResult> PluginPerf(
      const base::Context& ctx, const engine::audittrail::AuditPluginPerfQuery& q) const override {
    base::Result<PerfResult> r = real_->PluginPerf(ctx, q);
    std::lock_guard l(mu_);
    last_query_ = q;
    last_ = r ? std::optional<PerfResult>(*r) : std::nullopt;
    return r;
  }
  base::Result<BackgroundResult> BackgroundPerf(const base::Context& ctx, int64_t since_ms,
                                                int64_t until_ms, int64_t limit) const override {
    return real_->BackgroundPerf(ctx, since_ms, until_ms, limit);
  }
  std::optional<PerfResult> last() const {
    std::lock_guard l(mu_);
    return last_;
  }
  engine::audittrail::AuditPluginPerfQuery last_query() const {
    std::lock_guard l(mu_);
    return last_query_;
  }

 private:
  std::shared_ptr<PerfService> real_;
  mutable std::mutex mu_;
  mutable std::optional<PerfResult> last_;
  mutable engine::audittrail::AuditPluginPerfQuery last_query_;
};

class PerfServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(vazeztest::BinDir() + "/vazez")) GTEST_SKIP() << "vazez is not built";
    char tmpl[] = "/tmp/zuvi-perf-e2e-XXXXXX";
    home_ = mkdtemp(tmpl);
    sock_ = home_ + "/zuvi.sock";
    // No peer channel: services of other tests on this machine would otherwise show up here.
    ASSERT_TRUE(base::AtomicReplace(home_ + "/config.toml",
                                    "[plugins.instances.\"builtin.p2p\"]\nenabled = false\n"));
    now_ = NowMs();
    // Ten minutes a day sampled every 5 s, the last four without the window.
    base::Result<int64_t> seeded = testing::SeedPerfAudit(
        home_, {.days = kDays, .run_ms = 600'000, .background_ms = 240'000, .now_ms = now_});
    ASSERT_TRUE(seeded) << seeded.error().message();
    ASSERT_EQ(*seeded, kDays * 120);
    service_ = vazeztest::StartVazez(sock_, {}, vazeztest::ServiceEnv(home_, sock_));
    ASSERT_NE(service_, nullptr);
    perf_ = std::make_shared<RecordingPerfService>(NewApiPerfService(api::Client(sock_)));
    m_ = std::make_shared<PerfModel>(perf_);
    desk_ = std::make_unique<Desktop>(base::Context::Background(),
                                      NewApiLiveClient(api::Client(sock_)));
    desk_->BindWake(waker_);
    v().language = "zh-CN";
    ws_ = std::make_unique<AuditWorkspace>(AuditWorkspaceDeps{
        .service = NewApiAuditService(api::Client(sock_)), .perf = NewPerfHooks(m_)});
    ws_->model().s.nav.Value = "perf";
    v().page = "audit";
  }
  void TearDown() override {
    if (desk_) desk_->Close();
    if (service_) {
      api::Client c(sock_);
      auto inst = c.Service(base::Context::Background());
      if (inst.ok()) (void)c.StopService(base::Context::Background(), inst->id);
      (void)service_->Wait();
    }
    if (!home_.empty()) fs::remove_all(home_);
  }

  void Frame() {
    host_.SetSize({width_, 1500});
    kit_ = desktopkit::For(dark_);
    host_.SetView([this](gui::Ui& ui) {
      ui.Root().Children([&] {
        WorkspaceFrame f{ui, v(), kit_, dark_, 1, width_, toolbars_};
        WorkspaceLayout layout = ws_->Build(f);
        last_ = layout.props;
        desktopkit::SplitView(kit_, ui, layout.props, layout.content);
      });
    });
    host_.Frame();
  }
  [[nodiscard]] bool FramesUntil(const std::function<bool()>& pred) {
    while (true) {
      int seen = waker_->count();
      desk_->Poll();
      Frame();
      if (pred()) return true;
      if (!waker_->WaitPast(seen)) return false;
    }
  }
  // Runs change and waits for the page to show the answers of the request it makes.
  [[nodiscard]] bool Shown(const std::function<void()>& change) {
    const uint64_t seq = m_->s.request_seq;
    change();
    return FramesUntil([&] {
      const PerfState& s = m_->s;
      return s.request_seq > seq && !s.loading && s.loaded && s.background_loaded && !s.failed;
    });
  }
  void Shots(const std::string& name) {
    const char* dir = std::getenv("ZUVI_SCREENSHOT_DIR");
    if (dir == nullptr) return;
    fs::create_directories(dir);
    for (bool dark : {false, true}) {
      dark_ = dark;
      Frame();
      Frame();
      ASSERT_TRUE(
          host_.SavePng(fs::path(dir) / (name + (dark ? "-dark.png" : "-light.png"))).has_value());
    }
    dark_ = false;
    Frame();
  }

  // The page asked the service with q and shows its answer: every seeded process and plugin of
  // the runtime among them.
  void ExpectTheServicesAnswer(const engine::audittrail::AuditPluginPerfQuery& q,
                               const std::set<std::string>& seeded) {
    const engine::audittrail::AuditPluginPerfQuery asked = perf_->last_query();
    EXPECT_EQ(asked.window, q.window);
    EXPECT_EQ(asked.runtime, q.runtime);
    EXPECT_EQ(asked.since_ms, q.since_ms);
    EXPECT_EQ(asked.until_ms, q.until_ms);
    std::optional<PerfResult> answer = perf_->last();
    ASSERT_TRUE(answer);
    const PerfResult& shown = m_->s.data;
    ASSERT_EQ(shown.plugins.size(), answer->plugins.size());
    std::set<std::string> ids;
    for (size_t i = 0; i < shown.plugins.size(); ++i) {
      EXPECT_EQ(shown.plugins[i].id, answer->plugins[i].id);
      EXPECT_EQ(shown.plugins[i].runtime, answer->plugins[i].runtime);
      EXPECT_DOUBLE_EQ(shown.plugins[i].avg_cpu_percent, answer->plugins[i].avg_cpu_percent);
      EXPECT_DOUBLE_EQ(shown.plugins[i].peak_cpu_percent, answer->plugins[i].peak_cpu_percent);
      EXPECT_EQ(shown.plugins[i].cpu_series.size(), answer->plugins[i].cpu_series.size());
      ids.insert(shown.plugins[i].id);
    }
    EXPECT_EQ(shown.timestamps_ms, answer->timestamps_ms);
    EXPECT_TRUE(std::includes(ids.begin(), ids.end(), seeded.begin(), seeded.end()));
    EXPECT_EQ(last_.Subtitle, std::to_string(shown.plugins.size()) + " 个进程与插件 · 采样间隔 5s");
  }

  ViewState& v() { return desk_->view(); }

  std::string home_, sock_;
  int64_t now_ = 0;
  std::unique_ptr<platform::Process> service_;
  std::shared_ptr<RecordingPerfService> perf_;
  std::shared_ptr<PerfModel> m_;
  std::shared_ptr<CountingWaker> waker_ = std::make_shared<CountingWaker>();
  std::unique_ptr<Desktop> desk_;
  std::unique_ptr<AuditWorkspace> ws_;
  // Tall enough to show the charts below the background section.
  gui::HeadlessHost host_{base::RealClock(), gui::HeadlessOptions{{1200, 1500}, 1}};
  desktopkit::Kit kit_ = desktopkit::For(false);
  HostToolbars toolbars_;
  desktopkit::SplitViewProps last_;
  float width_ = 1200;
  bool dark_ = false;
};

TEST_F(PerfServiceTest, ThePageShowsWhatTheServiceAnswersForWindowsRangesAndRuntimes) {
  ASSERT_TRUE(FramesUntil([&] { return m_->s.loaded && !m_->s.loading; }));

  // "90d": every process and plugin, and a session for each day.
  ASSERT_TRUE(Shown([&] { SelectAuditPerfWindow(v(), m_, "90d"); }));
  const std::set<std::string> all = {"builtin.p2p",   "builtin.preview", "ext.clean",
                                     "ext.ocr",       "ext.translate",   "system.gui",
                                     "system.helper", "system.vazez"};
  ExpectTheServicesAnswer({.window = "90d", .runtime = "all"}, all);
  EXPECT_EQ(m_->s.background.sessions.size(), static_cast<size_t>(kDays));
  EXPECT_TRUE(host_.Bounds("chart"));
  EXPECT_TRUE(host_.Bounds("track"));
  Shots("perf-90d-wide");

  // The chart's tooltip under the pointer, and a session's hover card.
  std::optional<gui::Rect> chart = host_.Bounds("chart");
  ASSERT_TRUE(chart);
  host_.MovePointer({chart->x + chart->w * 0.6f, chart->y + chart->h / 2});
  Frame();
  Frame();
  EXPECT_TRUE(host_.Bounds("tip")) << "the chart's tooltip";
  Shots("perf-90d-tooltip");

  // A session's hover card.
  ASSERT_TRUE(host_.Bounds("seg-0"));
  host_.MovePointer(host_.Center("seg-0"));
  Frame();
  Frame();
  EXPECT_TRUE(host_.Bounds("tip")) << "the hover card";
  Shots("perf-session-hover");
  host_.MovePointer({1, 1});

  // Narrow: the selects leave the toolbar.
  width_ = 800;
  Frame();
  Frame();
  EXPECT_FALSE(host_.Bounds("perf-window"));
  EXPECT_TRUE(host_.Bounds("range-select"));
  Shots("perf-90d-narrow");
  width_ = 1200;

  // A custom range of the last ten days.
  ASSERT_TRUE(Shown([&] {
    m_->s.window = "custom";
    m_->s.custom_from = testing::LocalMinute(now_ - 10 * testing::kSeedDayMs);
    m_->s.custom_until = testing::LocalMinute(now_);
    ApplyAuditPerfCustomRange(v(), m_);
  }));
  ASSERT_GT(m_->s.since_ms, 0);
  ExpectTheServicesAnswer(
      {.window = "", .runtime = "all", .since_ms = m_->s.since_ms, .until_ms = m_->s.until_ms},
      all);
  EXPECT_GE(m_->s.background.sessions.size(), 10u);
  EXPECT_LE(m_->s.background.sessions.size(), 11u);
  Shots("perf-custom-range");

  // Ten days apart, the blocks stand clear of each other: a click selects its session.
  for (size_t i : {size_t{0}, size_t{3}}) {
    std::string key = "seg-" + std::to_string(i);
    ASSERT_TRUE(host_.Bounds(key)) << key;
    host_.Click(host_.Center(key));
    Frame();
    EXPECT_EQ(m_->s.background_selection, BackgroundSessionKey(m_->s.background.sessions[i]));
  }

  // The runtime select asks again.
  ASSERT_TRUE(Shown([&] { SelectAuditPerfRuntime(v(), m_, "lua"); }));
  ExpectTheServicesAnswer(
      {.window = "", .runtime = "lua", .since_ms = m_->s.since_ms, .until_ms = m_->s.until_ms},
      {"ext.clean", "ext.translate"});
  std::set<std::string> ids;
  for (const PerfSeries& p : m_->s.data.plugins) ids.insert(p.id);
  EXPECT_EQ(ids, (std::set<std::string>{"ext.clean", "ext.translate"}));
}

}  // namespace
}  // namespace zuvi::desktopui::audit
