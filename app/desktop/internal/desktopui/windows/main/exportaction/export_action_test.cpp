// An action's "export_file" effect run through the live model with these hooks installed: the
// destination asked for, the part written there, the outcome's toast and its reveal button.
#include <gtest/gtest.h>
#include <filesystem>
#include <fstream>

#include "app/desktop/internal/desktopui/live/live_mutations.h"
#include "app/desktop/internal/desktopui/live/live_test_util.h"
#include "app/desktop/internal/desktopui/view_state.h"
#include "app/desktop/internal/desktopui/windows/main/exportaction/export_host.h"
#include "base/fs.h"
#include "base/json.h"

namespace zuvi::desktopui::exportaction {
namespace {

namespace fs = std::filesystem;

class ExportAction : public testing::LiveFixture {
 protected:
  void SetUp() override {
    dir_ = fs::path(::testing::TempDir()) / base::UniqueName("exportaction-run-");
    fs::create_directories(dir_);
    fake->SetItems(testing::Items(1));
    Start();
    ASSERT_TRUE(PumpUntil([&] { return live().loaded; }));
    ASSERT_TRUE(Settle());
    live().config.config.desktop.language = "zh-CN";
    live().actions = {{.key = "save", .title = "另存为", .post_actions = {"notify"}}};
    InstallExportHooks(
        v(), {.save_export_file = [this](std::string_view t, std::string_view n,
                                         std::string_view m) -> base::Result<std::string> {
                asked_ = {std::string(t), std::string(n), std::string(m)};
                return answer_;
              },
              .reveal_file = [this](std::string_view p) -> base::Status {
                revealed_ = std::string(p);
                return {};
              }});
  }
  void TearDown() override {
    LiveFixture::TearDown();
    fs::remove_all(dir_);
  }
  void Effect(std::string_view mime, std::string_view name) {
    api::ActionOutput out;
    out.item = testing::TextItem("h0");
    out.effect = *base::json::Parse(
        R"({"kind":"export_file","export":{"history_id":"h0","part_index":1,"suggested_name":")" +
        std::string(name) + R"(","mime":")" + std::string(mime) + R"("}})");
    fake->SetActionOutput(out);
  }
  const vadorir::ToastStore::Record* RunToast() {
    RunHistoryAction(v(), "h0", "save");
    EXPECT_TRUE(PumpUntil([&] { return !live().busy; }));
    for (const auto& r : v().toasts.items()) {
      if (r.id == "action-run") return &r;
    }
    return nullptr;
  }
  static std::string Read(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }

  fs::path dir_;
  base::Result<std::string> answer_;
  std::vector<std::string> asked_;
  std::string revealed_;
};

TEST_F(ExportAction, SavesThePartAndOffersToShowIt) {
  struct Case {
    std::string mime, name, title;
  } cases[] = {{"image/webp", "shot.webp", "已导出图片"},
               {"text/plain", "notes.txt", "已导出文件"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mime);
    fake->SetContent("h0", 1, "bytes of " + c.name);
    Effect(c.mime, c.name);
    answer_ = (dir_ / c.name).string();
    const vadorir::ToastStore::Record* t = RunToast();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(asked_, (std::vector<std::string>{"另存为", c.name, c.mime}));
    EXPECT_EQ(Read(dir_ / c.name), "bytes of " + c.name);
    EXPECT_EQ(t->title, c.title);
    EXPECT_EQ(t->options.Status, "success");
    EXPECT_EQ(t->options.Description, c.name);
    ASSERT_EQ(t->options.Actions.size(), 1u);
    EXPECT_EQ(t->options.Actions[0].Label, "在文件夹中显示");
    t->options.Actions[0].OnClick();
    EXPECT_EQ(revealed_, (dir_ / c.name).string());
  }
}

TEST_F(ExportAction, CancelWritesNothingAndFailuresSayWhichAction) {
  fake->SetContent("h0", 1, "x");
  Effect("text/plain", "a.txt");
  answer_ = std::string();
  EXPECT_EQ(RunToast(), nullptr) << "a cancelled choice closes the running toast silently";
  EXPECT_TRUE(fs::is_empty(dir_));

  answer_ = base::Err("portal gone");
  const vadorir::ToastStore::Record* t = RunToast();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->options.Status, "error");
  EXPECT_EQ(t->title, "「另存为」执行失败");

  answer_ = (dir_ / "missing-dir" / "a.txt").string();
  t = RunToast();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->options.Status, "error");
  EXPECT_TRUE(fs::is_empty(dir_));
}

}  // namespace
}  // namespace zuvi::desktopui::exportaction
