#include "app/desktop/internal/desktopui/live/live_mutations.h"

#include <gtest/gtest.h>

#include "app/desktop/internal/desktopui/live/entries.h"
#include "app/desktop/internal/desktopui/live/live_selection.h"
#include "app/desktop/internal/desktopui/live/live_test_util.h"
#include "base/sync.h"

namespace zuvi::desktopui {
namespace {

using testing::Items;
using testing::LiveFixture;
using testing::TextItem;

class MutationTest : public LiveFixture {
 protected:
  void StartLoaded(std::vector<api::HistoryItem> items) {
    fake->SetItems(std::move(items));
    Start();
    ASSERT_TRUE(PumpUntil([&] { return live().loaded; }));
    ASSERT_TRUE(Settle());
  }
  const vadorir::ToastStore::Record* ToastByID(std::string_view id) {
    for (const auto& r : v().toasts.items()) {
      if (r.id == id) return &r;
    }
    return nullptr;
  }
};

TEST_F(MutationTest, ConfigSaveWithAFullQueueRollsBackAtOnce) {
  api::ConfigState st;
  st.revision = "r1";
  st.config.desktop.color_mode = "light";
  st.config.sync.relay.url = "https://relay.example";
  fake->SetConfig(st);
  std::vector<std::string> projected_relays;  // what the settings pages were handed
  fake->SetItems(Items(2));
  Start();
  v().commands.Handle<cmd::ConfigProjected>([&projected_relays](ViewState& view) {
    projected_relays.push_back(view.live->config.config.sync.relay.url);
  });
  ASSERT_TRUE(PumpUntil([&] { return live().loaded; }));
  ASSERT_TRUE(Settle());
  ASSERT_EQ(v().theme, "light");
  auto release = std::make_shared<base::Event>();
  FillQueue(release);
  config::Config next = live().config.config;
  next.desktop.color_mode = "dark";
  next.sync.relay.url = "https://other.example";
  SaveLiveConfig(v(), next);
  EXPECT_FALSE(live().busy);
  EXPECT_EQ(v().theme, "light");
  EXPECT_EQ(live().config.config.desktop.color_mode, "light");
  ASSERT_FALSE(projected_relays.empty());
  EXPECT_EQ(projected_relays.back(), "https://relay.example")
      << "the rollback hands the settings the configuration in force again";
  EXPECT_EQ(live().message, "操作正在处理中，请稍后重试。");
  release->Set();
}

TEST_F(MutationTest, ConfigSaveProjectsAtOnceAndKeepsTheServiceAnswer) {
  api::ConfigState st;
  st.revision = "r1";
  st.config.desktop.color_mode = "light";
  fake->SetConfig(st);
  StartLoaded(Items(1));
  config::Config next = live().config.config;
  next.desktop.color_mode = "dark";
  fake->Hold("SaveConfig");
  bool followed = false;
  SaveLiveConfigThen(v(), next, [&](ViewState&) { followed = true; });
  EXPECT_EQ(v().theme, "dark");
  ASSERT_TRUE(live().busy);
  // A second save while busy changes nothing, not even the theme.
  config::Config other = next;
  other.desktop.color_mode = "system";
  SaveLiveConfig(v(), other);
  EXPECT_EQ(v().theme, "dark");
  fake->Release("SaveConfig");
  ASSERT_TRUE(PumpUntil([&] { return !live().busy; }));
  EXPECT_TRUE(followed);
  EXPECT_EQ(fake->log().back(), "save r1");
  EXPECT_EQ(live().config.revision, "r1+");
}

TEST_F(MutationTest, FailedConfigSaveRollsBackUnlessANewerStateArrived) {
  api::ConfigState st;
  st.revision = "r1";
  st.config.desktop.color_mode = "light";
  fake->SetConfig(st);
  StartLoaded(Items(1));
  fake->Fail("SaveConfig", api::NewError("stale", "conflict", 409));
  config::Config next = live().config.config;
  next.desktop.color_mode = "dark";
  SaveLiveConfig(v(), next);
  EXPECT_EQ(v().theme, "dark");
  ASSERT_TRUE(PumpUntil([&] { return !live().busy; }));
  EXPECT_EQ(v().theme, "light");
  EXPECT_EQ(live().message, "数据已变化。请刷新后重试。");
}

TEST_F(MutationTest, ClearingTheAccessKeySendsAnExplicitEmptyValue) {
  api::ConfigState st;
  st.revision = "r1";
  st.config.sync.relay.url = "https://relay.example";
  fake->SetConfig(st);
  StartLoaded(Items(1));
  ClearLiveRelayAccessKey(v(), live().config.config);
  ASSERT_TRUE(PumpUntil([&] { return !live().busy; }));
  ASSERT_EQ(fake->saved_toml().size(), 1u);
  const std::string toml = fake->saved_toml()[0];
  size_t relay = toml.find("[sync.relay]");
  ASSERT_NE(relay, std::string::npos) << toml;
  size_t key = toml.find("access_key = \"\"", relay);
  EXPECT_NE(key, std::string::npos) << toml;
  // The key sits in the relay table, before any later table starts.
  EXPECT_EQ(toml.find("\n[", relay + 1) > key, true) << toml;
  // A normal save leaves the empty key out.
  SaveLiveConfig(v(), live().config.config);
  ASSERT_TRUE(PumpUntil([&] { return !live().busy; }));
  EXPECT_EQ(fake->saved_toml().back().find("access_key"), std::string::npos);
}

TEST_F(MutationTest, DeleteStopsAtTheFirstFailure) {
  StartLoaded(Items(3));
  fake->FailCall("DeleteHistory", 2, api::NewError("nope", "conflict", 409));
  DeleteLiveEntries(v(), {"h0", "h1", "h2"});
  ASSERT_TRUE(PumpUntil([&] { return !live().busy; }));
  std::vector<std::string> deletes;
  for (const std::string& l : fake->log()) {
    if (l.starts_with("delete")) deletes.push_back(l);
  }
  EXPECT_EQ(deletes, (std::vector<std::string>{"delete h0@1", "delete h1@1"}));
  const auto* toast = ToastByID("live-message");
  ASSERT_NE(toast, nullptr);
  EXPECT_EQ(toast->options.Status, "error");
}

TEST_F(MutationTest, DeleteOfAnEntryThatLeftTheHistoryDeletesNothing) {
  StartLoaded(Items(2));
  DeleteLiveEntries(v(), {"h0", "gone"});
  EXPECT_FALSE(live().busy);
  EXPECT_EQ(live().message, "历史已变化。请刷新后重试。");
  const auto* toast = ToastByID("live-message");
  ASSERT_NE(toast, nullptr);
  EXPECT_EQ(toast->options.Status, "warning");
  EXPECT_EQ(fake->calls("DeleteHistory"), 0);
}

TEST_F(MutationTest, TagEditsKeepTheFavouriteState) {
  std::vector<api::HistoryItem> items = Items(2);
  items[1].tags = {"favorite", "old"};
  StartLoaded(items);
  SetEntryTags(v(), "h0", {"work", "favorite"});
  ASSERT_TRUE(PumpUntil([&] { return !live().busy; }));
  SetEntryTags(v(), "h1", {"work"});
  ASSERT_TRUE(PumpUntil([&] { return !live().busy; }));
  SetEntryTags(v(), "missing", {"work"});
  EXPECT_FALSE(live().busy);
  EXPECT_EQ(fake->updated_tags(),
            (std::vector<std::vector<std::string>>{{"work"}, {"work", "favorite"}}));
}

TEST_F(MutationTest, UseEntryCopiesTheRetainedSelectionAndMarksTheDock) {
  StartLoaded(Items(2));
  std::vector<std::string> copied;
  v().commands.Handle<cmd::EntryCopied>(
      [&copied](ViewState&, std::string_view id) { copied.emplace_back(id); });
  SelectEntry(v(), "h1");
  v().live->history_rows.entries.clear();  // the selected row left the window; it is still retained
  live().retained = ProjectHistory(TextItem("h1"), clock.Now());
  UseEntry(v());
  ASSERT_TRUE(PumpUntil([&] { return !live().busy; }));
  ASSERT_FALSE(fake->log().empty());
  EXPECT_TRUE(fake->log().back().starts_with("use h1 desktop-")) << fake->log().back();
  EXPECT_EQ(fake->log().back().size(), std::string("use h1 desktop-").size() + 32);
  EXPECT_EQ(copied, std::vector<std::string>{"h1"});
}

// A copy that fails says what failed: the same reasons of a pairing say what they say there.
TEST_F(MutationTest, AFailedCopySaysWhatFailedNeverAPairingText) {
  struct Case {
    const char* reason;
    std::string copy;     // the copy's message
    std::string pairing;  // the same reason answering a device task
  };
  const Case cases[] = {
      {"unsupported", "这条历史的内容无法放回剪贴板。",
       "当前选择的本地同步渠道与该票据不兼容，请切换为对应的同步渠道。"},
      {"source_changed", "这条历史引用的文件或文件夹已移动或更改，无法放回剪贴板。",
       "操作未能确认完成。请刷新数据后检查结果。"},
      {"invalid", "未能复制到剪贴板。请重试。", "配对码或票据格式无效，请检查后重试。"},
      {"timeout", "未能复制到剪贴板。请重试。", "连接超时，请确认双方网络可达后重试。"},
      {"conflict", "数据已变化。请刷新后重试。", "数据已变化。请刷新后重试。"},
  };
  StartLoaded(Items(1));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    const base::Error err = api::NewError("refused", c.reason, 400);
    fake->Fail("RestoreHistory", err);
    SelectEntry(v(), "h0");
    UseEntry(v());
    ASSERT_TRUE(PumpUntil([&] { return !live().busy; }));
    EXPECT_EQ(live().message, c.copy);
    EXPECT_EQ(LiveErrorMessage(err), c.pairing);
  }
}

TEST_F(MutationTest, ActionResultWords) {
  struct Case {
    const char* name;
    std::vector<std::string> post;  // empty: the service does not list the action
    bool applied;
    std::string want_title;  // empty: the toast is gone
    std::string want_status;
  };
  const Case cases[] = {
      {"unlisted runs with copy and notify", {}, true, "已完成「k」· 已复制", "success"},
      {"notify without copy", {"notify"}, false, "已完成「k」", "success"},
      {"silent", {"copy"}, true, "", ""},
      {"clipboard write failed", {"copy"}, false, "已保存到历史，但未能写入剪贴板。", "warning"},
  };
  StartLoaded(Items(1));
  for (const Case& c : cases) {
    std::vector<api::Action> actions;
    if (!c.post.empty()) actions.push_back({.key = "k", .title = "k", .post_actions = c.post});
    live().actions = actions;
    api::ActionOutput out;
    out.applied = c.applied;
    fake->SetActionOutput(out);
    RunHistoryAction(v(), "h0", "k");
    ASSERT_TRUE(live().busy) << c.name;
    const auto* running = ToastByID("action-run");
    ASSERT_NE(running, nullptr) << c.name;
    EXPECT_TRUE(running->options.Loading);
    EXPECT_TRUE(running->options.NonDismissible);
    ASSERT_TRUE(PumpUntil([&] { return !live().busy; })) << c.name;
    const auto* t = ToastByID("action-run");
    if (c.want_title.empty()) {
      EXPECT_EQ(t, nullptr) << c.name;
      continue;
    }
    ASSERT_NE(t, nullptr) << c.name;
    EXPECT_EQ(t->title, c.want_title) << c.name;
    EXPECT_EQ(t->options.Status, c.want_status) << c.name;
    EXPECT_FALSE(t->options.Loading) << c.name;
    v().toasts.Dismiss("action-run");
  }
  EXPECT_EQ(fake->log().back(), "action h0 k apply");
}

TEST_F(MutationTest, CancelledActionSaysSoWithNotifyAndShowsNoError) {
  StartLoaded(Items(1));
  live().actions = {{.key = "slow", .title = "slow", .post_actions = {"notify"}}};
  fake->Hold("ExecuteAction");
  RunHistoryAction(v(), "h0", "slow");
  ASSERT_TRUE(fake->WaitHeld("ExecuteAction"));
  CancelRunningAction(v());
  ASSERT_TRUE(PumpUntil([&] { return !live().busy; }));
  const auto* t = ToastByID("action-run");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->title, "已取消「slow」");
  EXPECT_EQ(t->options.Status, "warning");
  EXPECT_EQ(ToastByID("live-message"), nullptr);
  EXPECT_EQ(live().message, "");
  fake->Release("ExecuteAction");
}

