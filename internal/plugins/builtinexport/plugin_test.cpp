#include "internal/plugins/builtinexport/builtinexport.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/context.h"

namespace zuvi::builtinexport {
namespace {

using plugin::ActionPart;

ActionPart Rep(std::string mime, int64_t size, std::string name = "") {
  return ActionPart{std::move(mime), false, std::move(name), size};
}

// An action context over a fixed part list that keeps the one export it is given.
class RecordingContext final : public plugin::ActionContext, public plugin::ActionSource {
 public:
  explicit RecordingContext(std::vector<ActionPart> parts) : parts_(std::move(parts)) {}
  std::string Action() const override { return std::string(kActionID); }
  plugin::Item Item() const override { return {}; }
  base::Status SetText(std::string) override { return base::Err("not this effect"); }
  base::Status OpenURL(std::string_view) override { return base::Err("not this effect"); }
  base::Status SetNotice(std::string_view) override { return base::Err("not this effect"); }
  base::Status ExportFile(const plugin::ExportFileSpec& spec) override {
    if (exported) return base::Err("a second result");
    exported = spec;
    return {};
  }
  plugin::ActionSource* Source() override { return this; }
  std::vector<ActionPart> Parts() const override { return parts_; }
  base::Result<plugin::PartReader> OpenPart(const base::Context&, int64_t) override {
    return base::Err("not read by this plugin");
  }

  std::optional<plugin::ExportFileSpec> exported;

