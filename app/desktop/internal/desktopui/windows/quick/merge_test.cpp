#include "app/desktop/internal/desktopui/windows/quick/merge.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "app/desktop/internal/desktopui/windows/quick/multi.h"
#include "app/desktop/internal/desktopui/windows/quick/panel_test_util.h"

namespace zuvi::desktopui::quickpanel {
namespace {

using desktopui::testing::StringReader;
using testing::Items;
using testing::PanelFixture;

// A scripted service: items with one content each, and the submissions it has taken.
class FakeMergeService final : public MergeService {
 public:
  struct Stored {
    api::HistoryItem item;
    std::string mime = "text/plain";
    std::string body;
    bool gone = false;  // the content route answers 404
  };
  void Put(std::string id, std::string body, std::string mime = "text/plain") {
    std::lock_guard<std::mutex> l(mu_);
    Stored s{.mime = mime, .body = std::move(body)};
    s.item.id = id;
    s.item.parts = {{true, "text", mime, 1}};
    stored_[id] = std::move(s);
  }
  void Gone(const std::string& id) {
    std::lock_guard<std::mutex> l(mu_);
    stored_[id].gone = true;
  }
  api::Reply<api::HistoryItem> GetHistory(const base::Context&,
                                          std::string_view id) const override {
    std::lock_guard<std::mutex> l(mu_);
    api::Reply<api::HistoryItem> r;
    auto it = stored_.find(std::string(id));
    if (it == stored_.end()) {
      r.status = base::Err(api::NewError("not found", "not_found", 404));
    } else {
      r.value = it->second.item;
    }
    return r;
  }
  base::Result<PartContent> HistoryContent(const base::Context&, std::string_view id,
                                           int64_t) const override {
    std::lock_guard<std::mutex> l(mu_);
    auto it = stored_.find(std::string(id));
    if (it == stored_.end() || it->second.gone) {
      return base::Err(api::NewError("not found", "not_found", 404));
    }
    PartContent c{.mime = it->second.mime};
    c.body = std::make_unique<StringReader>(it->second.body);
    return c;
  }
  api::Reply<api::SubmissionResult> Submit(const base::Context& ctx,
                                           const api::SubmitInput& in) const override {
    std::unique_lock<std::mutex> l(mu_);
    submitted.push_back(in);
    api::Reply<api::SubmissionResult> r;
    if (hold_submit) {
      entered_ = true;
      cv_.notify_all();
      r.status = ctx.Wait(l, cv_, [] { return false; });
      returned_ = true;
      cv_.notify_all();
      return r;
    }
    if (lose_next_answer) {
      lose_next_answer = false;
      r.status = base::Err(base::Error("connection reset"));
      return r;
    }
    r.value = {.request_id = in.request_id,
               .phase = "committed",
               .history_id = "m" + std::to_string(submitted.size())};
    return r;
  }
  api::Reply<api::SubmissionResult> Submission(const base::Context&,
                                               std::string_view request_id) const override {
    std::lock_guard<std::mutex> l(mu_);
    asked.emplace_back(request_id);
    api::Reply<api::SubmissionResult> r;
    if (status_phase.empty()) {
      r.status = base::Err(api::NewError("not found", "not_found", 404));
    } else {
      r.value = {.request_id = std::string(request_id),
                 .phase = status_phase,
                 .history_id = status_phase == "committed" ? "m-known" : ""};
    }
    return r;
  }

  // With hold_submit, a submission waits until its context ends.
  bool hold_submit = false;
  [[nodiscard]] bool WaitEntered() { return WaitFor(entered_); }
  [[nodiscard]] bool WaitReturned() { return WaitFor(returned_); }

  mutable std::vector<api::SubmitInput> submitted;
  mutable std::vector<std::string> asked;
  mutable bool lose_next_answer = false;
  std::string status_phase;  // empty: the service never saw the request

