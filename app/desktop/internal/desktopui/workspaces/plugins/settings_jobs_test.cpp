#include "app/desktop/internal/desktopui/workspaces/plugins/settings_jobs.h"

#include <gtest/gtest.h>

#include "app/desktop/internal/desktopui/live/live.h"
#include "app/desktop/internal/desktopui/workspaces/plugins/plugins_test_util.h"

namespace zuvi::desktopui::plugins {
namespace {

using base::json::Value;
using testing::FindToast;
using testing::Installed;

const char kJobsSchema[] =
    R"({"$schema":"https://json-schema.org/draft/2020-12/schema","x-zuvi-settings-version":1,)"
    R"("type":"object","additionalProperties":false,"properties":{"tag":{"type":"string"}}})";

class SettingsJobs : public testing::PluginsFixture {
 protected:
  void SetUp() override {
    PluginsFixture::SetUp();
    v().page = "plugins";
    live().external_plugins = {Installed("proc"), Installed("other")};
    api::PluginSettings s{.revision = "r1"};
    s.schema.text = kJobsSchema;
    s.values.text = R"({"tag":"a"})";
    calls->SetSettings("proc", s);
    OpenForm("proc");
  }
  void OpenForm(const std::string& id) {
    model().page.id = id;
    model().page.view.clear();
    model().page.form = form = std::make_shared<PluginSettingsForm>();
  }
  // Runs the job to its end.
  void Finish() {
    ASSERT_TRUE(PumpUntil([&] { return !live().busy; }));
  }
  void Edit(std::string tag) { form->values["tag"] = Value::String(std::move(tag)); }

