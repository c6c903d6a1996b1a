#include "app/service/internal/daemon/plugin_catalogue.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

namespace zuvi::daemon {
namespace {

TEST(ParsePluginCatalogue, KeepsGoodEntriesAndNamesTheOthers) {
  std::string text = R"({"version": 2, "plugins": [
    {"id": "clip", "name": "Clip", "repository": "plugins/clip", "ref": "abc"},
    {"id": "abs", "name": "Abs", "repository": "/srv/abs"},
    {"id": "web", "name": "Web", "repository": "https://example.test/web"},
    {"id": "clip", "name": "Again", "repository": "x"},
    {"id": "nameless", "repository": "x"},
    {"id": "norepo", "name": "No repo"},
    {"id": 5, "name": "Bad"},
    "not an entry"
  ]})";
  auto got = ParsePluginCatalogue(text, "/cat/dir");
  ASSERT_TRUE(got) << got.error().message();
  ASSERT_EQ(got->plugins.size(), 3u);
  EXPECT_EQ(got->version, 2);
  EXPECT_EQ(got->source, "local");
  EXPECT_EQ(got->plugins[0].repository, "/cat/dir/plugins/clip");
  EXPECT_EQ(got->plugins[0].ref, "abc");
  EXPECT_EQ(got->plugins[1].repository, "/srv/abs");
  EXPECT_EQ(got->plugins[2].repository, "https://example.test/web");
  for (std::string_view named : {"clip (duplicate id)", "nameless (no name)",
                                 "norepo (no repository)", "#6 (malformed)", "#7 (malformed)"}) {
    EXPECT_NE(got->warning.find(named), std::string::npos) << named << " in " << got->warning;
  }
}

TEST(ParsePluginCatalogue, RefusesWhatIsNoCatalogue) {
  for (std::string_view text : {"", "[]", "{}", R"({"plugins": {}})", "{"}) {
    EXPECT_FALSE(ParsePluginCatalogue(text, "/d")) << text;
  }
  auto many = std::string(R"({"plugins": [)");
  for (size_t i = 0; i <= kMaxCatalogueEntries; ++i) {
    many += (i ? "," : "") + std::string(R"({"id": "p)") + std::to_string(i) +
            R"(", "name": "n", "repository": "r"})";
  }
  many += "]}";
  auto got = ParsePluginCatalogue(many, "/d");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->plugins.size(), kMaxCatalogueEntries);
  EXPECT_NE(got->warning.find("too many entries"), std::string::npos);
}

class PluginCatalogueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zuvi-catalogue-XXXXXX";
    char* made = mkdtemp(tmpl);
    ASSERT_NE(made, nullptr);
    dir_ = made;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  void Write(std::string_view text) { std::ofstream(dir_ + "/catalogue.json") << text; }
  std::string dir_;
};

TEST_F(PluginCatalogueTest, ReadsAtFirstRequestAndOnRefresh) {
  PluginCatalogue none("");
  auto missing_env = none.Get(false);
  ASSERT_FALSE(missing_env);
  EXPECT_NE(missing_env.error().message().find("ZUVI_PLUGIN_CATALOGUE"), std::string::npos);

  PluginCatalogue cat(dir_);
  auto missing_file = cat.Get(false);
  ASSERT_FALSE(missing_file);
  EXPECT_NE(missing_file.error().message().find("catalogue.json"), std::string::npos);

  Write(R"({"plugins": [{"id": "a", "name": "A", "repository": "a"}]})");
  auto first = cat.Get(false);
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(first->plugins.size(), 1u);
  Write(R"({"plugins": [{"id": "a", "name": "A", "repository": "a"},
                        {"id": "b", "name": "B", "repository": "b"}]})");
  EXPECT_EQ(cat.Get(false)->plugins.size(), 1u);
  EXPECT_EQ(cat.Get(true)->plugins.size(), 2u);
  Write("not json");
  EXPECT_FALSE(cat.Get(true));
}

}  // namespace
}  // namespace zuvi::daemon
