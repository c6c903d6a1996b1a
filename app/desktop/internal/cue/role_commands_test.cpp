#include "app/desktop/internal/cue/role_commands.h"

#include <thread>

#include <gtest/gtest.h>

namespace zuvi::cue {
namespace {

class CueCommandsTest : public ::testing::Test {
 protected:
  base::Result<desktopprocess::Reply> Call(const std::string& command, const std::string& payload) {
    return handler_(base::Context::Background(), command, payload);
  }
  std::shared_ptr<base::Chan<Signal>> signals_ = std::make_shared<base::Chan<Signal>>(8);
  std::shared_ptr<ActiveCue> active_ = std::make_shared<ActiveCue>();
  int stops_ = 0;
  desktopprocess::Handler handler_ = CueCommandHandler(signals_, active_, [this] { ++stops_; });
};

TEST_F(CueCommandsTest, Refusals) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"refresh", "[1]"}, {"clear", "{\"cue_id\":7}"},    {"clear", ""},
      {"clear", "null"},  {"clear", "{\"cue_id\":\"\"}"}, {"launch", ""}};
  const std::vector<std::string> errors = {
      "invalid cue command payload", "invalid cue command payload", "clear requires a cue id",
      "clear requires a cue id",     "clear requires a cue id",     "unknown cue command"};
  for (size_t i = 0; i < cases.size(); ++i) {
    base::Result<desktopprocess::Reply> r = Call(cases[i].first, cases[i].second);
    ASSERT_FALSE(r) << cases[i].first << " " << cases[i].second;
    EXPECT_EQ(r.error().message(), errors[i]) << cases[i].first << " " << cases[i].second;
  }
  EXPECT_FALSE(signals_->TryReceive());
}

TEST_F(CueCommandsTest, StatusAndQuit) {
  EXPECT_EQ(Call("status", "")->json, R"({"cue_id":""})");  // nothing laid out yet
  EXPECT_EQ(active_->Swap("c1"), "");
  EXPECT_EQ(Call("status", "")->json, R"({"cue_id":"c1"})");
  base::Result<desktopprocess::Reply> quit = Call("quit", "");
  ASSERT_TRUE(quit);
  EXPECT_EQ(quit->json, R"({"ok":true})");
  EXPECT_EQ(stops_, 0);
  quit->after(false);  // the reply could not be written: the role keeps running
  EXPECT_EQ(stops_, 0);
  quit->after(true);
  EXPECT_EQ(stops_, 1);
}

TEST_F(CueCommandsTest, RefreshWaitsForTheWindowAndClearDoesNot) {
  std::thread window([&] {
    for (int i = 0; i < 3; ++i) {
      base::Result<Signal> s = signals_->Receive(base::Context::Background());
      ASSERT_TRUE(s);
      if (s->clear) {
        EXPECT_EQ(s->cue_id, "c9");
        EXPECT_EQ(s->shown, nullptr);
        continue;
      }
      std::string reply = s->cue_id.empty() ? "c-current" : "";
      ASSERT_TRUE(s->shown->TrySend(reply));
    }
  });
  EXPECT_EQ(Call("clear", R"({"cue_id":"c9"})")->json, R"({"ok":true})");
  EXPECT_EQ(Call("refresh", "")->json, R"({"cue_id":"c-current"})");
  EXPECT_EQ(Call("refresh", R"({"cue_id":"c2"})")->json, R"({"cue_id":""})");
  window.join();
}

TEST_F(CueCommandsTest, RefreshFailsWithTheLimitWhenNobodyAnswers) {
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), 50);
  base::Result<desktopprocess::Reply> r = handler_(ctx, "refresh", R"({"cue_id":"c1"})");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(base::kDeadlineExceeded)) << r.error().message();
  ASSERT_TRUE(signals_->TryReceive());  // it was queued; the window never answered
}

TEST(CueVisibilityNotesTest, TheHelperHearsOfTheCueThatWentAndTheOneThatCame) {
  struct Case {
    std::string previous, now;
    std::vector<HelperNote> notes;
  };
  const std::vector<Case> cases = {
      {"", "a", {{"cue-visible", R"({"cue_id":"a"})"}}},
      {"a", "", {{"cue-hidden", R"({"cue_id":"a"})"}}},
      {"a", "b", {{"cue-hidden", R"({"cue_id":"a"})"}, {"cue-visible", R"({"cue_id":"b"})"}}},
      {"a", "a", {}},
      {"", "", {}},
      {"", "q\"x", {{"cue-visible", R"({"cue_id":"q\"x"})"}}},
  };
  for (const Case& c : cases) {
    std::vector<HelperNote> got = VisibilityNotes(c.previous, c.now);
    ASSERT_EQ(got.size(), c.notes.size()) << c.previous << " -> " << c.now;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].command, c.notes[i].command) << c.previous << " -> " << c.now;
      EXPECT_EQ(got[i].payload, c.notes[i].payload) << c.previous << " -> " << c.now;
    }
  }
}

}  // namespace
}  // namespace zuvi::cue
