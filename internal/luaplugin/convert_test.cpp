#include "internal/luaplugin/convert.h"

#include <gtest/gtest.h>

#include <string>

#include "internal/luaplugin/lua_test_util.h"

namespace zuvi::luaplugin {
namespace {

using namespace std::chrono_literals;

class ConvertTest : public LuaStateTest {
 protected:
  // The configuration {"k": <json>} as a table's text, or "error: <message>".
  std::string ConvertKey(const std::string& json) {
    auto v = base::json::Parse(json);
    if (!v) return "bad test json: " + v.error().message();
    plugin::Config cfg{{"k", *v}};
    auto t = ConfigTable(L.get(), cfg);
    if (!t) return "error: " + t.error().message();
    return Dump(luavm::LValue::Table(*t));
  }
};

// A value reached from the top through n keys and list positions: the key "k", then n-1 arrays.
std::string Nested(int n, const std::string& leaf) {
  return std::string(static_cast<size_t>(n - 1), '[') + leaf +
         std::string(static_cast<size_t>(n - 1), ']');
}

TEST_F(ConvertTest, ConfigValues) {
  struct Case {
    std::string json;
    std::string want;
  } cases[] = {
      {"true", "{k=true}"},
      {"false", "{k=false}"},
      {"null", "{}"},
      {"-7", "{k=-7}"},
      {"1.5", "{k=1.5}"},
      {"2e3", "{k=2000}"},
      {"\"a\\u0000b\"", std::string("{k=\"a\0b\"}", 9)},
      {"[1, null, 3]", "{k={1,3}}"},
      {"[]", "{k={}}"},
      {"{\"a\": 1, \"b\": null, \"c\": [\"x\"]}", "{k={a=1,c={\"x\"}}}"},
      // A later duplicate member wins, also when it is null.
      {"{\"a\": 1, \"a\": 2}", "{k={a=2}}"},
      {"{\"a\": 1, \"a\": null}", "{k={}}"},
      // Integers wider than signed 64 bits (unsigned ones) have no Lua counterpart here.
      {"18446744073709551615", "error: unsupported config value"},
      {"[1, 9223372036854775808]", "error: unsupported config value"},
      {"1e400", "error: unsupported config value"},
      {Nested(16, "1"), "{k=" + std::string(15, '{') + "1" + std::string(15, '}') + "}"},
      {Nested(17, "1"), "error: too deep"},
      {Nested(17, "null"), "error: too deep"},
      {Nested(17, "{}"), "error: too deep"},
      {Nested(16, "{\"x\": 1}"), "error: too deep"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ConvertKey(c.json), c.want) << c.json;
  }
}

TEST_F(ConvertTest, EmptyConfigIsAnEmptyTable) {
  auto t = ConfigTable(L.get(), {});
  ASSERT_TRUE(t);
  EXPECT_EQ(Dump(luavm::LValue::Table(*t)), "{}");
}

TEST_F(ConvertTest, TooDeepIsRecognisedThroughTheKind) {
  auto v = base::json::Parse(Nested(17, "1"));
  ASSERT_TRUE(v);
  auto t = ConfigTable(L.get(), {{"k", *v}});
  ASSERT_FALSE(t);
  EXPECT_TRUE(t.error().Is(kErrConfigTooDeep));
}

TEST_F(ConvertTest, ItemTableKeysInOrder) {
  struct Case {
    plugin::Item item;
    std::string want;
  } cases[] = {
      {plugin::Item{},
       "{id=\"\",type=\"\",text=\"\",formats={},files={},"
       "origin={kind=\"\",device_id=\"\",plugin_id=\"\"}}"},
      {plugin::Item{.source_application = sourceapp::Application{},
                    .id = "i1",
                    .type = "files",
                    .text = "hi",
                    .formats = {"text/plain", "text/html"},
                    .files = {{"a.txt", 3}, {"b", 0}},
                    .origin = {"remote_device", "d1", "p1"}},
       "{id=\"i1\",type=\"files\",text=\"hi\",formats={\"text/plain\",\"text/html\"},"
       "files={{name=\"a.txt\",size=3},{name=\"b\",size=0}},"
       "origin={kind=\"remote_device\",device_id=\"d1\",plugin_id=\"p1\"}}"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Dump(luavm::LValue::Table(ItemTable(L.get(), c.item))), c.want);
  }
}

TEST_F(ConvertTest, PolicyTable) {
  struct Case {
    plugin::Policy policy;
    std::string want;
  } cases[] = {
      {{}, "{persist=false,sync=false,tags={},expire_ms=0}"},
      {{true, true, {"a", "b"}, 1900us}, "{persist=true,sync=true,tags={\"a\",\"b\"},expire_ms=1}"},
      {{false, true, {}, 86400000ms}, "{persist=false,sync=true,tags={},expire_ms=86400000}"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Dump(luavm::LValue::Table(PolicyTable(L.get(), c.policy))), c.want);
  }
}

TEST_F(ConvertTest, EventTableKeepsMillisecondsExact) {
  luavm::LTable* t = EventTable(L.get(), {"item.deleted", "i9", (int64_t{1} << 53)});
  EXPECT_EQ(Dump(luavm::LValue::Table(t)).substr(0, 40),
            "{kind=\"item.deleted\",item_id=\"i9\",at_ms=");
  luavm::LValue at = t->RawGetString(L->NewString("at_ms").AsString());
  ASSERT_TRUE(at.IsNumber());
  EXPECT_EQ(static_cast<int64_t>(at.AsNumber()), int64_t{1} << 53);
}

}  // namespace
}  // namespace zuvi::luaplugin
