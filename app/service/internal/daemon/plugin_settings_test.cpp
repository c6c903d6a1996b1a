// An installed plugin's settings: which schema files are taken, how secrets stay out of what is
// read back and survive an edit that leaves them out, and the refusals an edit meets.
#include "app/service/internal/daemon/plugin_settings.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "app/service/internal/daemon/plugin_settings_test_util.h"
#include "base/encoding.h"
#include "base/fs.h"
#include "base/json.h"
#include "base/rooted_dir.h"
#include "engine/core/error.h"

namespace zuvi::daemon {
namespace {

namespace fs = std::filesystem;

std::string Sha256Hex(std::string_view bytes) {
  uint8_t digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  return base::EncodeHex(std::span<const uint8_t>(digest));
}

constexpr std::string_view kSchema =
    R"({"$schema":"https://json-schema.org/draft/2020-12/schema","x-zuvi-settings-version":1,)"
    R"("type":"object","additionalProperties":false,"required":["tag"],"properties":{)"
    R"("tag":{"type":"string","minLength":1},)"
    R"("limit":{"type":"integer","minimum":1,"maximum":10},)"
    R"("token":{"type":"string","writeOnly":true},)"
    R"("account":{"type":"object","additionalProperties":false,"properties":{)"
    R"("user":{"type":"string"},"password":{"type":"string","writeOnly":true}}}}})";

plugin::settings::Definition Def() { return testing::SchemaOf(kSchema); }
using testing::Json;
using testing::Values;

TEST(PluginSettingsTest, SecretsAreNamedButNeverReadBack) {
  const plugin::Config stored =
      Values(R"({"tag":"a","token":"s3cret","account":{"user":"me","password":"pw"},"limit":3})");
  const api::PluginSettings state = SettingsState(Def(), stored);
  EXPECT_EQ(state.values.text, R"({"account":{"user":"me"},"limit":3,"tag":"a"})");
  EXPECT_EQ(state.secrets,
            (std::map<std::string, bool>{{"/account/password", true}, {"/token", true}}));
  EXPECT_EQ(state.schema.text, Def().data);
  EXPECT_EQ(state.revision, SettingsRevision(stored));
  EXPECT_NE(state.revision, SettingsRevision(Values(R"({"tag":"a"})")));
  // The same values written in another order are the same revision.
  EXPECT_EQ(SettingsRevision(Values(R"({"limit":3,"tag":"a"})")),
            SettingsRevision(Values(R"({"tag":"a","limit":3})")));
}

TEST(PluginSettingsTest, EditsKeepClearOrReplaceSecrets) {
  const plugin::Config stored =
      Values(R"({"tag":"a","token":"old","account":{"user":"me","password":"pw"}})");
  struct Case {
    std::string name;
    std::string edit;
    std::string stored;  // the values to store, as JSON
  };
  const Case cases[] = {
      {"secrets left out are kept", R"({"tag":"b","account":{"user":"you"}})",
       R"({"account":{"user":"you","password":"pw"},"tag":"b","token":"old"})"},
      {"null clears a secret", R"({"tag":"b","token":null,"account":{"password":null}})",
       R"({"account":{},"tag":"b"})"},
      {"a value replaces it", R"({"tag":"b","token":"new"})", R"({"tag":"b","token":"new"})"},
  };
  for (const Case& c : cases) {
    base::Result<plugin::Config> got = ApplySettingsEdit(Def(), stored, c.edit);
    ASSERT_TRUE(got) << c.name << ": " << got.error().message();
    EXPECT_EQ(Json(*got), c.stored) << c.name;
  }
}

TEST(PluginSettingsTest, EditsRefusedWithTheSchemasPathAndCode) {
  struct Case {
    std::string edit;
    std::string message;
  };
  const Case cases[] = {
      {R"({"tag":"a","limit":11})", "settings: range at /limit"},
      {R"({"tag":""})", "settings: length at /tag"},
      {R"({"limit":2})", "settings: required at /tag"},
      {R"({"tag":"a","colour":"red"})", "settings: unknown_property at "},
      {R"({"tag":"a","account":{"user":5}})", "settings: type at /account/user"},
      {R"({"tag":null})", "settings: type at /tag"},
      {R"(["tag"])", "settings: type at "},
      {"", "settings: invalid_json at "},
  };
  for (const Case& c : cases) {
    base::Result<plugin::Config> got = ApplySettingsEdit(Def(), {}, c.edit);
    ASSERT_FALSE(got) << c.edit;
    EXPECT_EQ(engine::ErrorOf(got.error()).message, c.message) << c.edit;
    EXPECT_EQ(engine::ErrorOf(got.error()).code, "invalid_argument") << c.edit;
  }
  EXPECT_TRUE(NeedsSettings(Def(), {}));
  EXPECT_FALSE(NeedsSettings(Def(), Values(R"({"tag":"a"})")));
}

class SettingsSchemaFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zuvi-settings-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  void Write(std::string_view text) {
    std::ofstream(dir_ + "/settings.schema.json", std::ios::binary) << text;
  }

  // The schema read as a plugin of kind with the declared digest; "" when accepted.
  std::string Refusal(std::string_view kind, std::string digest, bool* found = nullptr) {
    base::Result<base::RootedDir> dir = base::RootedDir::Open(dir_);
    EXPECT_TRUE(dir);
    plugin::Spec spec;
    spec.settings_sha256 = std::move(digest);
    auto got = ReadSettingsSchema(*dir, "plugins/x", kind, spec);
    if (found != nullptr) *found = got && got->has_value();
    return got ? "" : engine::ErrorOf(got.error()).message;
  }

  std::string dir_;
};

TEST_F(SettingsSchemaFileTest, TheFileIsTakenOnlyAsDeclared) {
  const std::string digest = Sha256Hex(kSchema);
  bool found = true;
  EXPECT_EQ(Refusal("process", "", &found), "");
  EXPECT_FALSE(found) << "no file, no digest: no settings";
  EXPECT_EQ(Refusal("process", digest),
            "plugins/x/settings.schema.json is missing (the plugin declares a settings schema)");

  Write(kSchema);
  EXPECT_EQ(Refusal("process", digest, &found), "");
  EXPECT_TRUE(found);
  EXPECT_EQ(Refusal("lua", "", &found), "");
  EXPECT_TRUE(found) << "a Lua declaration has no digest";
  EXPECT_EQ(Refusal("process", ""),
            "plugins/x/settings.schema.json is not declared (the plugin's settings_sha256 is "
            "empty)");
  EXPECT_EQ(Refusal("process", std::string(64, 'a')),
            "plugins/x/settings.schema.json does not match the plugin's settings_sha256");

  Write(R"({"type":"object","properties":{"a":{"type":"string","pattern":"x"}}})");
  EXPECT_EQ(Refusal("lua", "").rfind("plugins/x/settings.schema.json: settings: ", 0), 0u);

  fs::remove(dir_ + "/settings.schema.json");
  fs::create_directory_symlink("/", dir_ + "/settings.schema.json");
  EXPECT_EQ(Refusal("lua", ""), "plugins/x/settings.schema.json is not a regular file");
}

}  // namespace
}  // namespace zuvi::daemon
