// The quick panel entry's checks: asked at once, judged in their order.
#include "app/desktop/cmd/duvi-rererid/panel_entry_checks.h"

#include <gtest/gtest.h>

#include <string>

#include "base/context.h"
#include "base/sync.h"

namespace zuvi::desktopcli {
namespace {

// A question answered only once all of count questions have been asked (or 10 s went by).
class AllAsked {
 public:
  explicit AllAsked(int count) { asked_.Add(count); }
  base::Status Ask(const std::string& what) {
    asked_.Done();
    auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), 10'000);
    if (!asked_.Wait(ctx)) return base::Err("asked alone: " + what);
    return {};
  }

 private:
  base::WaitGroup asked_;
};

std::string Outcome(const base::Result<PanelEntryAnswers>& r) {
  if (!r) return r.error().message();
  const helper::PanelStatusReply& panel = r->panel_status;
  return (panel.asked ? panel.json : "panel: " + panel.asked.error().message()) + " " +
         r->captured.error;
}

helper::PanelActivation Captured(std::string error) {
  helper::PanelActivation a;
  a.error = std::move(error);
  return a;
}

TEST(PanelEntryChecksTest, TheServiceHelperPanelAndDisplayAreAskedAtOnce) {
  // Each question is answered only once all four have been asked: asked one after another, the
  // first would give up.
  AllAsked all(4);
  base::Result<PanelEntryAnswers> r = RunPanelEntryChecks({
      .service = [&] { return all.Ask("service"); },
      .admission = [] { return base::Status(); },
      .helper = [&] { return all.Ask("helper"); },
      .panel_status =
          [&] {
            base::Status st = all.Ask("panel");
            return helper::PanelStatusReply{std::move(st), R"({"visible":false})"};
          },
      .capture = [&] { return Captured(all.Ask("display") ? "captured" : "alone"); },
  });
  EXPECT_EQ(Outcome(r), R"({"visible":false} captured)");
}

TEST(PanelEntryChecksTest, TheFirstFailureInOrderIsTheResult) {
  struct Case {
    bool service, admission, helper;
    std::string outcome;
  } cases[] = {
      {true, true, true, R"({"ready":true} target)"},
      {false, false, false, "service down"},
      {false, true, true, "service down"},
      {true, false, false, "setup pending"},
      {true, true, false, "paused"},
  };
  for (const Case& c : cases) {
    int admissions = 0;
    base::Result<PanelEntryAnswers> r = RunPanelEntryChecks({
        .service = [&] { return c.service ? base::Status() : base::Err("service down"); },
        .admission =
            [&] {
              ++admissions;
              return c.admission ? base::Status() : base::Err("setup pending");
            },
        .helper = [&] { return c.helper ? base::Status() : base::Err("paused"); },
        .panel_status = [] { return helper::PanelStatusReply{{}, R"({"ready":true})"}; },
        .capture = [] { return Captured("target"); },
    });
    EXPECT_EQ(Outcome(r), c.outcome) << c.outcome;
    // The admission is judged only for this profile's own service.
    EXPECT_EQ(admissions, c.service ? 1 : 0) << c.outcome;
  }
}

TEST(PanelEntryChecksTest, APanelRoleThatDoesNotAnswerIsHandedOn) {
  base::Result<PanelEntryAnswers> r = RunPanelEntryChecks({
      .service = [] { return base::Status(); },
      .admission = [] { return base::Status(); },
      .helper = [] { return base::Status(); },
      .panel_status = [] { return helper::PanelStatusReply{base::Err("not running"), ""}; },
      .capture = [] { return Captured(""); },
  });
  EXPECT_EQ(Outcome(r), "panel: not running ");
}

}  // namespace
}  // namespace zuvi::desktopcli
