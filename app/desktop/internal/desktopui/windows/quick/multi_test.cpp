#include "app/desktop/internal/desktopui/windows/quick/multi.h"

#include <gtest/gtest.h>

#include "app/desktop/internal/desktopui/windows/quick/panel_test_util.h"

namespace zuvi::desktopui::quickpanel {
namespace {

using testing::Items;
using testing::PanelFixture;

class MultiTest : public PanelFixture {
 protected:
  void SetUp() override {
    std::vector<api::HistoryItem> items = Items(12);
    items[5].kind = "image";
    items[5].parts = {{true, "image", "image/png", 10}};
    items[6].parts = {{true, "html", "text/html", 10}};
    SetItems(items);
    Start();
    ApplySearch(s());
    ASSERT_TRUE(FrameUntil([&] { return s().rows.size() == 12 && Idle(); }));
  }
  const PanelEntry& Row(int i) { return s().rows[static_cast<size_t>(i)]; }
  // Marks the merge state as minted for the current selection.
  void Mint() {
    s().merge_req_key = MergeSelectionKey(s());
    s().merge_req_id = "qp-merge-0011223344556677";
    s().merge_committed_id = "m1";
  }
  bool Minted() { return !state->merge_req_id.empty(); }
};

TEST_F(MultiTest, TickingKeepsTheOrderAndForgetsTheMergeOnChange) {
  for (int i : {0, 1, 2}) ToggleMultiSelect(s(), Row(i));
  Mint();
  ToggleMultiSelect(s(), Row(1));
  ToggleMultiSelect(s(), Row(1));
  EXPECT_EQ(s().multi_ids, (std::vector<std::string>{"h0", "h2", "h1"}));
  EXPECT_FALSE(Minted());
  EXPECT_TRUE(s().multi_mode);
  EXPECT_TRUE(s().list_browsing);

  struct Case {
    std::string name;
    std::function<void()> op;
    std::vector<std::string> want;
    bool kept;
  };
  const std::vector<Case> cases = {
      {"to its own place", [&] { ReorderMultiSelect(s(), "h2", 1); }, {"h0", "h2", "h1"}, true},
      {"outside the list", [&] { ReorderMultiSelect(s(), "h2", 3); }, {"h0", "h2", "h1"}, true},
      {"not selected", [&] { ReorderMultiSelect(s(), "h9", 0); }, {"h0", "h2", "h1"}, true},
      {"to the front", [&] { ReorderMultiSelect(s(), "h1", 0); }, {"h1", "h0", "h2"}, false},
      {"reversed", [&] { ReverseMultiSelect(s()); }, {"h2", "h0", "h1"}, false},
      {"the current separator", [&] { SetMergeSeparator(s(), "nl"); }, {"h2", "h0", "h1"}, false},
      {"the same separator again", [&] { SetMergeSeparator(s(), "nl"); }, {"h2", "h0", "h1"}, true},
      {"an unknown separator", [&] { SetMergeSeparator(s(), "dash"); }, {"h2", "h0", "h1"}, true},
      {"removed", [&] { RemoveMultiSelect(s(), "h0"); }, {"h2", "h1"}, false},
  };
  for (const Case& c : cases) {
    Mint();
    c.op();
    EXPECT_EQ(s().multi_ids, c.want) << c.name;
    EXPECT_EQ(Minted(), c.kept) << c.name;
  }
  RemoveMultiSelect(s(), "h2");
  RemoveMultiSelect(s(), "h1");
  EXPECT_TRUE(s().multi_mode) << "an empty queue stays in multi-select";
}

TEST_F(MultiTest, SeparatorsKeyAndPreview) {
  ToggleMultiSelect(s(), Row(3));
  ToggleMultiSelect(s(), Row(4));
  EXPECT_EQ(MergeSelectionKey(s()), std::string("nl\0h3\0h4", 8));
  EXPECT_EQ(MergedPreviewText(s()), Row(3).title + "\n" + Row(4).title);
  std::vector<std::string> cycle;
  for (int i = 0; i < 6; ++i) {
    CycleMergeSeparator(s());
    cycle.push_back(s().merge_sep_id);
  }
  EXPECT_EQ(cycle, (std::vector<std::string>{"blank", "space", "comma", "tab", "none", "nl"}));
  SetMergeSeparator(s(), "comma");
  EXPECT_EQ(MergedPreviewText(s()), Row(3).title + ", " + Row(4).title);
}

TEST_F(MultiTest, Eligibility) {
  struct Case {
    std::string name;
    std::vector<int> rows;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"one entry", {0}, "至少选择 2 条文本条目即可按序合并"},
      {"a text and a picture", {0, 5}, "所选条目包含图片或文件，不支持文本合并。"},
      {"no plain text part", {0, 6}, "所选条目缺少纯文本表示，无法合并。"},
      {"two texts", {0, 1}, ""},
  };
  for (const Case& c : cases) {
    ClearMultiSelection(s());
    for (int r : c.rows) ToggleMultiSelect(s(), Row(r));
    EXPECT_EQ(MergeEligibility(s()), c.want) << c.name;
  }
  s().multi_entries["h1"].lost = true;
  s().rows.erase(s().rows.begin() + 1);
  s().entries.erase(s().entries.begin() + 1);
  EXPECT_EQ(MergeEligibility(s()), "所选条目包含不可用内容，无法合并。")
      << "an entry the query no longer lists is taken from the remembered ones";
}

TEST_F(MultiTest, TheStackGetsTheListAndThePanelHides) {
  std::vector<std::vector<std::string>> started;
  s().on_start_stack = [&](std::vector<std::string> ids) { started.push_back(std::move(ids)); };
  EnterMultiSelect(s());
  s().query_due = clock.Now() + 10;
  StartFloatingStack(s());
  EXPECT_TRUE(started.empty()) << "not while a search is due";
  s().query_due = 0;
  StartFloatingStack(s());
  ASSERT_EQ(started.size(), 1u);
  EXPECT_TRUE(started[0].empty());
  EXPECT_FALSE(s().visible);
  EXPECT_FALSE(s().multi_mode);
}

TEST_F(MultiTest, EnteringMultiSelectKeepsTheGridCellVisible) {
  s().kind = "图片";
  s().selected = 8;  // third grid row
  s().grid_top = 0;
  EnterMultiSelect(s());
  EXPECT_EQ(s().grid_top, 1);
  ExitMultiSelect(s());
  SelectRow(s(), 11);
  EXPECT_EQ(s().grid_top, 1) << "four grid rows, three visible";
}

}  // namespace
}  // namespace zuvi::desktopui::quickpanel
