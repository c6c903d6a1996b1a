// A plugin settings form longer than its page: only the fields in view are drawn, yet the others
// count, take the focus and keep their place.
#include <gtest/gtest.h>

#include <string>

#include "app/desktop/internal/desktopui/workspaces/plugins/plugins_test_util.h"
#include "app/desktop/internal/desktopui/workspaces/plugins/settings_fields_settle.h"
#include "app/desktop/internal/desktopui/workspaces/plugins/settings_form_view.h"
#include "gui/headless_host.h"

namespace zuvi::desktopui::plugins {
namespace {

using base::json::Value;

constexpr float kFormPageHeight = 600;

std::string LongSchema(const std::string& properties, const std::string& required = "[]") {
  return R"({"$schema":"https://json-schema.org/draft/2020-12/schema","x-zuvi-settings-version":1,)"
         R"("type":"object","additionalProperties":false,"required":)" +
         required + R"(,"properties":{)" + properties + "}}";
}

// "f00", "f01", ...: names that sort as they count.
std::string FieldName(int i) { return (i < 10 ? "f0" : "f") + std::to_string(i); }

// n required text fields of at least one character, then `more` properties; their values "v<i>",
// then `more_values`.
struct LongForm {
  std::string schema, values;
};
LongForm TextFields(int n, const std::string& more = "", const std::string& more_values = "",
                    const std::string& more_required = "") {
  std::string props, values, required;
  for (int i = 0; i < n; ++i) {
    std::string sep = i ? "," : "";
    props += sep + "\"" + FieldName(i) + R"(":{"type":"string","minLength":1})";
    values += sep + "\"" + FieldName(i) + "\":\"v" + std::to_string(i) + "\"";
    required += sep + "\"" + FieldName(i) + "\"";
  }
  if (!more.empty()) props += "," + more;
  if (!more_values.empty()) values += "," + more_values;
  if (!more_required.empty()) required += "," + more_required;
  return {LongSchema(props, "[" + required + "]"), "{" + values + "}"};
}

bool TreeHasText(const gui::Tree& tree, std::string_view text) {
  for (const gui::Node& n : tree.nodes()) {
    if (tree.Text(n).find(text) != std::string_view::npos) return true;
  }
  return false;
}

class OffscreenForm : public testing::PluginsFixture {
 protected:
  void Load(const LongForm& f) {
    api::PluginSettings a{.revision = "r1"};
    a.schema.text = f.schema;
    a.values.text = f.values;
    ASSERT_TRUE(form.Load(a)) << f.schema;
  }
  // One frame of a page holding the form and a button after it.
  bool Frame() {
    bool valid = false;
    host.SetView([&](gui::Ui& ui) {
      ui.Root().Children([&] {
        gui::El page = ui.Scroll("page");
        page.Grow(1);
        page.Children([&] {
          ui.Column("form").Width(gui::Pct(100)).Shrink(0).Children([&] {
            valid = PluginFormTopLevel(ui, v(), kit, form);
          });
          ui.Button("after").Height(40).Shrink(0);
        });
      });
    });
    host.Frame();
    return valid;
  }
  bool Settle() {
    for (int i = 0; i < 3; ++i) Frame();
    return Frame();
  }
  bool Built(std::string_view key) { return host.Bounds(key).has_value(); }
  bool InView(std::string_view key) {
    std::optional<gui::Rect> r = host.Bounds(key);
    return r && r->y >= -0.5f && r->Bottom() <= kFormPageHeight + 0.5f;
  }
  bool FocusInView() {
    const gui::Tree& t = host.LastTree();
    uint32_t f = t.Find(host.ui().FocusedId());
    if (f == gui::kNoNode) return false;
    const gui::Rect& r = t.at(f).geo.window;
    return r.y >= -0.5f && r.Bottom() <= kFormPageHeight + 0.5f;
  }
  // The field's own column (inside the box the list keeps it in).
  std::optional<gui::Rect> FieldBounds(std::string_view path) {
    const gui::Tree& t = host.LastTree();
    std::optional<gui::Rect> out;
    for (const gui::Node& n : t.nodes()) {
      if (t.Key(n) == path) out = n.geo.window;
    }
    return out;
  }
  // Wheels the page down until key is in view; false when it never gets there.
  bool ScrollTo(std::string_view key) {
    for (int i = 0; i < 200 && !InView(key); ++i) {
      host.Wheel({450, 300}, {0, 120});
      Frame();
    }
    Frame();
    return InView(key);
  }
  // The field whose row holds the keyboard focus ("" when none).
  std::string FocusedField() {
    const gui::Tree& t = host.LastTree();
    uint32_t f = t.Find(host.ui().FocusedId());
    if (f == gui::kNoNode) return "";
    for (uint32_t i = t.at(f).parent; i != gui::kNoNode; i = t.at(i).parent) {
      std::string_view k = t.Key(t.at(i));
      if (k.starts_with("/f") && k.find('/', 1) == std::string_view::npos) return std::string(k);
    }
    return "";
  }

