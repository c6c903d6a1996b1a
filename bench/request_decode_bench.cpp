// Request bodies as the service decodes them: the bounded parse (nesting and value budget) against
// the unbounded one on an ordinary record, and how soon a large body of the wrong shape ends.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"

namespace {

namespace json = zuvi::base::json;

// The bounds the service reads request bodies with.
constexpr json::ReadOptions kBounded{.max_depth = 64, .max_values = 256 << 10};

struct Part {
  std::string format;
  std::vector<uint8_t> data;
};

// A record of the size and shape of an ordinary request: a few identifiers, flags, a list of
// tags and one small part.
struct Request {
  std::string profile;
  std::string service_id;
  std::string request_id;
  std::string history_id;
  bool plain = false;
  bool local_only = false;
  int64_t revision = 0;
  std::vector<std::string> tags;
  std::optional<Part> part;
};

}  // namespace

template <>
struct json::Fields<Part> {
  static constexpr auto kList =
      FieldList{Field("format", &Part::format), Field("data", &Part::data)};
};

template <>
struct json::Fields<Request> {
  static constexpr auto kList = FieldList{Field("profile", &Request::profile),
                                          Field("service_id", &Request::service_id),
                                          Field("request_id", &Request::request_id),
                                          Field("history_id", &Request::history_id),
                                          Field("plain", &Request::plain),
                                          Field("local_only", &Request::local_only),
                                          Field("revision", &Request::revision),
                                          Field("tags", &Request::tags),
                                          Field("part", &Request::part)};
};

namespace {

std::string OrdinaryBody() {
  Request r;
  r.profile = "/home/user/.local/share/zuvi";
  r.service_id = std::string(32, 'a');
  r.request_id = std::string(32, 'b');
  r.history_id = "h-0123456789";
  r.plain = true;
  r.revision = 42;
  r.tags = {"work", "code", "snippet", "later"};
  r.part = Part{"text/plain", std::vector<uint8_t>(2048, 'x')};
  return *json::Marshal(r);
}

void BM_DecodeUnbounded(benchmark::State& state) {
  const std::string body = OrdinaryBody();
  for (auto _ : state) {
    auto r = json::Unmarshal<Request>(body);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_DecodeUnbounded);

void BM_DecodeBounded(benchmark::State& state) {
  const std::string body = OrdinaryBody();
  for (auto _ : state) {
    auto r = json::Unmarshal<Request>(body, kBounded);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_DecodeBounded);

// A body of many tiny values in place of a record: the bounded parse stops at its budget.
void BM_RefuseWrongShape(benchmark::State& state) {
  std::string body = "[";
  for (int64_t i = 0; i < state.range(0); ++i) body += "0,";
  body += "0]";
  const json::ReadOptions options = state.range(1) != 0 ? kBounded : json::kLenient;
  for (auto _ : state) {
    auto r = json::Unmarshal<Request>(body, options);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_RefuseWrongShape)->Args({1 << 20, 0})->Args({1 << 20, 1});

}  // namespace

BENCHMARK_MAIN();
