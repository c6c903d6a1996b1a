#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/plugins/builtinclassify/builtinclassify.h"
#include "internal/plugins/plugintest/fake_process_context.h"

namespace zuvi::builtinclassify {
namespace {

using plugins::plugintest::FakeProcessContext;
using plugins::plugintest::TextItem;
using Tags = std::vector<std::string>;

class NullHost final : public plugin::Host {
 public:
  void Notify(const base::Context&, std::string_view) override {}
};

Tags TagsOf(const Plugin& p, std::string text) { return p.Classify(TextItem(std::move(text))); }

TEST(ClassifyTest, TextTable) {
  auto p = New({}, {}, {"builtin:json", "builtin:table_text", "builtin:ipv6", "builtin:date"});
  ASSERT_TRUE(p);
  struct Case {
    std::string text;
    Tags want;
  };
  const Case cases[] = {
      {"#A1b2C3", {"builtin:color", "builtin:text"}},
      {"#a1b2c3ff", {"builtin:color", "builtin:text"}},
      {"#a1b2c3\n", {"builtin:text"}},
      {"v1.2.3", {"builtin:text", "builtin:version"}},
      {"v1.2.3-rc.1", {"builtin:text", "builtin:version"}},
      {"v01.2.3", {"builtin:text"}},
      {"v1.2.3+build", {"builtin:text"}},
      {"123E4567-e89b-12d3-a456-426614174000", {"builtin:text", "builtin:uuid"}},
      {"192.168.0.1", {"builtin:ipv4", "builtin:text"}},
      {"256.1.1.1", {"builtin:text"}},
      {"01.1.1.1", {"builtin:text"}},
      {"/usr/local/bin/", {"builtin:path", "builtin:text"}},
      {"~/notes.txt", {"builtin:path", "builtin:text"}},
      {"C:\\Users\\ann\\file.txt", {"builtin:path", "builtin:text"}},
      {"\"C:/Program Files/app\"", {"builtin:path", "builtin:text"}},
      {"\\\\server\\share\\dir", {"builtin:path", "builtin:text"}},
      {"C:\\bad|name", {"builtin:text"}},
      {"not a path", {"builtin:text"}},
      {"mail ann@example.com", {"builtin:email", "builtin:text"}},
      {R"({"ok":true})", {"builtin:json", "builtin:text"}},
      {"A,B\n1,2", {"builtin:table_text", "builtin:text"}},
      {"2001:db8::1", {"builtin:ipv6", "builtin:text"}},
      {"2028-02-29", {"builtin:date", "builtin:text"}},
      {"see https://example.com/x", {"builtin:link", "builtin:text"}},
      {"obsidian://open?vault=x", {"builtin:link", "builtin:text"}},
      {"int main() {\n  return 0;\n}\n", {"builtin:code", "builtin:text"}},
      {"Dear Ann,\nthanks for lunch.\nBye", {"builtin:text"}},
  };
  for (const Case& c : cases) EXPECT_EQ(TagsOf(**p, c.text), c.want) << c.text;
}

TEST(ClassifyTest, KindTags) {
  auto p = New({}, {}, {});
  ASSERT_TRUE(p);
  struct Case {
    std::string type;
    Tags want;
  };
  const Case cases[] = {{"image", {"builtin:image"}},
                        {"files", {"builtin:files"}},
                        {"directory", {"builtin:folder"}},
                        {"directory_reference", {"builtin:folder"}}};
  for (const Case& c : cases) {
    plugin::Item item;
    item.type = c.type;
    EXPECT_EQ((*p)->Classify(item), c.want) << c.type;
  }
}

TEST(ClassifyTest, LongTextIsExaminedAsAPrefix) {
  auto p = New({{"needle", "found"}}, {}, {});
  ASSERT_TRUE(p);
  std::string text = "needle ann@example.com " + std::string(kMaxExamineBytes, 'x');
  EXPECT_EQ(TagsOf(**p, text), (Tags{"builtin:email", "builtin:text", "found"}));
  // Past the examined prefix nothing counts.
  std::string late(kMaxExamineBytes, 'x');
  late += " needle";
  EXPECT_EQ(TagsOf(**p, late), (Tags{"builtin:text"}));
  // An address cut by the end of the prefix is not reported.
  std::string cut(kMaxExamineBytes - 10, ' ');
  cut += "ann@example.com and more";
  EXPECT_EQ(TagsOf(**p, cut), (Tags{"builtin:text"}));
}

TEST(ProcessTest, InitReadsSettingsAndAddsTags) {
  Plugin p;
  NullHost host;
  auto rules = base::json::Parse(R"([{"pattern":"(?i)invoice","tag":"billing"}])");
  auto disabled = base::json::Parse(R"(["builtin:email"])");
  ASSERT_TRUE(rules && disabled);
  plugin::Config config{{"rules", *rules}, {"disabled_default_tags", *disabled}};
  ASSERT_TRUE(p.Init(base::Context::Background(), host, config));
  FakeProcessContext pc(TextItem("Invoice for ann@example.com"));
  ASSERT_TRUE(p.Process(base::Context::Background(), pc));
  EXPECT_EQ(pc.Policy().tags, (Tags{"billing", "builtin:text"}));
  EXPECT_EQ(p.Spec().processor_stage, "annotate");
  EXPECT_EQ(p.Spec().capabilities, (Tags{"processor"}));
}

TEST(ProcessTest, InitRefusesBrokenSettings) {
  NullHost host;
  auto bad_rules = base::json::Parse(R"([{"pattern":"(","tag":"x"}])");
  auto bad_type = base::json::Parse(R"("builtin:email")");
  ASSERT_TRUE(bad_rules && bad_type);
  for (const auto& config : {plugin::Config{{"rules", *bad_rules}},
                             plugin::Config{{"disabled_default_tags", *bad_type}}}) {
    Plugin p;
    auto st = p.Init(base::Context::Background(), host, config);
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().Is(plugin::kErrInvalidConfig));
  }
}

}  // namespace
}  // namespace zuvi::builtinclassify
