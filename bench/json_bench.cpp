// Our binding against nlohmann::json on the same document: a list of 1,000 records of ~50 fields.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/json.h"

namespace {

namespace json = zuvi::base::json;

struct Nested {
  std::string name;
  int64_t value = 0;
  bool on = false;
};

#define ZUVI_BENCH_FIELDS(X)                                                                 \
  X(s00)                                                                                     \
  X(s01) X(s02) X(s03) X(s04) X(s05) X(s06) X(s07) X(s08) X(s09) X(s10) X(s11) X(s12) X(s13) \
      X(s14) X(s15) X(s16) X(s17) X(s18) X(s19)
#define ZUVI_BENCH_INTS(X)                                                                   \
  X(i00)                                                                                     \
  X(i01) X(i02) X(i03) X(i04) X(i05) X(i06) X(i07) X(i08) X(i09) X(i10) X(i11) X(i12) X(i13) \
      X(i14) X(i15) X(i16) X(i17) X(i18) X(i19)
#define ZUVI_BENCH_BOOLS(X) X(b0) X(b1) X(b2) X(b3) X(b4) X(b5)

struct Record {
#define X(n) std::string n;
  ZUVI_BENCH_FIELDS(X)
#undef X
#define X(n) int64_t n = 0;
  ZUVI_BENCH_INTS(X)
#undef X
#define X(n) bool n = false;
  ZUVI_BENCH_BOOLS(X)
#undef X
  double ratio = 0;
  std::vector<std::string> tags;
  Nested nested;
};

}  // namespace

template <>
struct json::Fields<Nested> {
  static constexpr auto kList =
      FieldList{Field("name", &Nested::name), Field("value", &Nested::value),
                Field("on", &Nested::on, kOmitEmpty)};
};

template <>
struct json::Fields<Record> {
#define X(n) Field(#n, &Record::n),
  static constexpr auto kList = FieldList{
      ZUVI_BENCH_FIELDS(X) ZUVI_BENCH_INTS(X) ZUVI_BENCH_BOOLS(X) Field("ratio", &Record::ratio),
      Field("tags", &Record::tags), Field("nested", &Record::nested)};
#undef X
};

namespace {

std::vector<Record> MakeRecords() {
  std::vector<Record> out(1000);
  for (size_t k = 0; k < out.size(); ++k) {
    Record& r = out[k];
    int i = 0;
#define X(n) r.n = "value " + std::to_string(k * 31 + i++) + " text/plain <b>";
    ZUVI_BENCH_FIELDS(X)
#undef X
#define X(n) r.n = static_cast<int64_t>(k * 1000003 + i++);
    ZUVI_BENCH_INTS(X)
#undef X
#define X(n) r.n = (k + i++) % 2 == 0;
    ZUVI_BENCH_BOOLS(X)
#undef X
    r.ratio = static_cast<double>(k) / 7.0;
    r.tags = {"alpha", "beta", "gamma"};
    r.nested = {"inner", static_cast<int64_t>(k), k % 3 == 0};
  }
  return out;
}

nlohmann::ordered_json ToNlohmann(const std::vector<Record>& records) {
  nlohmann::ordered_json doc = nlohmann::ordered_json::array();
  for (const Record& r : records) {
    nlohmann::ordered_json o;
#define X(n) o[#n] = r.n;
    ZUVI_BENCH_FIELDS(X)
    ZUVI_BENCH_INTS(X)
    ZUVI_BENCH_BOOLS(X)
#undef X
    o["ratio"] = r.ratio;
    o["tags"] = r.tags;
    nlohmann::ordered_json n;
    n["name"] = r.nested.name;
    n["value"] = r.nested.value;
    if (r.nested.on) n["on"] = true;
    o["nested"] = std::move(n);
    doc.push_back(std::move(o));
  }
  return doc;
}

void BM_OurMarshal(benchmark::State& state) {
  const std::vector<Record> records = MakeRecords();
  size_t bytes = 0;
  for (auto _ : state) {
    std::string out = *json::Marshal(records);
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_OurMarshal);

void BM_NlohmannDump(benchmark::State& state) {
  const nlohmann::ordered_json doc = ToNlohmann(MakeRecords());
  size_t bytes = 0;
  for (auto _ : state) {
    std::string out = doc.dump();
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_NlohmannDump);

void BM_OurUnmarshal(benchmark::State& state) {
  const std::string text = *json::Marshal(MakeRecords());
  for (auto _ : state) {
    auto records = json::Unmarshal<std::vector<Record>>(text);
    benchmark::DoNotOptimize(records);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_OurUnmarshal);

void BM_OurParse(benchmark::State& state) {
  const std::string text = *json::Marshal(MakeRecords());
  for (auto _ : state) {
    auto doc = json::Parse(text);
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_OurParse);

void BM_NlohmannParse(benchmark::State& state) {
  const std::string text = ToNlohmann(MakeRecords()).dump();
  for (auto _ : state) {
    auto doc = nlohmann::ordered_json::parse(text);
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_NlohmannParse);

}  // namespace

BENCHMARK_MAIN();
