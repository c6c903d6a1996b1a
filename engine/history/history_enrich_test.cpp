#include "engine/history/history_enrich.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "engine/core/error.h"
#include "engine/history/history_test_util.h"

namespace zuvi::engine {
namespace {

// Audit generation 7 and no observers, deletions or enrichers of their own.
class FixedNeighbours final : public HistoryNeighbours {
 public:
  void NotifyObservers(std::string_view, const std::vector<std::string>&) override {}
  uint64_t AuditGeneration() override { return 7; }
  void AuditDeleted(uint64_t, std::string_view) override {}
  std::vector<std::string> EnricherIDs() override { return {}; }
};

// A lifecycle the test sets and a scheduler that notes each request and answers `answer`.
class ScriptedHost final : public HistoryEnrichHost {
 public:
  HistoryRunState RunState() override { return state; }
  base::Status RequestEnrichment(uint64_t generation, std::string_view history_id,
                                 std::string_view kind, const std::vector<std::string>& tags,
                                 std::string_view plugin_id, bool force) override {
    std::string line =
        std::to_string(generation) + " " + std::string(history_id) + " " + std::string(kind) + " [";
    for (const std::string& t : tags) line += t + ";";
    line += "] " + std::string(plugin_id) + " force=" + (force ? "1" : "0");
    requests.push_back(std::move(line));
    return answer;
  }

  HistoryRunState state{true, false};
  base::Status answer;
  std::vector<std::string> requests;
};

TEST(HistoryEnricherTest, ARequestIsCheckedInOrderAndQueuedWithTheStoredKindAndTags) {
  base::ManualClock clock;
  testing::StoreDir dir(clock);
  ASSERT_TRUE(dir.st().InsertHistory(testing::BlobItem("h1", clock.Now(), "", 4, {"work"})));
  testing::FakeHistoryGate gate;
  FixedNeighbours nb;
  const base::Context live = base::Context::Background();
  auto [ended, cancel] = base::WithCancel(live);
  cancel();

  struct Case {
    const char* name;
    base::Context ctx;
    HistoryEnrichRequest req;
    HistoryRunState state;
    std::optional<Error> answer;  // the scheduler's refusal
    std::string want;             // "" for success
    std::vector<std::string> requests;
  };
  const std::vector<Case> cases = {
      {"queued on demand",
       live,
       {"h1", "", false},
       {true, false},
       {},
       "",
       {"7 h1 text [work;]  force=0"}},
      {"manual for one plugin",
       live,
       {"h1", "p.x", true},
       {true, false},
       {},
       "",
       {"7 h1 text [work;] p.x force=1"}},
      {"ended context", ended, {"", "", false}, {false, true}, {}, "cancelled", {}},
      {"no ID",
       live,
       {"", "", false},
       {false, true},
       {},
       "invalid_argument: history ID is required",
       {}},
      {"not running",
       live,
       {"h1", "", false},
       {false, true},
       {},
       "invalid_state: the engine is not running",
       {}},
      {"suspended",
       live,
       {"h1", "", false},
       {true, true},
       {},
       "suspended: the host suspended networking",
       {}},
      {"missing item",
       live,
       {"h2", "", false},
       {true, false},
       {},
       "not_found: no such history item",
       {}},
      {"unknown enricher",
       live,
       {"h1", "p.y", false},
       {true, false},
       Error{"not_found", "no such enricher plugin"},
       "not_found: no such enricher plugin",
       {"7 h1 text [work;] p.y force=0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedHost host;
    host.state = c.state;
    if (c.answer) host.answer = Fail(c.answer->code, c.answer->message);
    HistoryEnricher enricher(dir.st(), clock, gate, nb, host);
    base::Status st = enricher.Enrich(c.ctx, c.req);
    std::string got;
    if (!st) {
      const Error e = ErrorOf(st.error());
      // A context's end is known by its code alone.
      got = c.want.find(':') == std::string::npos ? e.code : e.code + ": " + e.message;
    }
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(host.requests, c.requests);
  }
}

}  // namespace
}  // namespace zuvi::engine