  PluginSettingsForm form;
  gui::HeadlessHost host{clock, gui::HeadlessOptions{{900, kFormPageHeight}, 1}};
  desktopkit::Kit kit = desktopkit::For(false);
};

TEST_F(OffscreenForm, DrawsTheFieldsInViewOnly) {
  Load(TextFields(80));
  EXPECT_TRUE(Settle());
  EXPECT_TRUE(Built("/f00"));
  EXPECT_FALSE(Built("/f40"));
  // A page of rows about 55 high, and some beyond it: far fewer than all of them.
  EXPECT_LT(host.LastTree().size(), 1500u);
  // Rows are parted by the card's 1 px divider, as when every row was drawn.
  EXPECT_FLOAT_EQ(FieldBounds("/f01")->y, FieldBounds("/f00")->Bottom() + 1);
  EXPECT_FALSE(form.IsDirty());
}

TEST_F(OffscreenForm, AnErrorFarBelowCountsAndShowsOnceScrolledTo) {
  Load(TextFields(80));
  form.values["f55"] = Value::String("");
  EXPECT_FALSE(Settle());
  EXPECT_FALSE(Built("/f55"));
  EXPECT_FALSE(TreeHasText(host.LastTree(), "长度不能少于 1 个字符。"));
  ASSERT_TRUE(ScrollTo("/f55"));
  EXPECT_FALSE(Frame());
  EXPECT_TRUE(TreeHasText(host.LastTree(), "长度不能少于 1 个字符。"));
  // Fixed where it shows, the form is valid again, wherever the page stands.
  form.values["f55"] = Value::String("x");
  EXPECT_TRUE(Settle());
}

TEST_F(OffscreenForm, RequiredBlocksFarBelowAreAddedAsIfDrawn) {
  Load(TextFields(60,
                  R"("z_list":{"type":"array","items":{"type":"string"},"minItems":1},)"
                  R"("z_obj":{"type":"object","additionalProperties":false,"required":["n"],)"
                  R"("properties":{"n":{"type":"integer","minimum":1}}})",
                  "", R"("z_list","z_obj")"));
  EXPECT_FALSE(Settle());  // the empty list is too short, and n must be 1 or more
  EXPECT_FALSE(Built("/z_list"));
  ASSERT_TRUE(form.values.contains("z_list"));
  EXPECT_EQ(form.values.at("z_list").ToJson(), "[]");
  EXPECT_EQ(form.values.at("z_obj").ToJson(), "{}");
  EXPECT_TRUE(form.IsDirty());  // so the unsaved toast shows
}

TEST_F(OffscreenForm, TabIntoAFieldBelowScrollsItIn) {
  Load(TextFields(80));
  Settle();
  host.Click(host.Center("/f00"));
  host.Click(host.Center("input"));  // the first field's text input
  Frame();
  ASSERT_EQ(FocusedField(), "/f00");
  for (int i = 1; i <= 30; ++i) {
    host.PressKey(gui::KeyCode::kTab);
    Frame();
    ASSERT_EQ(FocusedField(), FieldName(i).insert(0, "/")) << "Tab " << i;
  }
  Settle();
  EXPECT_TRUE(FocusInView());
  host.TypeText("x");
  Frame();
  EXPECT_NE(form.values.at("f30").string_value().find('x'), std::string::npos);
  EXPECT_TRUE(form.touched.contains("/f30"));
  // Shift+Tab walks back up past rows scrolled out above.
  for (int i = 29; i >= 15; --i) {
    host.PressKey(gui::KeyCode::kTab, gui::kModShift);
    Frame();
    ASSERT_EQ(FocusedField(), FieldName(i).insert(0, "/")) << "Shift+Tab " << i;
  }
  Settle();
  EXPECT_TRUE(FocusInView());
}

TEST_F(OffscreenForm, AFieldThatGrowsPushesTheNextOneDown) {
  Load(TextFields(3, R"("f03":{"type":"array","items":{"type":"string"}})", R"("f03":[])"));
  Settle();
  for (int n = 1; n <= 6; ++n) {
    host.Click(host.Center("add"));
    Settle();
    ASSERT_EQ(form.values.at("f03").items().size(), size_t(n));
  }
  EXPECT_GT(FieldBounds("/f03")->h, 6 * 30);
  // The last row, after the list, sits right below it.
  EXPECT_FLOAT_EQ(host.Bounds("after")->y, host.Bounds("form")->Bottom());
}

TEST_F(OffscreenForm, AFieldFarBelowThatGrewIsPlacedByItsNewHeight) {
  std::string list = R"("f70":{"type":"array","items":{"type":"string"}})";
  Load(TextFields(70, list + R"(,"f71":{"type":"string"})", R"("f70":[])"));
  ASSERT_TRUE(ScrollTo("/f71"));  // every row measured, the list as an empty one
  for (int i = 0; i < 100; ++i) host.Wheel({450, 300}, {0, -400});
  Settle();
  ASSERT_FALSE(Built("/f70"));
  // Reloaded with many items while it is out of view.
  std::string items = R"("f70":[)";
  for (int i = 0; i < 12; ++i) items += std::string(i ? "," : "") + "\"item\"";
  Load(TextFields(70, list + R"(,"f71":{"type":"string"})", items + "]"));
  Settle();
  ASSERT_TRUE(ScrollTo("/f71"));
  std::optional<gui::Rect> grown = FieldBounds("/f70");
  ASSERT_TRUE(grown);
  EXPECT_GT(grown->h, 12 * 30);
  EXPECT_FLOAT_EQ(FieldBounds("/f71")->y, grown->Bottom() + 1);
  EXPECT_TRUE(host.Bounds("11").has_value());  // its last item
}

TEST_F(OffscreenForm, AnUndrawnVerdictFollowsTheValueTheSecretsAndTheSchema) {
  // Not the last field, which is always drawn.
  const std::string token =
      R"("z_token":{"type":"string","writeOnly":true},"zz":{"type":"string"})";
  LongForm f = TextFields(60, token, "", R"("z_token")");
  Load(f);
  EXPECT_FALSE(Settle());  // required and not stored
  ASSERT_FALSE(Built("/z_token"));
  form.state.secrets["/z_token"] = true;
  EXPECT_TRUE(Settle());
  form.values["z_token"] = Value();  // cleared, which a required secret cannot be
  EXPECT_FALSE(Settle());
  form.values.erase("z_token");
  EXPECT_TRUE(Settle());
  // Another schema, the same values: f59 now needs two characters.
  f.schema.replace(f.schema.find(R"("f59":{"type":"string","minLength":1})"),
                   std::string(R"("f59":{"type":"string","minLength":1})").size(),
                   R"("f59":{"type":"string","minLength":9})");
  api::PluginSettings a{.revision = "r2", .secrets = {{"/z_token", true}}};
  a.schema.text = f.schema;
  a.values.text = f.values;
  ASSERT_TRUE(form.Load(a));
  ASSERT_FALSE(Built("/f59"));
  EXPECT_FALSE(Settle());
}

TEST_F(OffscreenForm, AnotherSchemaOfAsManyFieldsIsPlacedByItsOwnRows) {
  // Thirty tall lists, then thirty lines, every one of them measured on the way down.
  std::string lists, items = "[";
  for (int i = 0; i < 10; ++i) items += std::string(i ? "," : "") + "\"item\"";
  items += "]";
  std::string list_values;
  for (int i = 0; i < 30; ++i) {
    std::string sep = i ? "," : "";
    lists +=
        sep + "\"a" + std::to_string(100 + i) + R"(":{"type":"array","items":{"type":"string"}})";
    list_values += sep + "\"a" + std::to_string(100 + i) + "\":" + items;
  }
  Load(TextFields(30, lists, list_values));
  ASSERT_TRUE(ScrollTo("/f29"));
  for (int i = 0; i < 200; ++i) host.Wheel({450, 300}, {0, -400});
  Settle();
  // Sixty lines, under other names.
  Load(TextFields(60));
  Settle();
  const gui::Tree& t = host.LastTree();
  float content = t.at(t.FindKey("page")).geo.content_h;
  EXPECT_LT(content, 60 * 70 + 40);  // rows of about 55, the estimate 60 for those not drawn yet
}

