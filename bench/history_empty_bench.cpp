// Two costs of an empty or typed history page, at 1x, headless:
//
//  - a frame of the no-results page for a search narrowed by all eight constraints at once
//    (scope, time, kind, source, tag, extension, favourites and a keyword): the frame builds the
//    eight relaxation candidates and keys each of their queries, as the search box does when it
//    asks for their counts, and draws the page with its relaxation card (four of the candidates
//    have cached counts);
//  - the JSON card's tree of a 32 KB JSON text (the longest text the detail reads previews for): a
//  wide
//    document of records, and one nested as deep as the tree reads.
//
// Reports the 95th percentile of each in milliseconds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/desktop/internal/desktopkit/kit.h"
#include "app/desktop/internal/desktopui/live/live.h"
#include "app/desktop/internal/desktopui/live/search_query.h"
#include "app/desktop/internal/desktopui/live/tags.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/widgets/previews/json_tree.h"
#include "app/desktop/internal/desktopui/widgets/previews/loading.h"
#include "app/desktop/internal/desktopui/workspaces/history/empty/pages.h"
#include "app/desktop/internal/desktopui/workspaces/history/empty/relaxations.h"
#include "app/desktop/internal/desktopui/workspaces/history/search/conditions.h"
#include "base/clock.h"
#include "gui/headless_host.h"

namespace zuvi::desktopui {
namespace {

constexpr int64_t kNowMs = 1'765'000'000'000;

double P95(std::vector<double>& v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[std::min(v.size() - 1, v.size() * 95 / 100)];
}

double MsSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// The no-results page of a view that every constraint narrows, in a 900 x 760 window.
class NoResultsPage {
 public:
  NoResultsPage() : host_(clock_, gui::HeadlessOptions{{900, 760}, 1}) {
    v_.live = std::make_unique<LiveState>();
    v_.live->core = std::make_shared<LiveCore>(base::WithCancel(base::Context::Background(clock_)),
                                               nullptr, clock_);
    v_.live->history_rows.tags = BuiltinTags();
    v_.live->history_rows.tags.push_back(TagInfo{.id = "t2", .name = "工作"});
    search::StoreConditions(v_, SearchConditions{.scope = "device:d1",
                                                 .tag = "t2",
                                                 .kind = "图片",
                                                 .source = "d2",
                                                 .time_range = "today",
                                                 .query = "季度报告 quarterly",
                                                 .extension = "png",
                                                 .favorite = true});
    int with_count = 0;
    for (const historyempty::Relaxation& r : historyempty::BuildRelaxationCandidates(v_)) {
      if (with_count++ % 2 == 0) v_.live->counts[SearchQueryKey(r.query)] = 12 + with_count;
    }
    host_.SetView([this](gui::Ui& ui) {
      // What the search box does each frame while the page lists nothing.
      std::vector<HistorySearchQuery> queries = historyempty::SearchRelaxationQueries(v_);
      for (const HistorySearchQuery& q : queries) keys_ += SearchQueryKey(q).size();
      candidates_ = queries.size();
      ui.Root().Background(kit_.WorkspaceCanvas()).Children([&] {
        historyempty::HistoryEmptyState(ui, v_, kit_, hooks_);
      });
    });
    Frame();
    Frame();
  }
  ~NoResultsPage() { v_.live->core->cancel(); }

  gui::FrameStats Frame() {
    clock_.Advance(16);
    return host_.Frame();
  }
  size_t candidates() const { return candidates_; }
  bool ShowsRelaxations() const { return host_.Bounds("relax-card").has_value(); }

 private:
  base::ManualClock clock_{kNowMs};
  ViewState v_;
  desktopkit::Kit kit_ = desktopkit::For(false);
  historyempty::SearchBoxHooks hooks_;
  gui::HeadlessHost host_;
  size_t keys_ = 0, candidates_ = 0;
};

void BM_NoResultsFrame(benchmark::State& state) {
  NoResultsPage page;
  std::vector<double> wall;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    gui::FrameStats s = page.Frame();
    wall.push_back(MsSince(t0));
    benchmark::DoNotOptimize(s.frame);
  }
  if (page.candidates() != 8 || !page.ShowsRelaxations()) {
    state.SkipWithError("the page does not build eight candidates and show their card");
    return;
  }
  state.counters["p95_ms"] = P95(wall);
  state.counters["candidates"] = double(page.candidates());
}
BENCHMARK(BM_NoResultsFrame)->Unit(benchmark::kMillisecond)->Iterations(1000);

constexpr size_t kJSONTextBytes = previews::kMaxPreviewTextBytes;

// A JSON array of as many elements as fit in bytes, element(i) giving each.
template <typename Element>
std::string ArrayWithin(size_t bytes, Element element) {
  std::string out = "[";
  for (int i = 0;; ++i) {
    std::string next = (i > 0 ? "," : "") + element(i);
    if (out.size() + next.size() + 1 > bytes) break;
    out += next;
  }
  return out + "]";
}

// Records of mixed members (strings of Chinese and English, numbers, booleans, null, a small
// nested object and array).
std::string WideJSON(size_t bytes) {
  return ArrayWithin(bytes, [](int i) {
    std::string n = std::to_string(i);
    return R"({"id":)" + n + R"(,"name":"项目 )" + n + R"( — quarterly sync","price":1)" + n +
           R"(.50,"active":)" + (i % 2 ? "true" : "false") +
           R"(,"note":null,"owner":{"team":"客户端","seat":)" + n +
           R"(},"labels":["alpha","beta","\u6d4b\u8bd5"]})";
  });
}

// Objects nested 24 levels deep (past the tree's depth), each level holding a few scalars.
std::string DeepJSON(size_t bytes) {
  std::string level;
  for (int d = 0; d < 24; ++d) {
    level = R"({"depth":)" + std::to_string(d) + R"(,"path":"level-)" + std::to_string(d) +
            R"(","child":)" + (level.empty() ? "null" : level) + "}";
  }
  return ArrayWithin(bytes, [&](int) { return level; });
}

void JSONTree(benchmark::State& state, const std::string& text) {
  std::vector<double> wall;
  size_t nodes = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    int budget = previews::kJSONNodeBudget;
    std::vector<previews::JSONDetailNode> tree = previews::JSONDetailNodes(text, 0, budget);
    wall.push_back(MsSince(t0));
    nodes = static_cast<size_t>(previews::kJSONNodeBudget - budget);
    benchmark::DoNotOptimize(tree.data());
  }
  if (nodes == 0) {
    state.SkipWithError("the text gives no tree");
    return;
  }
  state.counters["p95_ms"] = P95(wall);
  state.counters["bytes"] = double(text.size());
  state.counters["nodes"] = double(nodes);
}

void BM_JSONTreeWide32KB(benchmark::State& state) { JSONTree(state, WideJSON(kJSONTextBytes)); }
BENCHMARK(BM_JSONTreeWide32KB)->Unit(benchmark::kMillisecond)->Iterations(500);

void BM_JSONTreeDeep32KB(benchmark::State& state) { JSONTree(state, DeepJSON(kJSONTextBytes)); }
BENCHMARK(BM_JSONTreeDeep32KB)->Unit(benchmark::kMillisecond)->Iterations(500);

}  // namespace
}  // namespace zuvi::desktopui

BENCHMARK_MAIN();