 private:
  bool WaitFor(const bool& flag) {
    std::unique_lock<std::mutex> l(mu_);
    return cv_.wait_for(l, std::chrono::seconds(20), [&] { return flag; });
  }
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  mutable bool entered_ = false, returned_ = false;
  std::map<std::string, Stored> stored_;
};

std::string SubmittedText(const api::SubmitInput& in) {
  return std::string(in.snapshot.parts.at(0).data.begin(), in.snapshot.parts.at(0).data.end());
}

TEST(MergeTextTest, PlainTextTypes) {
  struct Case {
    std::string mime;
    bool want;
  };
  const std::vector<Case> cases = {{"text/plain", true},
                                   {"Text/Plain; charset=utf-8", true},
                                   {" text/plain ", true},
                                   {"text/html", false},
                                   {"", false},
                                   {"text/plainer", false}};
  for (const Case& c : cases) EXPECT_EQ(IsPlainTextMime(c.mime), c.want) << c.mime;
}

TEST(MergeTextTest, ReadsAndJoinsWithinTheLimit) {
  FakeMergeService svc;
  const size_t half = kMergeLimitBytes / 2;
  svc.Put("a", std::string(half, 'a'));
  svc.Put("b", std::string(kMergeLimitBytes - half - 1, 'b'));
  svc.Put("c", "c");
  svc.Put("html", "<b>x</b>", "text/html");
  svc.Put("gone", "x");
  svc.Gone("gone");
  auto ctx = base::Context::Background();
  struct Case {
    std::string name;
    std::vector<std::string> ids;
    std::string sep;
    std::optional<size_t> size;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"exactly 16 MiB with the line feed", {"a", "b"}, "\n", kMergeLimitBytes, ""},
      {"one byte more", {"a", "b"}, "\n\n", std::nullopt, "合并内容超过 16 MiB 上限。"},
      {"no separator", {"c", "c"}, "", 2, ""},
      {"html content", {"c", "html"}, "\n", std::nullopt, "所选条目缺少纯文本表示，无法合并。"},
      {"deleted meanwhile",
       {"c", "gone"},
       "\n",
       std::nullopt,
       "部分已选条目内容不可用，无法合并。"},
      {"unknown item", {"c", "nope"}, "\n", std::nullopt, "部分已选条目内容不可用，无法合并。"},
  };
  for (const Case& c : cases) {
    base::Result<std::string> text = ReadMergedTextParts(ctx, svc, c.ids, {}, c.sep);
    if (c.size) {
      ASSERT_TRUE(text.has_value()) << c.name << ": " << text.error().message();
      EXPECT_EQ(text->size(), *c.size) << c.name;
    } else {
      ASSERT_FALSE(text.has_value()) << c.name;
      EXPECT_EQ(MergeFailureMessage(text.error()), c.message) << c.name;
    }
  }
  base::Result<std::string> blank = ReadMergedTextParts(ctx, svc, {"c", "c"}, {}, "\n\n");
  EXPECT_EQ(*blank, "c\n\nc");
}

TEST(MergeTextTest, ALostAnswerIsAskedAboutBeforeSubmittingAgain) {
  auto ctx = base::Context::Background();
  struct Case {
    std::string name;
    std::string phase;  // what the status route says about the lost submission
    size_t submissions;
    std::string committed;
    bool same_id;
  };
  const std::vector<Case> cases = {
      {"committed: applied without a second submission", "committed", 1, "m-known", true},
      {"never seen: submitted again under the same ID", "", 2, "m2", true},
      {"failed: submitted under a new ID", "failed", 2, "m2", false},
  };
  for (const Case& c : cases) {
    FakeMergeService svc;
    svc.Put("a", "x");
    svc.Put("b", "y");
    svc.lose_next_answer = true;
    MergeOutcome first =
        FetchAndSubmitMergedText(ctx, svc, "qp-merge-1", false, {"a", "b"}, {}, ",");
    ASSERT_FALSE(first.err.has_value()) << c.name;
    EXPECT_TRUE(first.unconfirmed) << c.name;
    EXPECT_EQ(first.request_id, "qp-merge-1") << c.name;
    EXPECT_EQ(MergeFailureMessage(first.err.error()), "合并粘贴失败，请重试。");

    svc.status_phase = c.phase;
    MergeOutcome again = FetchAndSubmitMergedText(ctx, svc, first.request_id, first.unconfirmed,
                                                  {"a", "b"}, {}, ",");
    ASSERT_TRUE(again.err.has_value()) << c.name << ": " << again.err.error().message();
    EXPECT_EQ(svc.asked, std::vector<std::string>{"qp-merge-1"}) << c.name;
    EXPECT_EQ(svc.submitted.size(), c.submissions) << c.name;
    EXPECT_EQ(again.committed_id, c.committed) << c.name;
    EXPECT_EQ(svc.submitted.back().request_id == "qp-merge-1", c.same_id) << c.name;
  }
}

TEST(MergeTextTest, RequestIDs) {
  std::string id = NewMergeRequestID();
  ASSERT_EQ(id.size(), 9u + 16u);
  EXPECT_TRUE(id.starts_with("qp-merge-"));
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef", 9), std::string::npos);
  EXPECT_NE(id, NewMergeRequestID());
}

class MergePanelTest : public PanelFixture {
 protected:
  void SetUp() override {
    SetItems(Items(6));
    Start();
    AttachController();
    system->OpenWithTarget(::zuvi::quickpanel::Target{.ID = 7});
    svc = std::make_shared<FakeMergeService>();
    for (int i = 0; i < 6; ++i) svc->Put("h" + std::to_string(i), "text " + std::to_string(i));
    InstallMerger(s(), svc);
    ApplySearch(s());
    ASSERT_TRUE(FrameUntil([&] { return s().rows.size() == 6 && Idle(); }));
  }
  // Frames until the merge's outcome has been applied.
  [[nodiscard]] bool Merged() {
    return FrameUntil([&] { return !s().merge_busy; });
  }
  std::shared_ptr<FakeMergeService> svc;
};

TEST_F(MergePanelTest, MergesPastesAndLeavesMultiSelect) {
  ToggleMultiSelect(s(), s().rows[2]);
  ToggleMultiSelect(s(), s().rows[0]);
  SetMergeSeparator(s(), "comma");
  MergeAndApply(s(), true, false);
  EXPECT_TRUE(s().merge_busy);
  ASSERT_TRUE(Merged());
  ASSERT_EQ(svc->submitted.size(), 1u);
  EXPECT_EQ(SubmittedText(svc->submitted[0]), "text 2, text 0");
  EXPECT_TRUE(svc->submitted[0].local_only);
  EXPECT_TRUE(svc->submitted[0].suppress_cue);
  DrainUI();
  EXPECT_EQ(clipboard->applied, std::vector<std::string>{"local m1"});
  EXPECT_EQ(platform->pasted, std::vector<uint64_t>{7});
  EXPECT_FALSE(s().multi_mode);
  EXPECT_TRUE(s().multi_ids.empty());
}

TEST_F(MergePanelTest, KeepOpenPastesTheSameItemAgain) {
  ToggleMultiSelect(s(), s().rows[1]);
  ToggleMultiSelect(s(), s().rows[3]);
  MergeAndApply(s(), true, true);
  ASSERT_TRUE(Merged());
  DrainUI();
  clock.Advance(200);
  DrainUI();
  EXPECT_EQ(s().multi_ids.size(), 2u);
  EXPECT_EQ(s().merge_committed_id, "m1");
  MergeAndApply(s(), true, true);
  DrainUI();
  EXPECT_EQ(svc->submitted.size(), 1u) << "the committed item is applied again";
  EXPECT_EQ(clipboard->applied, (std::vector<std::string>{"local m1", "local m1"}));

  // A new separator is a new merge.
  SetMergeSeparator(s(), "tab");
  EXPECT_EQ(s().merge_committed_id, "");
}

TEST_F(MergePanelTest, AFailureKeepsTheSelection) {
  svc->Gone("h4");
  ToggleMultiSelect(s(), s().rows[4]);
  ToggleMultiSelect(s(), s().rows[5]);
  MergeAndApply(s(), false, false);
  ASSERT_TRUE(Merged());
  EXPECT_EQ(s().paste_failure, "部分已选条目内容不可用，无法合并。");
  EXPECT_EQ(s().multi_ids.size(), 2u);
  EXPECT_FALSE(s().merge_req_id.empty()) << "nothing was posted: the request ID stays";
  EXPECT_TRUE(svc->submitted.empty());
}

TEST_F(MergePanelTest, AChangedSelectionDropsALateOutcome) {
  ToggleMultiSelect(s(), s().rows[1]);
  ToggleMultiSelect(s(), s().rows[2]);
  svc->hold_submit = true;
  MergeAndApply(s(), true, false);
  ASSERT_TRUE(svc->WaitEntered());
  ToggleMultiSelect(s(), s().rows[3]);  // invalidates the merge in flight
  EXPECT_FALSE(s().merge_busy);
  ASSERT_TRUE(svc->WaitReturned()) << "the cancellation ends the submission";
  Frame();
  DrainUI();
  EXPECT_TRUE(clipboard->applied.empty());
  EXPECT_EQ(s().multi_ids.size(), 3u);
}

}  // namespace
}  // namespace zuvi::desktopui::quickpanel