TEST_F(MutationTest, PresentedTextIsCutAt64KiBAndMarkedTruncated) {
  StartLoaded(Items(1));
  live().actions = {{.key = "p", .title = "p", .post_actions = {"present"}}};
  api::ActionOutput out;
  out.item = TextItem("result");
  fake->SetActionOutput(out);
  fake->SetContent("result", 0, std::string(65'536, 'a') + "bb");
  RunHistoryAction(v(), "h0", "p");
  ASSERT_TRUE(PumpUntil([&] { return !live().busy; }));
  ASSERT_TRUE(shown.has_value()) << "the result is presented";
  const ActionResult& r = *shown;
  EXPECT_EQ(r.text.size(), 65'536u);
  EXPECT_TRUE(r.truncated);
  EXPECT_EQ(r.item_id, "result");
  EXPECT_EQ(ToastByID("action-run"), nullptr);
  // A link exactly at the limit is neither cut nor lost.
  fake->SetContent("result", 0, "https://example.com/x");
  RunHistoryAction(v(), "h0", "p");
  ASSERT_TRUE(PumpUntil([&] { return !live().busy; }));
  EXPECT_FALSE(shown->truncated);
  EXPECT_EQ(shown->link, "https://example.com/x");
  // The link of a result with white space around it is the trimmed text.
  fake->SetContent("result", 0, "  https://example.com/y\n");
  RunHistoryAction(v(), "h0", "p");
  ASSERT_TRUE(PumpUntil([&] { return !live().busy; }));
  EXPECT_EQ(shown->link, "https://example.com/y");
}

// A file or folder an action asks to open goes to the checked opener; what it refuses fails the
// action.
TEST_F(MutationTest, HostOpenGoesThroughTheCheckedOpener) {
  StartLoaded(Items(1));
  live().actions = {{.key = "o", .title = "o", .post_actions = {"notify"}}};
  std::vector<std::string> opened;
  v().commands.Handle<cmd::HostOpen>([&](std::string_view target, std::string_view value) {
    opened.push_back(std::string(target) + " " + std::string(value));
    return value.ends_with(".desktop") ? base::Status(base::Err("refused")) : base::Status();
  });
  for (const char* path : {"/tmp/report.pdf", "/tmp/x.desktop"}) {
    api::ActionOutput out;
    out.host_open = api::HostOpenEffect{"file", path};
    fake->SetActionOutput(out);
    RunHistoryAction(v(), "h0", "o");
    ASSERT_TRUE(PumpUntil([&] { return !live().busy; }));
  }
  EXPECT_EQ(opened, (std::vector<std::string>{"file /tmp/report.pdf", "file /tmp/x.desktop"}));
  const auto* t = ToastByID("action-run");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->options.Status, "error");
  EXPECT_EQ(t->title, "「o」执行失败");
}

TEST(MutationText, DropInvalidUTF8AndHTTPAddresses) {
  EXPECT_EQ(DropInvalidUTF8("a\xff"
                            "b\xe4\xb8"),
            "ab");
  EXPECT_EQ(DropInvalidUTF8("文本"), "文本");
  EXPECT_TRUE(ValidHTTPURL("https://example.com/a?b"));
  EXPECT_FALSE(ValidHTTPURL("https://"));
  EXPECT_FALSE(ValidHTTPURL("ftp://example.com"));
  EXPECT_FALSE(ValidHTTPURL("https://example.com/a b"));
}

}  // namespace
}  // namespace zuvi::desktopui
