// The direct reader of stored performance entries against the general JSON reader.
#include "internal/audit/perf_entries.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "base/json.h"

namespace zuvi::audit {
namespace {

auto Tie(const PerfEntry& e) {
  return std::tie(e.ID, e.Name, e.Runtime, e.PID, e.Running, e.Sampled, e.CPUValid, e.CPUPercent,
                  e.MemorySupported, e.MemoryBytes, e.MemoryBasis, e.Calls);
}

void ExpectSame(const std::vector<PerfEntry>& got, const std::vector<PerfEntry>& want,
                const std::string& text) {
  ASSERT_EQ(got.size(), want.size()) << text;
  for (size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(Tie(got[i]) == Tie(want[i])) << text;
}

std::vector<PerfEntry> General(const std::string& text) {
  std::vector<PerfEntry> out;
  auto st = base::json::UnmarshalInto(text, out);
  EXPECT_TRUE(st) << text;
  return out;
}

TEST(PerfEntriesTest, TheRecordersFormIsReadDirectlyAsTheGeneralReaderReadsIt) {
  std::vector<PerfEntry> entries;
  PerfEntry full;
  full.ID = "ext.ocr";
  full.Runtime = "proc";
  full.PID = 4'194'304;
  full.Running = full.Sampled = full.CPUValid = full.MemorySupported = true;
  full.MemoryBytes = std::numeric_limits<uint64_t>::max();
  full.MemoryBasis = "private_working_set";
  full.Calls = 17;
  for (double cpu : {0.0, 0.1, 1.0 / 3, 2.5e-7, 123456.789, 1e300, 5e-324}) {
    full.CPUPercent = cpu;
    entries.push_back(full);
  }
  PerfEntry bare;  // every omitted field at its zero value
  bare.ID = "system.vazez";
  bare.Runtime = "core";
  entries.push_back(bare);

  for (const std::vector<PerfEntry>& in : {entries, std::vector<PerfEntry>{}}) {
    auto text = base::json::Marshal(in);
    ASSERT_TRUE(text);
    std::vector<PerfEntry> direct = {bare};  // what out held before is replaced
    ASSERT_TRUE(DecodePerfEntriesDirect(*text, direct)) << *text;
    ExpectSame(direct, in, *text);
    ExpectSame(direct, General(*text), *text);
  }
}

TEST(PerfEntriesTest, OtherTextsGoThroughTheGeneralReader) {
  const std::vector<std::string> texts = {
      R"([{"id":"a\u002eb","runtime":"lua"}])",                          // an escape
      R"([{"id":"é","runtime":"lua"}])",                                 // not ASCII
      R"([{"id":"a","runtime":"lua","pid":null}])",                      // null leaves the field
      R"([{"id":"a","runtime":"lua","extra":{"x":[1,2]}}])",             // an unknown key
      R"([{"ID":"a","Runtime":"lua"}])",                                 // keys in another case
      R"([{"id":"a","id":"b","runtime":"lua"}])",                        // a repeated key
      R"([{"id":"a","runtime":"lua","pid":1.0e3}])",                     // an integer as a float
      R"([{"id":"a","runtime":"lua","cpu_percent":1e400}])",             // out of range
      R"( [ { "id" : "a" , "runtime" : "lua" , "running" : true } ] )",  // spacing (direct)
      R"(null)",
  };
  for (const std::string& text : texts) {
    std::vector<PerfEntry> got;
    std::vector<PerfEntry> want;
    auto general = base::json::UnmarshalInto(text, want);
    auto st = DecodePerfEntries(text, got);
    ASSERT_EQ(static_cast<bool>(st), static_cast<bool>(general)) << text;
    if (st) ExpectSame(got, want, text);
  }
  std::vector<PerfEntry> spaced;
  EXPECT_TRUE(DecodePerfEntriesDirect(texts[8], spaced));

  // Broken texts fail as the general reader fails them.
  for (const std::string text :
       {R"([{"id":"a"})", R"([{"id":"a"}] x)", R"([{"id":tru}])", R"([{"pid":01}])", "[1]"}) {
    std::vector<PerfEntry> got;
    std::vector<PerfEntry> want;
    EXPECT_EQ(static_cast<bool>(DecodePerfEntries(text, got)),
              static_cast<bool>(base::json::UnmarshalInto(text, want)))
        << text;
    EXPECT_FALSE(DecodePerfEntriesDirect(text, got)) << text;
  }
}

}  // namespace
}  // namespace zuvi::audit
