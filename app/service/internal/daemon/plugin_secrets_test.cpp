// Plugin secrets at rest: which values are sealed, that the plugin gets them back in the clear,
// that a sealed value opens only for its own plugin, field and key, and what happens without a
// usable key.
#include "app/service/internal/daemon/plugin_secrets.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/service/internal/daemon/plugin_settings_test_util.h"
#include "platform/sealed_value.h"
#include "base/fs.h"
#include "base/json.h"
#include "base/random.h"

namespace zuvi::daemon {
namespace {

using base::json::Value;
using platform::kSealedPrefix;
using platform::LooksSealed;

constexpr std::string_view kSecretsSchema =
    R"({"$schema":"https://json-schema.org/draft/2020-12/schema","x-zuvi-settings-version":1,)"
    R"("type":"object","additionalProperties":false,"properties":{)"
    R"("tag":{"type":"string"},)"
    R"("token":{"type":"string","writeOnly":true},)"
    R"("account":{"type":"object","additionalProperties":false,"properties":{)"
    R"("user":{"type":"string"},"password":{"type":"string","writeOnly":true}}}}})";

plugin::settings::Definition SecretsDef() { return testing::SchemaOf(kSecretsSchema); }
using testing::Json;
using testing::Values;

platform::SecretKey RandomSecretKey() {
  std::array<uint8_t, platform::kSecretKeyBytes> bytes;
  base::RandomBytes(bytes);
  return platform::SecretKey(bytes);
}

bool IsSealedText(const Value& v) {
  return v.kind() == Value::Kind::kString && LooksSealed(v.string_value());
}

constexpr std::string_view kClearSecrets =
    R"({"tag":"a","token":"s3cret","account":{"user":"me","password":"pw"}})";

TEST(PluginSecretsTest, SecretsAreSealedAndRevealedWhileOtherValuesStayClear) {
  const PluginSecrets secrets(RandomSecretKey());
  base::Result<plugin::Config> sealed =
      secrets.Seal(SecretsDef(), "me.plugin", Values(kClearSecrets));
  ASSERT_TRUE(sealed) << sealed.error().message();
  EXPECT_EQ(sealed->at("tag").string_value(), "a");
  EXPECT_TRUE(IsSealedText(sealed->at("token")));
  const Value* account = &sealed->at("account");
  EXPECT_EQ(account->Find("user")->string_value(), "me");
  EXPECT_TRUE(IsSealedText(*account->Find("password")));
  const std::string text = Json(*sealed);
  for (std::string_view clear : {"s3cret", "\"pw\""}) {
    EXPECT_EQ(text.find(clear), std::string::npos) << clear;
  }
  EXPECT_FALSE(HoldsClearSecrets(SecretsDef(), *sealed));
  EXPECT_TRUE(HoldsClearSecrets(SecretsDef(), Values(kClearSecrets)));

  std::vector<std::string> unreadable;
  EXPECT_EQ(Json(secrets.Reveal("me.plugin", *sealed, &unreadable)), Json(Values(kClearSecrets)));
  EXPECT_TRUE(unreadable.empty());

  // Sealing again changes nothing that is sealed already; a null secret stays null.
  base::Result<plugin::Config> again = secrets.Seal(SecretsDef(), "me.plugin", *sealed);
  ASSERT_TRUE(again);
  EXPECT_EQ(Json(*again), text);
  base::Result<plugin::Config> cleared =
      secrets.Seal(SecretsDef(), "me.plugin", Values(R"({"tag":"a","token":null})"));
  ASSERT_TRUE(cleared);
  EXPECT_EQ(Json(*cleared), R"({"tag":"a","token":null})");
}

TEST(PluginSecretsTest, ASealedValueOpensOnlyForItsPluginFieldAndKey) {
  const PluginSecrets secrets(RandomSecretKey());
  base::Result<plugin::Config> sealed =
      secrets.Seal(SecretsDef(), "me.plugin", Values(kClearSecrets));
  ASSERT_TRUE(sealed);
  const Value token = sealed->at("token");
  std::string tampered = token.string_value();
  tampered[tampered.size() - 3] = tampered[tampered.size() - 3] == 'A' ? 'B' : 'A';

  struct Case {
    std::string name;
    std::string id;
    plugin::Config stored;
    const PluginSecrets* by;
    std::string pointer;
  };
  const PluginSecrets other(RandomSecretKey());
  const PluginSecrets none(base::Error("no key"));
  const Case cases[] = {
      {"another plugin", "me.other", {{"token", token}}, &secrets, "/token"},
      {"another field", "me.plugin", {{"tag", token}}, &secrets, "/tag"},
      {"another key", "me.plugin", {{"token", token}}, &other, "/token"},
      {"no key", "me.plugin", {{"token", token}}, &none, "/token"},
      {"a changed text", "me.plugin", {{"token", Value::String(tampered)}}, &secrets, "/token"},
      {"a cut text",
       "me.plugin",
       {{"token", Value::String(std::string(kSealedPrefix) + "AAAA")}},
       &secrets,
       "/token"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> unreadable;
    const plugin::Config got = c.by->Reveal(c.id, c.stored, &unreadable);
    EXPECT_EQ(Json(got), Json(c.stored)) << "a value that does not open is kept sealed";
    EXPECT_EQ(unreadable, std::vector<std::string>{c.pointer});
  }
}

TEST(PluginSecretsTest, WithoutAKeyNothingNewIsSealedAndNothingIsLost) {
  const PluginSecrets none(base::Error("plugin secrets key: broken"));
  EXPECT_FALSE(none.available());
  ASSERT_NE(none.error(), nullptr);
  base::Result<plugin::Config> refused =
      none.Seal(SecretsDef(), "me.plugin", Values(kClearSecrets));
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find("plugin secrets key: broken"), std::string::npos);
  // Values without a clear secret need no key.
  base::Result<plugin::Config> plain =
      none.Seal(SecretsDef(), "me.plugin", Values(R"({"tag":"a"})"));
  ASSERT_TRUE(plain);
  EXPECT_EQ(Json(*plain), R"({"tag":"a"})");
  // Clear values from before sealing still reach their plugin.
  EXPECT_EQ(Json(none.Reveal("me.plugin", Values(kClearSecrets))), Json(Values(kClearSecrets)));
}

TEST(PluginSecretsTest, TheProfileKeyIsCreatedOnceAndKeepsOpeningWhatItSealed) {
  const std::string dir = ::testing::TempDir() + base::UniqueName("zuvi-plugin-secrets-");
  ASSERT_TRUE(base::MkdirAll(dir));
  base::Result<plugin::Config> sealed = base::Err("not sealed");
  {
    const PluginSecrets secrets = PluginSecrets::Open(dir);
    ASSERT_TRUE(secrets.available()) << secrets.error()->message();
    sealed = secrets.Seal(SecretsDef(), "me.plugin", Values(kClearSecrets));
    ASSERT_TRUE(sealed);
  }
  EXPECT_EQ(Json(PluginSecrets::Open(dir).Reveal("me.plugin", *sealed)),
            Json(Values(kClearSecrets)));

  // A key file others may read is not used.
  std::filesystem::permissions(dir + "/" + std::string(kPluginSecretsKeyFile),
                               std::filesystem::perms::group_read,
                               std::filesystem::perm_options::add);
  const PluginSecrets exposed = PluginSecrets::Open(dir);
  EXPECT_FALSE(exposed.available());
  ASSERT_NE(exposed.error(), nullptr);
  EXPECT_TRUE(exposed.error()->Is(platform::kErrBadSecretKeyFile));
  (void)base::RemoveAll(dir);
}

}  // namespace
}  // namespace zuvi::daemon
