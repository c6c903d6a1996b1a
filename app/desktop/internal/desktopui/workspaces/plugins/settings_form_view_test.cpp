#include "app/desktop/internal/desktopui/workspaces/plugins/settings_form_view.h"

#include <gtest/gtest.h>

#include "app/desktop/internal/desktopui/workspaces/plugins/plugins_test_util.h"
#include "gui/headless_host.h"

namespace zuvi::desktopui::plugins {
namespace {

using base::json::Value;

std::string Schema(const std::string& properties, const std::string& required = "[]") {
  return R"({"$schema":"https://json-schema.org/draft/2020-12/schema","x-zuvi-settings-version":1,)"
         R"("type":"object","additionalProperties":false,"required":)" +
         required + R"(,"properties":{)" + properties + "}}";
}

class FormView : public testing::PluginsFixture {
 protected:
  void Load(const std::string& schema, const std::string& values,
            std::map<std::string, bool> secrets = {}) {
    api::PluginSettings a{.revision = "r1", .secrets = std::move(secrets)};
    a.schema.text = schema;
    a.values.text = values;
    ASSERT_TRUE(form.Load(a)) << schema;
  }
  bool Frame() {
    bool valid = false;
    host.SetView([&](gui::Ui& ui) {
      ui.Root().Children([&] {
        ui.Column("form").Width(gui::Pct(100)).Children([&] {
          valid = PluginFormTopLevel(ui, v(), kit, form);
        });
      });
    });
    host.Frame();
    return valid;
  }
  bool Shown(std::string_view key) { return host.Bounds(key).has_value(); }

