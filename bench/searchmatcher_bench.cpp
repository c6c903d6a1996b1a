// The candidate matcher on the inputs that bound its cost: the longest pinyin segment list against
// the longest pinyin query, and a full tag suggestion list ranked for one keystroke (steady, the
// first after a catalogue loaded, and the work of preparing that catalogue).

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "app/desktop/internal/searchmatcher/matcher.h"
#include "app/desktop/internal/searchmatcher/pinyin_match.h"
#include "app/desktop/internal/searchmatcher/pinyin_segments.h"

namespace {

namespace sm = zuvi::searchmatcher;

std::string Repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// 33 one-letter segments: 31 × 啊, the run "a", 啊.
const std::string kLongLabel = Repeat("啊", 31) + "a啊";
const std::string kLongQuery(48, 'a');

void BM_ThirtyThreeSegments_MatchPinyin(benchmark::State& state) {
  const auto segments = sm::PinyinSegments(kLongLabel);
  for (auto _ : state) {
    benchmark::DoNotOptimize(sm::MatchPinyinSegments(*segments, kLongQuery));
  }
}
BENCHMARK(BM_ThirtyThreeSegments_MatchPinyin)->Unit(benchmark::kMicrosecond);

// The same label spelled exactly, one letter per segment: every cell of the table is visited.
void BM_ThirtyThreeSegments_ExactQuery(benchmark::State& state) {
  const auto segments = sm::PinyinSegments(kLongLabel);
  const std::string query(33, 'a');
  for (auto _ : state) benchmark::DoNotOptimize(sm::MatchPinyinSegments(*segments, query));
}
BENCHMARK(BM_ThirtyThreeSegments_ExactQuery)->Unit(benchmark::kMicrosecond);

void BM_ThirtyThreeSegments_MatchCandidate(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(sm::MatchSearchCandidate("tag", "u1", kLongLabel, "", kLongQuery));
  }
}
BENCHMARK(BM_ThirtyThreeSegments_MatchCandidate)->Unit(benchmark::kMicrosecond);

struct Tag {
  std::string value;
  std::string label;
};

// A catalogue mixing Chinese, English and mixed labels, as user tags come.
std::vector<Tag> Tags(int n, std::string_view salt) {
  const char* const chinese[] = {"工作",     "文件夹", "项目计划", "会议记录", "银行卡号",
                                 "长期保存", "旅行",   "购物清单", "学习笔记", "代码片段"};
  const char* const english[] = {"Work",     "Invoices",  "Travel plans", "Receipts",
                                 "Snippets", "Passwords", "Reading list", "Ideas"};
  std::vector<Tag> out;
  out.reserve(n);
  for (int i = 0; i < n; ++i) {
    std::string label;
    switch (i % 3) {
      case 0:
        label = chinese[i % 10];
        break;
      case 1:
        label = english[i % 8];
        break;
      default:
        label = std::string("PDF") + chinese[i % 10];
        break;
    }
    label += std::string(salt) + std::to_string(i);
    std::string value = "user-";
    value += std::to_string(i);
    out.push_back({std::move(value), std::move(label)});
  }
  return out;
}

int RankAll(const std::vector<Tag>& tags, std::string_view text) {
  int matched = 0;
  for (const Tag& tag : tags) {
    if (sm::MatchSearchCandidate("tag", tag.value, tag.label, tag.label, text).matches) ++matched;
  }
  return matched;
}

// Steady state: the labels' segments are cached from the keystrokes before.
void BM_TwoThousandTags_Keystroke(benchmark::State& state) {
  const std::vector<Tag> tags = Tags(2000, "");
  RankAll(tags, "w");
  for (auto _ : state) benchmark::DoNotOptimize(RankAll(tags, "wj"));
}
BENCHMARK(BM_TwoThousandTags_Keystroke)->Unit(benchmark::kMillisecond);

std::vector<std::string> Labels(const std::vector<Tag>& tags) {
  std::vector<std::string> out;
  for (const Tag& tag : tags) out.push_back(tag.label);
  return out;
}

// A catalogue never seen before (its labels salted with the round), for the figures of a first
// keystroke.
std::vector<Tag> FreshTags(int& round) {
  std::string salt = "#";
  salt += std::to_string(round++);
  return Tags(2000, salt);
}

// The first keystroke after the catalogue loaded: the live model segmented the labels on the
// thread that read them (not timed here; see PrepareCatalogue).
void BM_TwoThousandTags_FirstKeystroke(benchmark::State& state) {
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::vector<Tag> tags = FreshTags(round);
    sm::PreparePinyinSegments(Labels(tags));
    state.ResumeTiming();
    benchmark::DoNotOptimize(RankAll(tags, "w"));
  }
}
BENCHMARK(BM_TwoThousandTags_FirstKeystroke)->Unit(benchmark::kMillisecond)->Iterations(20);

// What the reading thread spends on a new catalogue of 2,000 labels before handing it over.
void BM_TwoThousandTags_PrepareCatalogue(benchmark::State& state) {
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::vector<std::string> labels = Labels(FreshTags(round));
    state.ResumeTiming();
    benchmark::DoNotOptimize(sm::PreparePinyinSegments(labels));
  }
}
BENCHMARK(BM_TwoThousandTags_PrepareCatalogue)->Unit(benchmark::kMillisecond)->Iterations(20);

// A first keystroke that comes before the reading thread has prepared the labels (or over labels
// nobody prepared): every Chinese label is segmented in the keystroke.
void BM_TwoThousandTags_FirstKeystrokeUnprepared(benchmark::State& state) {
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::vector<Tag> tags = FreshTags(round);
    state.ResumeTiming();
    benchmark::DoNotOptimize(RankAll(tags, "w"));
  }
}
BENCHMARK(BM_TwoThousandTags_FirstKeystrokeUnprepared)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
