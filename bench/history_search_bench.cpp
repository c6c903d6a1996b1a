// The history search field's work for one keystroke, without drawing: the edit processed by the
// search model, its refresh, and the suggestion rows with their trial queries and count keys, over
// a tag catalogue of 2,000 user tags.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "app/desktop/internal/desktopui/live/live.h"
#include "app/desktop/internal/desktopui/live/tags.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/workspaces/history/search/field.h"
#include "app/desktop/internal/desktopui/workspaces/history/search/model.h"
#include "base/clock.h"

namespace {

namespace du = zuvi::desktopui;

class View {
 public:
  explicit View(int tags) {
    v.live = std::make_unique<du::LiveState>();
    v.live->core = std::make_shared<du::LiveCore>(zuvi::base::Context::Background(clock), nullptr);
    v.live->history_rows.tags = du::BuiltinTags();
    const char* const names[] = {"工作", "项目计划", "会议记录", "Work", "Invoices", "旅行"};
    for (int i = 0; i < tags; ++i) {
      std::string id = std::string(names[i % 6]) + std::to_string(i);
      v.live->history_rows.tags.push_back(du::TagInfo{.id = id, .name = id});
    }
    du::search::Refresh(v);
  }
  ~View() { v.live->core->cancel(); }

  // One keystroke as the field handles it: the edit, the next frame's refresh and its rows.
  size_t Keystroke(const std::string& text) {
    int end = du::RuneLength(text);
    du::search::Edit(v, text, end, end);
    du::search::Refresh(v);
    return du::search::SuggestionRows(v).queries.size();
  }

  zuvi::base::ManualClock clock;
  du::ViewState v;
};

void BM_TwoThousandTags_SearchKeystroke(benchmark::State& state) {
  View view(2000);
  view.Keystroke("#g");
  for (auto _ : state) benchmark::DoNotOptimize(view.Keystroke("#gz"));
}
BENCHMARK(BM_TwoThousandTags_SearchKeystroke)->Unit(benchmark::kMillisecond);

// A bare operator lists every tag: the longest suggestion list a keystroke builds.
void BM_TwoThousandTags_BareOperator(benchmark::State& state) {
  View view(2000);
  for (auto _ : state) benchmark::DoNotOptimize(view.Keystroke("#"));
}
BENCHMARK(BM_TwoThousandTags_BareOperator)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
