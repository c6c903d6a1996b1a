#include "app/desktop/internal/desktopui/windows/quick/resume.h"

#include <gtest/gtest.h>

#include "app/desktop/internal/desktopui/windows/quick/actions.h"
#include "app/desktop/internal/desktopui/windows/quick/panel_test_util.h"

namespace zuvi::desktopui::quickpanel {
namespace {

using testing::Items;
using testing::PanelFixture;

class ResumeTest : public PanelFixture {
 protected:
  void SetUp() override {
    SetItems(Items(4));
    Start();
    AttachController();
  }
};

TEST_F(ResumeTest, FiltersCarryOverAndOnlyAnActionsFailure) {
  s().query = "abc";
  s().kind = "图片";
  s().favorite_only = true;
  s().chips = {{.dimension = "tag", .value = "t1", .label = "#t1"}};
  // A capture that found no target leaves its text in the controller: it is not carried.
  system->OpenWithTarget(::zuvi::quickpanel::Target{});
  s().visible = false;
  PanelResume r = TakeResume(s(), system.get());
  EXPECT_EQ(r.paste_failure, "");
  EXPECT_FALSE(r.merge.has_value());

  state.reset();
  Start();
  RestoreResume(s(), std::move(r));
  EXPECT_EQ(s().query, "abc");
  EXPECT_EQ(s().query_start, 3);
  EXPECT_EQ(s().kind, "图片");
  EXPECT_TRUE(s().favorite_only);
  ASSERT_EQ(s().chips.size(), 1u);
  EXPECT_EQ(s().chips[0].label, "#t1");
}

TEST_F(ResumeTest, AFailedPasteAndItsCommittedMergeCarryOver) {
  system->OpenWithTarget(::zuvi::quickpanel::Target{.ID = 7});
  ApplySearch(s());
  ASSERT_TRUE(FrameUntil([&] { return s().rows.size() == 4 && Idle(); }));
  clipboard->fail = base::Err(base::Error("clipboard busy"));
  Restore(s(), true, false, false);
  DrainUI();
  ASSERT_FALSE(system->FailureMessage().empty());
  s().multi_ids = {"h1", "h2"};
  s().merge_committed_id = "m1";
  s().merge_req_id = "qp-merge-00";
  s().visible = false;
  PanelResume r = TakeResume(s(), system.get());
  EXPECT_EQ(r.paste_failure, system->FailureMessage());
  ASSERT_TRUE(r.merge.has_value());

  state.reset();
  Start();
  RestoreResume(s(), std::move(r));
  EXPECT_TRUE(s().multi_mode);
  EXPECT_FALSE(s().list_browsing);
  EXPECT_EQ(s().multi_ids, (std::vector<std::string>{"h1", "h2"}));
  EXPECT_EQ(s().merge_committed_id, "m1");
  EXPECT_FALSE(s().paste_failure.empty());
}

}  // namespace
}  // namespace zuvi::desktopui::quickpanel