TEST(SameValue, ComparesJsonNotItsText) {
  auto parse = [](std::string_view text) { return *base::json::Parse(text); };
  struct Case {
    std::string_view a, b;
    bool same;
  };
  const Case cases[] = {
      {"null", "null", true},
      {"true", "false", false},
      {"1", "1.0", false},
      {R"("a")", R"("a")", true},
      {"[1,[2]]", "[1,[2]]", true},
      {"[1,2]", "[1]", false},
      {R"({"a":1})", R"({"a":1})", true},
      {R"({"a":1})", R"({"b":1})", false},
      {R"({"a":[true]})", R"({"a":[false]})", false},
      {"[]", "{}", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SameValue(parse(c.a), parse(c.b)), c.same) << c.a << " " << c.b;
  }
}

// The fields the form leaves undrawn are settled by the rules drawing follows: the same values
// and the same verdict, shape by shape.
TEST_F(OffscreenForm, SettledFieldsMatchDrawnOnes) {
  struct Case {
    std::string properties, required, values;
    std::map<std::string, bool> secrets;
  };
  const std::string obj = R"({"type":"object","additionalProperties":false,"required":["k"],)"
                          R"("properties":{"k":{"type":"array","items":{"type":"integer"}},)"
                          R"("t":{"type":"string","writeOnly":true}}})";
  const Case cases[] = {
      {R"("s":{"type":"string","writeOnly":true})", R"(["s"])", "{}", {}},
      {R"("s":{"type":"string","writeOnly":true})", R"(["s"])", "{}", {{"/s", true}}},
      {R"("s":{"type":"string","writeOnly":true,"minLength":4})", "[]", R"({"s":"ab"})", {}},
      {R"("s":{"type":"string","writeOnly":true})", R"(["s"])", R"({"s":null})", {}},
      {R"("e":{"type":"string","enum":["a","b"]})", R"(["e"])", R"({"e":"c"})", {}},
      {R"("e":{"type":"string","enum":["a","b"]})", "[]", "{}", {}},
      {R"("n":{"type":"integer","minimum":1})", R"(["n"])", "{}", {}},
      {R"("n":{"type":"integer","maximum":3})", "[]", R"({"n":2.5})", {}},
      {R"("n":{"type":"number"})", "[]", R"({"n":"abc"})", {}},
      {R"("b":{"type":"boolean"})", R"(["b"])", R"({"b":"yes"})", {}},
      {R"("t":{"type":"string","maxLength":2})", "[]", R"({"t":123})", {}},
      {R"("l":{"type":"array","items":{"type":"string","minLength":2},"maxItems":2})",
       "[]",
       R"({"l":["a","bb","cc"]})",
       {}},
      {R"("l":{"type":"array","items":{"type":"integer"}})", "[]", R"({"l":"no list"})", {}},
      {R"("l":{"type":"array","items":{"type":"boolean"}})", R"(["l"])", "{}", {}},
      {R"("o":)" + obj, R"(["o"])", "{}", {}},
      {R"("o":)" + obj, "[]", R"({"o":{"k":[1,"x"],"t":"s"}})", {{"/o/t", true}}},
      {R"("o":)" + obj, "[]", R"({"o":7})", {}},
      {R"("a":{"type":"string","maxLength":3,"x-zuvi-ui":{"widget":"textarea"}})",
       R"(["a"])",
       R"({"a":12345})",
       {}},
      {R"("a":{"type":"string","x-zuvi-ui":{"widget":"textarea"}})", R"(["a"])", "{}", {}},
  };
  gui::HeadlessHost tall{clock, gui::HeadlessOptions{{900, 3000}, 1}};
  for (const Case& c : cases) {
    api::PluginSettings a{.revision = "r1", .secrets = c.secrets};
    a.schema.text = LongSchema(c.properties, c.required);
    a.values.text = c.values;
    PluginSettingsForm drawn, settled;
    ASSERT_TRUE(drawn.Load(a)) << c.properties << " " << c.values;
    ASSERT_TRUE(settled.Load(a));
    bool drawn_valid = false;
    tall.SetView([&](gui::Ui& ui) {
      ui.Root().Children([&] { drawn_valid = PluginFormTopLevel(ui, v(), kit, drawn); });
    });
    tall.Frame();
    bool settled_valid = SettleObject(settled.schema, settled.values, "", settled.state.secrets);
    EXPECT_EQ(settled_valid, drawn_valid) << c.properties << " " << c.values;
    EXPECT_EQ(ObjectValue(settled.values).ToJson(), ObjectValue(drawn.values).ToJson())
        << c.properties << " " << c.values;
  }
}

}  // namespace
}  // namespace zuvi::desktopui::plugins
