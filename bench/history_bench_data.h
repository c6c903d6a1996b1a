// The history the benchmarks measure: mixed Chinese and English texts of 20 bytes to 20 KB
// (log-uniform), every tenth item from a phone, every seventh tagged "work"; the search terms
// timed over it; and the timing helper that prints p50/p95.
//
// Thread safety: none needed (single-threaded benchmark mains).
#pragma once

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/text.h"
#include "internal/store/records.h"
#include "internal/store/store.h"

namespace zuvi::bench {

// The options every history benchmark takes: --items=N, --runs=N and --dir=PATH (the parent of
// the benchmark's own directory). Other arguments are left to the caller.
struct HistoryBenchArgs {
  int64_t items = 100000;
  int runs = 200;
  std::filesystem::path dir = std::filesystem::temp_directory_path();
};

inline HistoryBenchArgs ParseHistoryBenchArgs(int argc, char** argv) {
  HistoryBenchArgs args;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a.starts_with("--items=")) args.items = std::stoll(std::string(a.substr(8)));
    if (a.starts_with("--runs=")) args.runs = std::stoi(std::string(a.substr(7)));
    if (a.starts_with("--dir=")) args.dir = std::string(a.substr(6));
  }
  return args;
}

inline constexpr std::string_view kChineseWords[] = {
    "今天",   "天气", "很好", "我们", "会议", "项目", "进度", "报告", "数据", "同步",
    "剪贴板", "设备", "历史", "搜索", "文件", "图片", "下载", "上传", "公园", "散步",
    "晚饭",   "朋友", "电脑", "手机", "网络", "服务", "测试", "版本", "发布", "时间"};
inline constexpr std::string_view kEnglishWords[] = {
    "the",     "meeting", "notes",   "quarterly", "plan",   "review", "database", "sync",
    "clip",    "history", "search",  "device",    "file",   "image",  "network",  "server",
    "release", "version", "project", "report",    "status", "update", "query",    "index"};

// A text of about text_bytes bytes, or of the log-uniform mix of lengths when text_bytes is 0.
inline std::string MakeText(std::mt19937_64& rng, size_t text_bytes = 0) {
  std::uniform_real_distribution<double> len_dist(std::log(20.0), std::log(20000.0));
  const double drawn = std::exp(len_dist(rng));
  const size_t target = text_bytes > 0 ? text_bytes : static_cast<size_t>(drawn);
  std::uniform_int_distribution<int> coin(0, 1);
  std::string out;
  out.reserve(target + 16);
  while (out.size() < target) {
    if (coin(rng)) {
      out += kChineseWords[rng() % std::size(kChineseWords)];
    } else {
      out += kEnglishWords[rng() % std::size(kEnglishWords)];
      out += ' ';
    }
  }
  return out;
}

// The n-th item of the benchmark history, created one second after the previous one. The index
// charges 16 bytes per byte of text; the default 2 GiB would leave most of this history
// unindexed, and the figures are about searching an indexed one, so the budget is raised.
inline store::HistoryItem MakeItem(int64_t n, std::mt19937_64& rng, std::string id,
                                   size_t text_bytes = 0) {
  store::HistoryItem item;
  item.ID = std::move(id);
  item.Kind = "text";
  item.OriginKind = n % 10 == 0 ? "remote_device" : "local_system";
  item.DeviceID = n % 10 == 0 ? "phone" : "";
  item.CreatedMs = 1'700'000'000'000 + n * 1000;
  item.UpdatedMs = item.CreatedMs;
  std::string text = MakeText(rng, text_bytes);
  item.TotalBytes = static_cast<int64_t>(text.size());
  store::HistoryPart part;
  part.Kind = "rep";
  part.MIME = "text/plain";
  part.Size = item.TotalBytes;
  part.Inline.assign(text.begin(), text.end());
  item.Parts.push_back(std::move(part));
  if (n % 7 == 0) item.Tags = {"work"};
  std::string folded = base::AsciiLower(text);
  item.SearchDocs.push_back(store::SearchDocument{std::move(text), std::move(folded), "", ""});
  item.SearchReady = true;
  item.SearchBudget = int64_t{1} << 40;
  return item;
}

// Writes items 0 to count-1 of the benchmark history (seeded, so every run writes the same texts)
// into st, item n under the ID id_of(n), each text of about text_bytes bytes when that is not 0.
// Returns the bytes of text written, or the first insert error.
template <typename IdOf>
base::Result<int64_t> InsertBenchHistory(store::Store& st, int64_t count, IdOf&& id_of,
                                         size_t text_bytes = 0) {
  std::mt19937_64 rng(42);
  int64_t bytes = 0;
  for (int64_t n = 0; n < count; ++n) {
    const store::HistoryItem item = MakeItem(n, rng, id_of(n), text_bytes);
    bytes += item.TotalBytes;
    if (auto r = st.InsertHistory(item); !r) return base::Err(std::move(r).error());
  }
  return bytes;
}

// The search terms both history benchmarks time: 1, 2, 3 and 8 characters of the history's words,
// and terms that occur nowhere.
struct SearchTerm {
  std::string_view label;
  std::string_view term;
  bool rare = false;  // matches nothing: every candidate is examined, so it is timed less often
};
inline constexpr SearchTerm kSearchTerms[] = {
    {"1 character (天)", "天"},
    {"2 characters (天气)", "天气"},
    {"3 characters (剪贴板)", "剪贴板"},
    {"8 characters (项目进度报告会议)", "项目进度报告会议"},
    {"8 characters (database)", "database"},
    {"3 characters, rare (zqx)", "zqx", true},
    {"1 character, rare (龘)", "龘", true},
    {"2 characters, rare (鳄鱼)", "鳄鱼", true},
};
// How often to time a term when the common ones are timed `runs` times.
inline int RunsFor(const SearchTerm& t, int runs) { return t.rare ? std::max(1, runs / 20) : runs; }

// The rows a timed call produced: count(*result), or 0 after printing what failed.
template <typename R, typename Count>
size_t RowsOf(const R& result, std::string_view what, Count&& count) {
  if (!result) {
    fmt::print(stderr, "{}: {}\n", what, result.error().message());
    return 0;
  }
  return count(*result);
}

inline double Ms(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// Runs fn `runs` times and prints p50, p95 and the maximum; fn returns the rows it produced.
template <typename Fn>
void Time(std::string_view name, int runs, Fn&& fn) {
  std::vector<double> ms;
  ms.reserve(static_cast<size_t>(runs));
  size_t hits = 0;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    hits = fn();
    ms.push_back(Ms(std::chrono::steady_clock::now() - start));
  }
  std::sort(ms.begin(), ms.end());
  const auto pct = [&](double p) { return ms[static_cast<size_t>(p * (ms.size() - 1))]; };
  fmt::print("{:<40} p50 {:8.3f} ms   p95 {:8.3f} ms   max {:8.3f} ms   ({} rows)\n", name,
             pct(0.5), pct(0.95), ms.back(), hits);
}

}  // namespace zuvi::bench
