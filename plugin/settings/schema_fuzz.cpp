// Random settings schemas and stored values as a plugin ships them: parsing the schema, decoding
// values and checking them against a parsed schema never crash or hang.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/fuzz.h"
#include "plugin/settings/settings.h"

namespace zuvi::plugin::settings {
namespace {

namespace fuzz = base::fuzz;

constexpr std::string_view kFuzzSchemaHead =
    R"("$schema":"https://json-schema.org/draft/2020-12/schema","x-zuvi-settings-version":1,)"
    R"("type":"object","additionalProperties":false)";

std::string FuzzRoot(std::string_view properties) {
  return "{" + std::string(kFuzzSchemaHead) + ",\"properties\":{" + std::string(properties) + "}}";
}

TEST(SettingsFuzz, SchemasAndValuesSurvive) {
  const std::vector<std::string> corpus = {
      FuzzRoot(R"("f":{"type":"string","maxLength":40,"default":"x","title":"F"})"),
      FuzzRoot(R"("level":{"type":"integer","enum":[1,2],"minimum":0,"title":"Level",)"
               R"("x-zuvi-ui":{"i18n":{"de":{"title":"Stufe"}}}})"),
      FuzzRoot(R"("o":{"type":"object","additionalProperties":false,"properties":)"
               R"({"a":{"type":"number","maximum":1.5},"b":{"type":"boolean"}}},)"
               R"("l":{"type":"array","items":{"type":"string"},"maxItems":3})"),
      R"({"f":"abc","level":2,"o":{"a":1.25,"b":true},"l":["x","y"]})",
  };
  auto base_def = Parse(corpus[2]);
  ASSERT_TRUE(base_def) << base_def.error().message();
  ASSERT_TRUE(Parse(corpus[0]));
  ASSERT_TRUE(Parse(corpus[1]));
  fuzz::Options opt;
  opt.iterations = 6000;
  opt.dictionary = {"\"type\":",    "\"properties\":{", "\"enum\":[",
                    "\"minimum\":", "\"$ref\":",        "\"pattern\":\"(a*)*b\"",
                    "1e400",        "\"oneOf\":[",      "\"x-zuvi-ui\":{"};
  fuzz::Run(corpus, opt, [&](std::string_view in) {
    auto def = Parse(in);
    auto values = DecodeValues(in);
    if (!values) return;
    for (const auto& [key, value] : *values) {
      (void)ValidateField(base_def->root, value);
      if (def) (void)ValidateField(def->root, value);
    }
  });
}

}  // namespace
}  // namespace zuvi::plugin::settings