  std::shared_ptr<PluginSettingsForm> form;
};

TEST_F(SettingsJobs, FetchLoadsAndASaveLeavesACleanForm) {
  ASSERT_TRUE(RefreshPluginForm(v(), env, "proc", form));
  EXPECT_TRUE(live().busy);
  EXPECT_FALSE(RefreshPluginForm(v(), env, "proc", form));  // one busy operation at a time
  Finish();
  ASSERT_TRUE(form->ready);
  EXPECT_EQ(form->values.at("tag").string_value(), "a");

  Edit("b");
  SyncPluginUnsavedToast(v(), env);
  const vadorir::ToastStore::Record* toast = FindToast(v(), kSettingsUnsavedToast);
  ASSERT_NE(toast, nullptr);
  EXPECT_EQ(toast->title, "有未保存的更改，点击保存以应用设置。");

  ASSERT_TRUE(SavePluginForm(v(), env, "proc", form));
  Finish();
  ASSERT_EQ(calls->saves().size(), 1u);
  EXPECT_EQ(calls->saves()[0].revision, "r1");
  EXPECT_EQ(calls->saves()[0].values.text, R"({"tag":"b"})");
  EXPECT_EQ(form->state.revision, "r1+");
  EXPECT_FALSE(form->IsDirty());
  SyncPluginUnsavedToast(v(), env);
  EXPECT_EQ(FindToast(v(), kSettingsUnsavedToast), nullptr);
}

TEST_F(SettingsJobs, ConflictKeepsTheEditsAndDiscardReloads) {
  RefreshPluginForm(v(), env, "proc", form);
  Finish();
  // Another client saves in between.
  api::PluginSettings moved = calls->settings("proc");
  moved.revision = "r9";
  moved.values.text = R"({"tag":"theirs"})";
  calls->SetSettings("proc", moved);

  Edit("mine");
  ASSERT_TRUE(SavePluginForm(v(), env, "proc", form));
  Finish();
  EXPECT_EQ(form->message, "数据已变化。请刷新后重试。");
  ASSERT_NE(FindToast(v(), kSettingsFeedbackToast), nullptr);
  EXPECT_EQ(FindToast(v(), kSettingsFeedbackToast)->title, "数据已变化。请刷新后重试。");
  EXPECT_EQ(form->values.at("tag").string_value(), "mine");
  SyncPluginUnsavedToast(v(), env);
  const vadorir::ToastStore::Record* toast = FindToast(v(), kSettingsUnsavedToast);
  ASSERT_NE(toast, nullptr);
  ASSERT_EQ(toast->options.Actions.size(), 2u);
  EXPECT_EQ(toast->options.Actions[0].Label, "放弃");

  toast->options.Actions[0].OnClick();  // "放弃"
  Finish();
  EXPECT_EQ(form->values.at("tag").string_value(), "theirs");
  EXPECT_FALSE(form->IsDirty());
  SyncPluginUnsavedToast(v(), env);
  EXPECT_EQ(FindToast(v(), kSettingsUnsavedToast), nullptr);
}

TEST_F(SettingsJobs, AnAnswerAfterSwitchingPluginIsDropped) {
  calls->Hold("settings");
  RefreshPluginForm(v(), env, "proc", form);
  ASSERT_TRUE(calls->WaitCalls("settings", 1));
  std::shared_ptr<PluginSettingsForm> old = form;
  OpenForm("other");
  calls->Release("settings");
  Finish();
  EXPECT_FALSE(old->ready);
  EXPECT_FALSE(form->ready);
  EXPECT_EQ(FindToast(v(), kSettingsFeedbackToast), nullptr);
}

TEST_F(SettingsJobs, FailuresAndTheSizeLimitKeepTheForm) {
  calls->Fail("settings", "broken");
  RefreshPluginForm(v(), env, "proc", form);
  Finish();
  EXPECT_FALSE(form->ready);
  EXPECT_EQ(form->message, "无法应用插件设置。请检查字段后重试。");

  calls->Succeed("settings");
  RefreshPluginForm(v(), env, "proc", form);
  Finish();
  ASSERT_TRUE(form->ready);
  Edit(std::string(kMaxSettingsBytes, 'x'));
  EXPECT_FALSE(SavePluginForm(v(), env, "proc", form));
  EXPECT_FALSE(live().busy);
  EXPECT_EQ(form->message, "插件设置超过大小限制。");
  EXPECT_TRUE(calls->saves().empty());
}

TEST_F(SettingsJobs, ToastFollowsValidityAndTheFormGoesWithThePage) {
  RefreshPluginForm(v(), env, "proc", form);
  Finish();
  Edit("b");
  form->last_valid = false;
  SyncPluginUnsavedToast(v(), env);
  const vadorir::ToastStore::Record* toast = FindToast(v(), kSettingsUnsavedToast);
  ASSERT_NE(toast, nullptr);
  EXPECT_EQ(toast->title, "请修正无效配置项后再保存。");
  EXPECT_TRUE(toast->options.Actions[1].Disabled);
  toast->options.Actions[1].OnClick();  // refused while invalid
  EXPECT_FALSE(live().busy);

  model().page.view = "order";
  SyncPluginUnsavedToast(v(), env);
  EXPECT_EQ(FindToast(v(), kSettingsUnsavedToast), nullptr);
  EXPECT_EQ(model().page.form, nullptr);
}

TEST_F(SettingsJobs, ToastActionsAreDisabledWhileASaveRuns) {
  RefreshPluginForm(v(), env, "proc", form);
  Finish();
  Edit("b");
  calls->Hold("save-settings");
  ASSERT_TRUE(SavePluginForm(v(), env, "proc", form));
  ASSERT_TRUE(calls->WaitCalls("save-settings", 1));
  clock.Advance(kBusyThresholdMs);  // the busy indicator shows
  SyncPluginUnsavedToast(v(), env);
  const vadorir::ToastStore::Record* toast = FindToast(v(), kSettingsUnsavedToast);
  ASSERT_NE(toast, nullptr);
  EXPECT_TRUE(toast->options.Actions[0].Disabled);
  EXPECT_TRUE(toast->options.Actions[1].Disabled);
  calls->Release("save-settings");
  Finish();
  EXPECT_FALSE(form->IsDirty());
}

TEST_F(SettingsJobs, AFullQueueReleasesTheBusyMark) {
  calls->Hold("settings");
  RefreshPluginForm(v(), env, "proc", form);
  ASSERT_TRUE(calls->WaitCalls("settings", 1));
  EndBusy(live());
  for (size_t i = 0; i < kJobCapacity; ++i) {
    ASSERT_TRUE(Enqueue(live(), [](const base::Context&) -> Apply { return nullptr; }));
  }
  EXPECT_FALSE(RefreshPluginForm(v(), env, "proc", form));
  EXPECT_FALSE(live().busy);
  calls->Release("settings");
}

}  // namespace
}  // namespace zuvi::desktopui::plugins