  PluginSettingsForm form;
  gui::HeadlessHost host{clock, gui::HeadlessOptions{{900, 1400}, 1}};
  desktopkit::Kit kit = desktopkit::For(false);
};

TEST_F(FormView, RequiredBlocksStoreTheirStartAtOnceInlineFieldsWaitForAnEdit) {
  Load(Schema(R"("tags":{"type":"array","items":{"type":"string"}},)"
              R"("auth":{"type":"object","additionalProperties":false,"properties":{)"
              R"("key":{"type":"string"}}},)"
              R"("name":{"type":"string","minLength":2},"port":{"type":"integer","minimum":1})",
              R"(["tags","auth","name","port"])"),
       "{}");
  bool valid = Frame();
  EXPECT_EQ(form.values.at("tags").ToJson(), "[]");
  EXPECT_EQ(form.values.at("auth").ToJson(), "{}");
  EXPECT_FALSE(form.values.contains("name"));
  EXPECT_FALSE(form.values.contains("port"));
  EXPECT_TRUE(form.IsDirty());
  // The starting "" and 0 are invalid: the form is not.
  EXPECT_FALSE(valid);
  EXPECT_TRUE(Shown("/auth/key"));
  EXPECT_TRUE(Shown("empty"));  // the empty list
}

TEST_F(FormView, OptionalFieldsSetAndRemove) {
  Load(Schema(R"("level":{"type":"integer","default":3},"note":{"type":"string"})"), "{}");
  EXPECT_TRUE(Frame());
  EXPECT_TRUE(Shown("set"));
  EXPECT_TRUE(Shown("str"));  // an absent optional text is an empty field
  host.Click(host.Center("set"));
  Frame();
  EXPECT_EQ(form.values.at("level").number_text(), "3");
  EXPECT_TRUE(Frame());
  ASSERT_TRUE(Shown("inc"));
  host.Click(host.Center("inc"));
  Frame();
  EXPECT_EQ(form.values.at("level").number_text(), "4");
  EXPECT_TRUE(form.touched.contains("/level"));
  host.Click(host.Center("unset-btn"));
  Frame();
  EXPECT_FALSE(form.values.contains("level"));
  EXPECT_FALSE(form.touched.contains("/level"));
  EXPECT_FALSE(form.IsDirty());
}

TEST_F(FormView, SecretStates) {
  const std::string optional = Schema(R"("token":{"type":"string","writeOnly":true})");
  const std::string required =
      Schema(R"("token":{"type":"string","writeOnly":true})", R"(["token"])");
  struct Case {
    std::string schema;
    std::map<std::string, bool> secrets;
    bool valid, clear_offered;
  };
  const Case cases[] = {
      {required, {}, false, false},
      {required, {{"/token", true}}, true, false},
      {optional, {}, true, false},
      {optional, {{"/token", true}}, true, true},
  };
  for (const Case& c : cases) {
    Load(c.schema, "{}", c.secrets);
    EXPECT_EQ(Frame(), c.valid) << c.schema << " stored=" << c.secrets.size();
    EXPECT_EQ(Shown("clear"), c.clear_offered) << c.schema << " stored=" << c.secrets.size();
  }
  // "清除" sends null and takes the button away.
  Load(optional, "{}", {{"/token", true}});
  Frame();
  host.Click(host.Center("clear"));
  Frame();
  ASSERT_TRUE(form.values.contains("token"));
  EXPECT_TRUE(form.values.at("token").is_null());
  EXPECT_TRUE(Frame());
  EXPECT_FALSE(Shown("clear"));
}

TEST_F(FormView, ListAddRemoveAndMaxItems) {
  Load(Schema(R"("hosts":{"type":"array","items":{"type":"string","minLength":1},"maxItems":1})"),
       R"({"hosts":[]})");
  EXPECT_TRUE(Frame());
  host.Click(host.Center("add"));
  // The frame that takes the click already draws and checks the new item, which is too short.
  EXPECT_FALSE(Frame());
  EXPECT_EQ(form.values.at("hosts").ToJson(), R"([""])");
  host.Click(host.Center("add"));  // disabled at maxItems
  Frame();
  EXPECT_EQ(form.values.at("hosts").items().size(), 1u);
  host.Click(host.Center("remove"));
  Frame();
  EXPECT_EQ(form.values.at("hosts").ToJson(), "[]");
}

TEST_F(FormView, LongTextKeepsLineBreaksAndChecksTheWholeText) {
  Load(Schema(R"("rules":{"type":"string","maxLength":6,"x-zuvi-ui":{"widget":"textarea"}})",
              R"(["rules"])"),
       R"({"rules":"a"})");
  EXPECT_TRUE(Frame());
  host.Click(host.Center("editor"));
  Frame();
  host.KeyDown(gui::KeyCode::kEnd, gui::kModCtrl);
  host.KeyDown(gui::KeyCode::kEnter);
  host.TypeText("b");
  EXPECT_TRUE(Frame());
  EXPECT_EQ(form.values.at("rules").ToJson(), R"("a\nb")");
  EXPECT_TRUE(form.IsDirty());
  host.KeyDown(gui::KeyCode::kEnter);
  host.TypeText("cdef");  // seven characters, one over the limit
  EXPECT_FALSE(Frame());
  EXPECT_TRUE(Shown("err"));
  EXPECT_EQ(form.values.at("rules").ToJson(), R"("a\nb\ncdef")");
}

TEST(FieldMessageText, FillsPlaceholdersInOrder) {
  ViewState v;
  v.language = "zh-CN";
  EXPECT_EQ(FieldMessageText(v, {"请输入 %g 到 %g 之间的数值。", {"0.5", "1e+06"}}),
            "请输入 0.5 到 1e+06 之间的数值。");
  EXPECT_EQ(FieldMessageText(v, {"数量需在 %d 到 %d 项之间。", {"1", "3"}}),
            "数量需在 1 到 3 项之间。");
  EXPECT_EQ(FieldMessageText(v, {}), "");
  v.language = "en";
  EXPECT_EQ(FieldMessageText(v, {"最多允许 %d 项。", {"4"}}), "At most 4 items are allowed.");
}

}  // namespace
}  // namespace zuvi::desktopui::plugins
