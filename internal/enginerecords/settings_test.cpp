#include "internal/enginerecords/settings.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "base/json.h"
#include "internal/enginerecords/error.h"
#include "internal/enginerecords/tags.h"

namespace zuvi::enginerecords {
namespace {

constexpr int64_t k4GiB = 4294967296;

std::string ValidationMessage(const Settings& s) {
  base::Status st = s.Validate();
  if (st) return "";
  const Error* e = FindError(st.error());
  if (e == nullptr || e->code != "invalid_argument") return "not invalid_argument";
  return e->message;
}

TEST(SettingsTest, DefaultsMatchTheTable) {
  const Settings d = DefaultSettings();
  EXPECT_EQ(d.storage.max_bytes, k4GiB);
  EXPECT_TRUE(d.history.auto_cleanup);
  EXPECT_EQ(d.history.retention_days, 180);
  EXPECT_EQ(d.history.max_items, 0);
  EXPECT_EQ(d.history.excluded_tags, std::vector<std::string>{"favorite"});
  EXPECT_EQ(d.limits.max_file_bytes, 1073741824);
  EXPECT_EQ(d.limits.max_total_bytes, k4GiB);
  EXPECT_EQ(d.sync.cross_network_file_max_bytes, 104857600);
  EXPECT_TRUE(d.sync.lan_direct.enabled);
  EXPECT_FALSE(d.sync.directories.automatic);
  EXPECT_EQ(d.sync.relay, RelaySyncSettings{});
  EXPECT_TRUE(d.sync.enabled && d.sync.automatic && d.sync.files && d.sync.introductions);
  EXPECT_FALSE(d.sync.on_restore);
  EXPECT_TRUE(d.backend_policies.empty());
  EXPECT_TRUE(d.Validate().has_value());
  EXPECT_FALSE(d.IsZero());
  EXPECT_TRUE(Settings{}.IsZero());
}

TEST(SettingsTest, ZeroValueFailsOnlyAtTheTotalLimit) {
  EXPECT_EQ(ValidationMessage(Settings{}),
            "limits.max_total_bytes: must be between 1 byte and 4294967296 bytes (4GiB)");
}

TEST(SettingsTest, EachCheckWithItsExactMessage) {
  struct Case {
    const char* name;
    std::function<void(Settings&)> change;
    std::string want;  // empty: passes
  };
  const std::string kHistory = "history: invalid count or retention";
  const std::string kStorage = "storage.max_bytes: must be 0 or between 1GiB and 8GiB";
  const std::string kName = "device_name: at most 64 characters, one line";
  const std::string kRendezvous = "rendezvous_url: must be an http(s) URL";
  const std::string kRelayUrl = "sync.relay.url: must be a valid http(s) origin";
  const std::string kKey = "sync.relay.access_key: invalid access key";
  const std::string kAuto = "auto_file_max_bytes: must be between 0 and 4294967296 bytes (4GiB)";
  const Case cases[] = {
      {"max_items -1", [](Settings& s) { s.history.max_items = -1; }, kHistory},
      {"max_items 1000001", [](Settings& s) { s.history.max_items = 1000001; }, kHistory},
      {"retention 36500", [](Settings& s) { s.history.retention_days = 36500; }, ""},
      {"retention 36501", [](Settings& s) { s.history.retention_days = 36501; }, kHistory},
      {"empty tag", [](Settings& s) { s.history.excluded_tags = {""}; },
       "a tag must be 1..64 characters of the universal character set"},
      {"storage 1GiB-1", [](Settings& s) { s.storage.max_bytes = 1073741823; }, kStorage},
      {"storage 1GiB", [](Settings& s) { s.storage.max_bytes = 1073741824; }, ""},
      {"storage 8GiB", [](Settings& s) { s.storage.max_bytes = 8589934592; }, ""},
      {"storage 8GiB+1", [](Settings& s) { s.storage.max_bytes = 8589934593; }, kStorage},
      {"storage 0", [](Settings& s) { s.storage.max_bytes = 0; }, ""},
      {"cross network", [](Settings& s) { s.sync.cross_network_file_max_bytes = 104857601; },
       "sync.cross_network_file_max_bytes: must be between 0 and 100MiB"},
      {"name 66 bytes",
       [](Settings& s) {
         s.device_name.clear();
         for (int i = 0; i < 22; ++i) s.device_name += "\xE4\xB8\xAD";
       },
       kName},
      {"name trimmed", [](Settings& s) { s.device_name = "   abcde  "; }, ""},
      {"name line feed", [](Settings& s) { s.device_name = "a\nb"; }, kName},
      {"rendezvous slashes", [](Settings& s) { s.rendezvous_url = "https://pair.example.com///"; },
       ""},
      {"rendezvous ftp", [](Settings& s) { s.rendezvous_url = "ftp://pair.example.com"; },
       kRendezvous},
      {"rendezvous no host", [](Settings& s) { s.rendezvous_url = "https://"; }, kRendezvous},
      {"rendezvous capitals", [](Settings& s) { s.rendezvous_url = "HTTPS://pair.example.com"; },
       ""},
      {"relay url ok", [](Settings& s) { s.sync.relay.url = " https://relay.example.com/ "; }, ""},
      {"relay url query", [](Settings& s) { s.sync.relay.url = "https://relay.example.com?a=1"; },
       kRelayUrl},
      {"relay max", [](Settings& s) { s.sync.relay.max_bytes = 104857601; },
       "sync.relay.max_bytes: must be between 0 and 100MiB"},
      {"key 512", [](Settings& s) { s.sync.relay.access_key = std::string(512, 'k'); }, ""},
      {"key 513", [](Settings& s) { s.sync.relay.access_key = std::string(513, 'k'); }, kKey},
      {"key line feed", [](Settings& s) { s.sync.relay.access_key = "key\n"; }, kKey},
      {"auto -1", [](Settings& s) { s.backend_policies["a.b"].auto_file_max_bytes = -1; }, kAuto},
      {"auto 4GiB", [](Settings& s) { s.backend_policies["a.b"].auto_file_max_bytes = k4GiB; }, ""},
      {"file bytes 0", [](Settings& s) { s.limits.max_file_bytes = 0; }, ""},
      {"file bytes 4GiB+1", [](Settings& s) { s.limits.max_file_bytes = k4GiB + 1; },
       "limits.max_file_bytes: must be between 0 (no separate limit) and 4294967296 bytes (4GiB)"},
      {"total bytes 0", [](Settings& s) { s.limits.max_total_bytes = 0; },
       "limits.max_total_bytes: must be between 1 byte and 4294967296 bytes (4GiB)"},
  };
  for (const Case& c : cases) {
    Settings s = DefaultSettings();
    c.change(s);
    const Settings before = s;
    EXPECT_EQ(ValidationMessage(s), c.want) << c.name;
    EXPECT_EQ(s, before) << c.name << ": validation changed the record";
  }
}

TEST(SettingsTest, ChecksRunInTheirOrder) {
  Settings s = DefaultSettings();
  s.limits.max_total_bytes = 0;
  s.storage.max_bytes = 1;
  s.history.max_items = -1;
  EXPECT_EQ(ValidationMessage(s), "history: invalid count or retention");
  s.history.max_items = 0;
  EXPECT_EQ(ValidationMessage(s), "storage.max_bytes: must be 0 or between 1GiB and 8GiB");
}

TEST(SettingsTest, JsonKeepsTheAccessKeyOut) {
  Settings s = DefaultSettings();
  s.sync.relay.access_key = "secret";
  s.backend_policies["zuvi.peer"] = DefaultBackendPolicy();
  const std::string out = *base::json::Marshal(s.WithoutSecrets());
  EXPECT_EQ(out.find("secret"), std::string::npos);
  EXPECT_NE(out.find(R"("relay":{"enabled":false,"has_access_key":true})"), std::string::npos)
      << out;
  EXPECT_TRUE(out.starts_with(R"({"storage":{"max_bytes":4294967296},"history":{)")) << out;
  EXPECT_NE(out.find(R"("backend_policies":{"zuvi.peer":{"text":true,"images":true,"files":true,)"
                     R"("auto_file_max_bytes":0}})"),
            std::string::npos);

  auto back = base::json::Unmarshal<Settings>(R"({"sync":{"relay":{"access_key":"x"}}})");
  ASSERT_TRUE(back.has_value());
  EXPECT_TRUE(back->sync.relay.access_key.empty());

  SettingsState state{7, DefaultSettings()};
  EXPECT_EQ(base::json::Marshal(state)->substr(0, 26), R"({"revision":"7","value":{")");
}

TEST(ResourcePolicyTest, WithDefaults) {
  auto p = ResourcePolicy{}.WithDefaults();
  ASSERT_TRUE(p.has_value());
  const ResourcePolicy want{8589934592, 32,     1800000,   1024, 1800000, 1024,
                            1800000,    100000, 604800000, 16,   128,     8};
  EXPECT_EQ(*p, want);

  ResourcePolicy kept{};
  kept.event_buffer = 4;
  EXPECT_EQ(kept.WithDefaults()->event_buffer, 4);

  ResourcePolicy too_many{};
  too_many.max_sync_backends = 33;
  EXPECT_EQ(ErrorOf(too_many.WithDefaults().error()).message,
            "MaxSyncBackends must be between 1 and 32");

  ResourcePolicy negative{};
  negative.received_ttl_ms = -1;
  EXPECT_EQ(ErrorOf(negative.WithDefaults().error()),
            (Error{"invalid_argument", "resource policy values must not be negative"}));
}

TEST(TagsTest, Normalisation) {
  auto tags = NormalizeTags({"b", "a", "b", "\xE4\xB8\xAD"});
  ASSERT_TRUE(tags.has_value());
  EXPECT_EQ(*tags, (std::vector<std::string>{"a", "b", "\xE4\xB8\xAD"}));
  EXPECT_TRUE(NormalizeTags({std::string(64, 'x')}).has_value());
  EXPECT_FALSE(NormalizeTags({std::string(65, 'x')}).has_value());
  EXPECT_FALSE(NormalizeTags({"\xFF"}).has_value());
  for (const std::string& control : {std::string("a\0b", 3), std::string("a\tb"),
                                     std::string("a\x7f"), std::string("\xC2\x85")}) {
    auto refused = NormalizeTags({"ok", control});
    ASSERT_FALSE(refused.has_value()) << control;
    EXPECT_EQ(ErrorOf(refused.error()).message, "a tag must not contain control characters");
  }
  std::vector<std::string> many;
  for (int i = 0; i < 1001; ++i) many.push_back(std::to_string(i));
  EXPECT_EQ(ErrorOf(NormalizeTags(many).error()).message, "at most 1000 tags");
  std::vector<std::string> dupes(4000, "same");
  EXPECT_TRUE(NormalizeTags(dupes).has_value());
  dupes.push_back("same");
  EXPECT_EQ(ErrorOf(NormalizeTags(dupes).error()).message, "too many tags");
}

}  // namespace
}  // namespace zuvi::enginerecords