 private:
  std::vector<ActionPart> parts_;
};

std::tm At(int year, int month, int day, int hour, int min, int sec) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = min;
  t.tm_sec = sec;
  return t;
}

TEST(ExportPluginTest, PicksTheCopiedEncodingOverItsPNGAndNeverAFile) {
  const ActionPart image_file{"image/png", true, "shot.png", 900};
  struct Case {
    std::string name;
    std::vector<ActionPart> parts;
    std::optional<size_t> want;
  } cases[] = {
      {"png alone", {Rep("image/png", 10)}, 0},
      {"tiff original beside its png", {Rep("image/png", 500), Rep("image/tiff", 90)}, 1},
      {"jpeg original after text", {Rep("text/html", 5), Rep("image/jpeg", 4), Rep("image/png", 9)},
       1},
      {"the larger of two pngs", {Rep("image/png", 10), Rep("image/png", 30), Rep("text/plain", 99)},
       1},
      {"png before another image type", {Rep("image/bmp", 900), Rep("image/png", 10)}, 1},
      {"an unlisted image type alone", {Rep("text/plain", 3), Rep("image/bmp", 900)}, 1},
      {"MIME case and blanks", {Rep("text/plain", 3), Rep(" Image/TIFF ", 2), Rep("image/png", 9)},
       1},
      {"a file is not a representation", {image_file, Rep("text/plain", 3)}, std::nullopt},
      {"no image", {Rep("text/plain", 3), Rep("text/html", 4)}, std::nullopt},
      {"nothing", {}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ImagePart(c.parts), c.want) << c.name;
}

// Every proposed name passes the contract's export check, whatever the part's own name held.
TEST(ExportPluginTest, ProposesAValidFileName) {
  const std::tm at = At(2026, 3, 7, 9, 5, 42);
  const std::string stamp = "图片-20260307-090542";
  const std::string long_stem(300, 'a');
  std::string long_cjk;
  for (int i = 0; i < 100; ++i) long_cjk += "图";  // 300 bytes, three to a character
  struct Case {
    std::string name;
    ActionPart part;
    std::string want;
  } cases[] = {
      {"own name", Rep("image/png", 1, "照片 1.png"), "照片 1.png"},
      {"no name, png", Rep("image/png", 1), stamp + ".png"},
      {"no name, jpeg", Rep("image/jpeg", 1), stamp + ".jpg"},
      {"no name, tiff", Rep("image/tiff", 1), stamp + ".tiff"},
      {"MIME with case and a parameter", Rep(" Image/JPEG; q=0.9", 1), stamp + ".jpg"},
      {"unknown image type: no extension", Rep("image/x-made-up", 1), stamp},
      {"separators", Rep("image/png", 1, "a/b\\c.png"), "a_b_c.png"},
      {"control characters", Rep("image/png", 1, "a\tb\x7f" "c\xc2\x85.png"), "a_b_c_.png"},
      {"invalid UTF-8", Rep("image/png", 1, "a\xff.png"), "a_.png"},
      {"blanks around", Rep("image/png", 1, "  pic.png \n"), "pic.png"},
      {"drive prefix", Rep("image/png", 1, "C:pic.png"), "C_pic.png"},
      {"dot dot", Rep("image/png", 1, ".."), stamp + ".png"},
      {"only blanks", Rep("image/png", 1, "   "), stamp + ".png"},
      {"over 255 bytes keeps the extension", Rep("image/png", 1, long_stem + ".png"),
       std::string(251, 'a') + ".png"},
      {"cut between characters", Rep("image/png", 1, long_cjk + ".png"),
       long_cjk.substr(0, 249) + ".png"},
  };
  for (const Case& c : cases) {
    const std::string got = ExportName(c.part, at);
    EXPECT_EQ(got, c.want) << c.name;
    plugin::ExportFileSpec spec{0, got, "image/png"};
    EXPECT_TRUE(plugin::ValidateExportFileSpec(spec)) << c.name << ": " << got;
  }
}

TEST(ExportPluginTest, RunExportsThePictureUnderItsLocalTime) {
  base::ManualClock clock(1'767'000'000'000);
  const base::Context ctx = base::Context::Background(clock);
  const std::time_t secs = 1'767'000'000;
  std::tm local{};
  ASSERT_NE(::localtime_r(&secs, &local), nullptr);

  RecordingContext ac({Rep("text/plain", 4), Rep("image/png", 80), Rep("image/tiff", 70)});
  Plugin p;
  ASSERT_TRUE(p.Run(ctx, ac));
  ASSERT_TRUE(ac.exported);
  EXPECT_EQ(ac.exported->part_index, 2);
  EXPECT_EQ(ac.exported->mime, "image/tiff");
  EXPECT_EQ(ac.exported->suggested_name, ExportName(Rep("image/tiff", 70), local));
  EXPECT_TRUE(ac.exported->suggested_name.starts_with("图片-"));
}

TEST(ExportPluginTest, AnItemWithoutAPictureIsRefusedAndRecordsNothing) {
  RecordingContext ac({Rep("text/plain", 4), ActionPart{"image/png", true, "a.png", 3}});
  Plugin p;
  base::Status st = p.Run(base::Context::Background(), ac);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(plugin::kErrInvalidArgument));
  EXPECT_EQ(st.error().message(), "the item holds no image to export");
  EXPECT_FALSE(ac.exported);
}

// The declaration the host registers: one image action that exports, offered in the detail's
// menu and the row's context menu.
TEST(ExportPluginTest, DeclaresOneImageExportAction) {
  const plugin::Spec s = Plugin().Spec();
  EXPECT_EQ(s.id, "builtin.export");
  EXPECT_EQ(s.capabilities, std::vector<std::string>{"action"});
  ASSERT_EQ(s.actions.size(), 1u);
  const plugin::ActionSpec& a = s.actions[0];
  EXPECT_EQ(a.accepts, std::vector<std::string>{"image"});
  EXPECT_EQ(a.effect, "export_file");
  EXPECT_EQ(a.placements,
            (std::vector<std::string>{"history.actionbar_more", "history.context_menu"}));
  EXPECT_EQ(a.post_actions, std::vector<std::string>{"notify"});
  EXPECT_FALSE(a.cue);
}

class NoHost final : public plugin::Host {
 public:
  void Notify(const base::Context&, std::string_view) override {}
};

TEST(ExportPluginTest, TakesNoSettings) {
  NoHost host;
  Plugin p;
  EXPECT_TRUE(p.Init(base::Context::Background(), host, {}));
  plugin::Config config;
  config["preview"] = base::json::Value::Bool(true);
  base::Status st = p.Init(base::Context::Background(), host, config);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(plugin::kErrInvalidConfig));
}

}  // namespace
}  // namespace zuvi::builtinexport
