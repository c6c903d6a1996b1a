#include <gtest/gtest.h>

#include "app/p2p/transport.h"
#include "plugin/rpc/error.h"

namespace zuvi::p2p {
namespace {

namespace json = base::json;

TEST(Options, DefaultsAndGivenSettings) {
  base::Result<TransportOptions> d = ParseOptions({});
  ASSERT_TRUE(d);
  EXPECT_EQ(d->listen_host, "0.0.0.0");
  EXPECT_EQ(d->listen_port, kDefaultPort);
  EXPECT_TRUE(d->discovery);

  plugin::Config c;
  c["listen"] = json::Value::String("[::1]:0");
  c["keepalive_ms"] = json::Value::Number("250");
  c["discovery"] = json::Value::Bool(false);
  base::Result<TransportOptions> o = ParseOptions(c);
  ASSERT_TRUE(o);
  EXPECT_EQ(o->listen_host, "::1");
  EXPECT_EQ(o->listen_port, 0);
  EXPECT_EQ(o->keepalive_ms, 250);
  EXPECT_FALSE(o->discovery);
}

TEST(Options, WrongSettingsAreRefused) {
  const struct {
    const char* key;
    json::Value value;
  } cases[] = {
      {"listen", json::Value::String("no-port")},
      {"listen", json::Value::String(":47400")},
      {"listen", json::Value::Number("47400")},
      {"keepalive_ms", json::Value::Number("99")},
      {"keepalive_ms", json::Value::Number("600001")},
      {"keepalive_ms", json::Value::String("1000")},
      {"discovery", json::Value::String("yes")},
  };
  for (const auto& c : cases) {
    plugin::Config config;
    config[c.key] = c.value;
    base::Result<TransportOptions> o = ParseOptions(config);
    ASSERT_FALSE(o) << c.key << " " << c.value.ToJson();
    EXPECT_EQ(plugin::rpc::CodeOf(o.error()), plugin::rpc::kCodeInvalidConfig) << c.key;
  }
}

}  // namespace
}  // namespace zuvi::p2p
