#include "app/desktop/internal/desktopui/workspaces/plugins/settings_form.h"

#include <string>

#include <gtest/gtest.h>

namespace zuvi::desktopui::plugins {
namespace {

using base::json::Value;

const char kSchema[] =
    R"({"$schema":"https://json-schema.org/draft/2020-12/schema","x-zuvi-settings-version":1,)"
    R"("type":"object","additionalProperties":false,"properties":{)"
    R"("tag":{"type":"string"},"limit":{"type":"number"},"blob":{"type":"string"}}})";

api::PluginSettings Answer(std::string values, std::string revision = "r1",
                           std::string schema = kSchema) {
  api::PluginSettings a;
  a.revision = std::move(revision);
  a.schema.text = std::move(schema);
  a.values.text = std::move(values);
  return a;
}

TEST(PluginSettingsForm, LoadKeepsNumberTextAndACanonicalCopy) {
  PluginSettingsForm f;
  EXPECT_FALSE(f.IsDirty());  // not ready
  ASSERT_TRUE(f.Load(Answer(R"({"tag":"x","limit":1.50})")));
  EXPECT_TRUE(f.ready);
  EXPECT_EQ(f.values.at("limit").number_text(), "1.50");
  EXPECT_EQ(f.saved_values, R"({"limit":1.50,"tag":"x"})");
  EXPECT_FALSE(f.IsDirty());

  f.values["limit"] = Value::Number("1.5");  // the same number, another text: a change
  EXPECT_TRUE(f.IsDirty());
  f.values["limit"] = Value::Number("1.50");
  EXPECT_FALSE(f.IsDirty());
  f.values["limit"] = Value::Number("abc");  // cannot be encoded: counts as unsaved
  EXPECT_TRUE(f.IsDirty());
  EXPECT_FALSE(SaveBytes(f).has_value());
}

TEST(PluginSettingsForm, FailedLoadChangesNothing) {
  PluginSettingsForm f;
  ASSERT_TRUE(f.Load(Answer(R"({"tag":"x"})")));
  f.values["tag"] = Value::String("edited");
  f.touched.insert("/tag");
  f.message = "earlier";
  for (const api::PluginSettings& bad : {Answer(R"({"tag":"y"})", "r2", "{"), Answer("[1]", "r2"),
                                         Answer(R"({"a":1,"a":2})", "r2")}) {
    EXPECT_FALSE(f.Load(bad).has_value());
    EXPECT_EQ(f.state.revision, "r1");
    EXPECT_EQ(f.values.at("tag").string_value(), "edited");
    EXPECT_TRUE(f.touched.contains("/tag"));
    EXPECT_EQ(f.message, "earlier");
  }
  // A good answer replaces the edits and clears what belonged to them.
  ASSERT_TRUE(f.Load(Answer(R"({"tag":"y"})", "r2")));
  EXPECT_EQ(f.state.revision, "r2");
  EXPECT_TRUE(f.touched.empty());
  EXPECT_TRUE(f.message.empty());
  EXPECT_FALSE(f.IsDirty());
}

TEST(SaveBytes, ExactlyTheLimitIsSentOneMoreIsNot) {
  PluginSettingsForm f;
  ASSERT_TRUE(f.Load(Answer("{}")));
  // {"blob":"…"} takes 11 bytes around the text.
  f.values["blob"] = Value::String(std::string(kMaxSettingsBytes - 11, 'a'));
  std::optional<std::string> bytes = SaveBytes(f);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(bytes->size(), kMaxSettingsBytes);
  f.values["blob"] = Value::String(std::string(kMaxSettingsBytes - 10, 'a'));
  EXPECT_FALSE(SaveBytes(f).has_value());
}

// A required field the user left alone shows its starting value, and a save sends that value:
// the service refuses values missing a required field.
TEST(SaveBytes, RequiredFieldsLeftAloneAreSentAsTheyAreShown) {
  const std::string schema =
      R"({"$schema":"https://json-schema.org/draft/2020-12/schema","x-zuvi-settings-version":1,)"
      R"("type":"object","additionalProperties":false,)"
      R"("required":["tag","limit","mode","token","nested"],"properties":{)"
      R"("tag":{"type":"string"},)"
      R"("limit":{"type":"integer","default":10,"minimum":1},)"
      R"("mode":{"type":"string","enum":["fast","slow"]},)"
      R"("token":{"type":"string","writeOnly":true},)"
      R"("ratio":{"type":"number","default":0.5},)"
      R"("nested":{"type":"object","additionalProperties":false,"required":["depth"],)"
      R"("properties":{)"
      R"("depth":{"type":"integer","default":3},"note":{"type":"string"}}},)"
      R"("extra":{"type":"object","additionalProperties":false,"required":["depth"],)"
      R"("properties":{)"
      R"("depth":{"type":"integer","default":3}}}}})";
  PluginSettingsForm f;
  base::Status loaded = f.Load(Answer(R"({"nested":{}})", "r1", schema));
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_FALSE(f.IsDirty()) << "nothing was edited";
  f.values["tag"] = Value::String("x");
  std::optional<std::string> bytes = SaveBytes(f);
  ASSERT_TRUE(bytes.has_value());
  // The write-only token, the optional ratio and the absent optional object stay out.
  EXPECT_EQ(*bytes, R"({"limit":10,"mode":"fast","nested":{"depth":3},"tag":"x"})");

  // Stored and edited values are sent as they are.
  ASSERT_TRUE(f.Load(Answer(R"({"limit":7,"mode":"slow","nested":{"depth":1}})", "r2", schema)));
  f.values["limit"] = Value::Number("8");
  bytes = SaveBytes(f);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(*bytes, R"({"limit":8,"mode":"slow","nested":{"depth":1},"tag":""})");
}

TEST(NextSuggestedInstanceID, FirstFreeNumberElseExtra) {
  auto plugins = [](int from, int to) {
    std::vector<api::PluginInfo> out;
    api::PluginInfo base;
    base.id = "impl";
    out.push_back(base);
    for (int n = from; n <= to; ++n) {
      api::PluginInfo p;
      p.id = "impl." + std::to_string(n);
      out.push_back(p);
    }
    return out;
  };
  EXPECT_EQ(NextSuggestedInstanceID("impl", {}), "impl.2");
  EXPECT_EQ(NextSuggestedInstanceID("impl", plugins(2, 3)), "impl.4");
  EXPECT_EQ(NextSuggestedInstanceID("impl", plugins(3, 5)), "impl.2");
  EXPECT_EQ(NextSuggestedInstanceID("impl", plugins(2, 98)), "impl.99");
  EXPECT_EQ(NextSuggestedInstanceID("impl", plugins(2, 99)), "impl.extra");
}

}  // namespace
}  // namespace zuvi::desktopui::plugins
