#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.h"

namespace zuvi::base {
namespace {

std::string WireString(std::string_view s) {
  std::string out;
  json::AppendString(out, s);
  return out;
}

struct StringCase {
  const char* name;
  std::string in;
  std::string want;
};

TEST(JsonWriterTest, StringsFollowTheWireRules) {
  const StringCase cases[] = {
      {"plain", "hello", R"("hello")"},
      {"empty", "", R"("")"},
      {"quote and backslash", "a\"b\\c", R"("a\"b\\c")"},
      {"short escapes", "\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {"other controls lower-case hex", std::string("\x00\x01\x1f\x0b", 4),
       R"("\u0000\u0001\u001f\u000b")"},
      {"delete is raw", "\x7f", "\"\x7f\""},
      {"html characters", "<a href='x'>&</a>", R"("\u003ca href='x'\u003e\u0026\u003c/a\u003e")"},
      {"slash is raw", "a/b", R"("a/b")"},
      {"line and paragraph separators", "a\u2028b\u2029c", R"("a\u2028b\u2029c")"},
      {"other U+20xx stays raw", "\u2027\u202a", "\"\u2027\u202a\""},
      {"two and three byte", "é中", "\"é中\""},
      {"emoji", "😀👍🏽", "\"😀👍🏽\""},
      {"lone continuation byte", "a\x80z", "\"a\\ufffdz\""},
      {"bytes never valid", "\xC0\xC1\xF5\xFF", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},
      {"overlong slash", "\xC0\xAF", "\"\\ufffd\\ufffd\""},
      {"overlong three byte", "\xE0\x80\xAF", "\"\\ufffd\\ufffd\\ufffd\""},
      {"overlong four byte", "\xF0\x8F\xBF\xBF", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},
      {"encoded surrogate", "\xED\xA0\x80", "\"\\ufffd\\ufffd\\ufffd\""},
      {"past U+10FFFF", "\xF4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},
      {"truncated at end", "x\xE4\xB8", "\"x\\ufffd\\ufffd\""},
      {"truncated before ascii", "\xE4\xB8z", "\"\\ufffd\\ufffdz\""},
      {"largest code point", "\xF4\x8F\xBF\xBF", "\"\xF4\x8F\xBF\xBF\""},
      {"replacement char stays raw", "\xEF\xBF\xBD", "\"\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WireString(c.in), c.want) << c.name;
  }
}

TEST(JsonWriterTest, AppendStringAppends) {
  std::string out = "{";
  json::AppendString(out, "k");
  EXPECT_EQ(out, R"({"k")");
}

TEST(JsonWriterTest, FloatsUseShortestTextAndExponentOnlyAtTheEdges) {
  const struct {
    double in;
    const char* want;
  } cases[] = {
      {0.0, "0"},
      {-0.0, "-0"},
      {1.0, "1"},
      {-2.5, "-2.5"},
      {0.1, "0.1"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {-1.5e21, "-1.5e+21"},
      {1e-6, "0.000001"},
      {1e-7, "1e-7"},
      {1.5e-7, "1.5e-7"},
      {1.2345e-10, "1.2345e-10"},
      {123456789.125, "123456789.125"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
  };
  for (const auto& c : cases) {
    std::string out;
    ASSERT_TRUE(json::AppendNumber(out, c.in)) << c.want;
    EXPECT_EQ(out, c.want);
  }
}

TEST(JsonWriterTest, Float32UsesItsOwnShortestText) {
  std::string out;
  ASSERT_TRUE(json::AppendNumber(out, 0.1f));
  EXPECT_EQ(out, "0.1");
}

TEST(JsonWriterTest, NonFiniteFloatsAreRefusedWithThePath) {
  for (double x : {std::nan(""), std::numeric_limits<double>::infinity(),
                   -std::numeric_limits<double>::infinity()}) {
    std::string out;
    EXPECT_FALSE(json::AppendNumber(out, x));
    EXPECT_EQ(out, "");
  }
  auto r = json::Marshal(std::vector<std::optional<double>>{1.0, std::nan("")});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(json::kErrValue));
  EXPECT_EQ(r.error().message(), "json: field \"[1]\": unsupported value NaN");
}

TEST(JsonWriterTest, IntegersAsDecimal) {
  EXPECT_EQ(*json::Marshal(std::numeric_limits<int64_t>::min()), "-9223372036854775808");
  EXPECT_EQ(*json::Marshal(std::numeric_limits<uint64_t>::max()), "18446744073709551615");
  EXPECT_EQ(*json::Marshal(int8_t{-5}), "-5");
  EXPECT_EQ(*json::Marshal(uint8_t{200}), "200");
}

enum class Tint { kNone, kRed, kBlue, kUnnamed };

struct Sample {
  std::string text;
  int32_t count = 0;
  uint64_t revision = 0;
  bool on = false;
  double ratio = 0;
  std::vector<uint8_t> data;
  std::vector<std::string> tags;
  std::vector<std::string> notes;
  std::map<std::string, int> scores;
  std::optional<int> limit;
  Tint tint = Tint::kNone;
  json::Raw extra;
};

}  // namespace
}  // namespace zuvi::base

namespace zuvi::base::json {
template <>
struct EnumNames<Tint> {
  static constexpr std::array<std::pair<Tint, std::string_view>, 3> kList{
      {{Tint::kNone, ""}, {Tint::kRed, "red"}, {Tint::kBlue, "blue"}}};
};
template <>
struct Fields<Sample> {
  static constexpr auto kList = FieldList{
      Field("text", &Sample::text),
      Field("count", &Sample::count),
      Field("revision", &Sample::revision, kString),
      Field("on", &Sample::on),
      Field("ratio", &Sample::ratio),
      Field("data", &Sample::data),
      Field("tags", &Sample::tags, kEmptyAsNull),
      Field("notes", &Sample::notes),
      Field("scores", &Sample::scores),
      Field("limit", &Sample::limit),
      Field("tint", &Sample::tint),
      Field("extra", &Sample::extra),
  };
};
}  // namespace zuvi::base::json

namespace zuvi::base {
namespace {

TEST(JsonWriterTest, DefaultRecordWritesEveryFieldInOrder) {
  EXPECT_EQ(*json::Marshal(Sample{}),
            R"({"text":"","count":0,"revision":"0","on":false,"ratio":0,"data":"",)"
            R"("tags":null,"notes":[],"scores":{},"limit":null,"tint":"","extra":null})");
}

TEST(JsonWriterTest, FilledRecord) {
  Sample s;
  s.text = "a<b";
  s.count = -3;
  s.revision = std::numeric_limits<uint64_t>::max();
  s.on = true;
  s.ratio = 0.25;
  s.data = {0x00, 0xff, 0x10, 0x7f};
  s.tags = {"x"};
  s.notes = {"n1", "n2"};
  s.scores = {{"b", 2}, {"a", 1}, {"B", 3}};
  s.limit = 7;
  s.tint = Tint::kBlue;
  s.extra.text = R"({"k":[1,2]})";
  EXPECT_EQ(*json::Marshal(s),
            R"({"text":"a\u003cb","count":-3,"revision":"18446744073709551615","on":true,)"
            R"("ratio":0.25,"data":"AP8Qfw==","tags":["x"],"notes":["n1","n2"],)"
            R"("scores":{"B":3,"a":1,"b":2},"limit":7,"tint":"blue","extra":{"k":[1,2]}})");
}

TEST(JsonWriterTest, UnnamedEnumValueIsAnError) {
  Sample s;
  s.tint = Tint::kUnnamed;
  auto r = json::Marshal(s);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(json::kErrValue));
  EXPECT_EQ(r.error().message(), "json: field \"tint\": enum value 3 has no name");
}

struct Sparse {
  std::string s;
  int64_t i = 0;
  uint64_t rev = 0;
  bool b = false;
  double f = 0;
  std::vector<uint8_t> bytes;
  std::vector<int> list;
  std::map<std::string, int> map;
  std::optional<int> opt;
  Tint tint = Tint::kNone;
  json::Raw raw;
  json::Value value;
};

}  // namespace
}  // namespace zuvi::base

namespace zuvi::base::json {
template <>
struct Fields<Sparse> {
  static constexpr auto kList = FieldList{
      Field("s", &Sparse::s, kOmitEmpty),
      Field("i", &Sparse::i, kOmitEmpty),
      Field("rev", &Sparse::rev, kOmitEmpty | kString),
      Field("b", &Sparse::b, kOmitEmpty),
      Field("f", &Sparse::f, kOmitEmpty),
      Field("bytes", &Sparse::bytes, kOmitEmpty),
      Field("list", &Sparse::list, kOmitEmpty),
      Field("map", &Sparse::map, kOmitEmpty),
      Field("opt", &Sparse::opt, kOmitEmpty),
      Field("tint", &Sparse::tint, kOmitEmpty),
      Field("raw", &Sparse::raw, kOmitEmpty),
      Field("value", &Sparse::value, kOmitEmpty),
  };
};
}  // namespace zuvi::base::json

namespace zuvi::base {
namespace {

TEST(JsonWriterTest, OmitEmptyLeavesOutEachKindOfEmpty) {
  EXPECT_EQ(*json::Marshal(Sparse{}), "{}");

  // One field set at a time: only that one appears.
  const struct {
    void (*set)(Sparse&);
    const char* want;
  } cases[] = {
      {[](Sparse& x) { x.s = "v"; }, R"({"s":"v"})"},
      {[](Sparse& x) { x.i = -1; }, R"({"i":-1})"},
      {[](Sparse& x) { x.rev = 9; }, R"({"rev":"9"})"},
      {[](Sparse& x) { x.b = true; }, R"({"b":true})"},
      {[](Sparse& x) { x.f = -0.5; }, R"({"f":-0.5})"},
      {[](Sparse& x) { x.bytes = {1}; }, R"({"bytes":"AQ=="})"},
      {[](Sparse& x) { x.list = {0}; }, R"({"list":[0]})"},
      {[](Sparse& x) {
         x.map = {{"k", 0}};
       },
       R"({"map":{"k":0}})"},
      {[](Sparse& x) { x.opt = 0; }, R"({"opt":0})"},  // set to zero is still set
      {[](Sparse& x) { x.tint = Tint::kRed; }, R"({"tint":"red"})"},
      {[](Sparse& x) { x.raw.text = "false"; }, R"({"raw":false})"},
      {[](Sparse& x) { x.value = json::Value::Bool(false); }, R"({"value":false})"},
  };
  for (const auto& c : cases) {
    Sparse x;
    c.set(x);
    EXPECT_EQ(*json::Marshal(x), c.want);
  }
}

struct Lists {
  std::vector<int> nil_list;
  std::vector<int> empty_list;
  std::map<std::string, int> nil_map;
  std::vector<uint8_t> nil_bytes;
};

}  // namespace
}  // namespace zuvi::base

namespace zuvi::base::json {
template <>
struct Fields<Lists> {
  static constexpr auto kList = FieldList{
      Field("nil_list", &Lists::nil_list, kEmptyAsNull),
      Field("empty_list", &Lists::empty_list),
      Field("nil_map", &Lists::nil_map, kEmptyAsNull),
      Field("nil_bytes", &Lists::nil_bytes, kEmptyAsNull),
  };
};
}  // namespace zuvi::base::json

namespace zuvi::base {
namespace {

TEST(JsonWriterTest, EmptyAsNullIsChosenPerField) {
  EXPECT_EQ(*json::Marshal(Lists{}),
            R"({"nil_list":null,"empty_list":[],"nil_map":null,"nil_bytes":null})");
  Lists full{{1}, {2}, {{"a", 1}}, {0xfb}};
  EXPECT_EQ(*json::Marshal(full),
            R"({"nil_list":[1],"empty_list":[2],"nil_map":{"a":1},"nil_bytes":"+w=="})");
}

struct Inner {
  std::string name;
};
struct Outer {
  Inner inner;
  std::vector<Inner> many;
  std::map<std::string, Inner> by_key;
  std::optional<Inner> maybe;
  std::vector<uint64_t> revisions;
};

}  // namespace
}  // namespace zuvi::base

namespace zuvi::base::json {
template <>
struct Fields<Inner> {
  static constexpr auto kList = FieldList{Field("name", &Inner::name)};
};
template <>
struct Fields<Outer> {
  static constexpr auto kList = FieldList{
      Field("inner", &Outer::inner, kOmitEmpty),  // records are never empty
      Field("many", &Outer::many),
      Field("by_key", &Outer::by_key),
      Field("maybe", &Outer::maybe, kOmitEmpty),
      Field("revisions", &Outer::revisions, kString),
  };
};
}  // namespace zuvi::base::json

namespace zuvi::base {
namespace {

TEST(JsonWriterTest, NestedRecordsMapsAndOptionals) {
  Outer o;
  EXPECT_EQ(*json::Marshal(o), R"({"inner":{"name":""},"many":[],"by_key":{},"revisions":[]})");
  o.inner.name = "i";
  o.many = {{"m0"}, {"m1"}};
  o.by_key = {{"z", {"last"}}, {"\xC3\xA9", {"accent"}}, {"a", {"first"}}};
  o.maybe = Inner{"opt"};
  o.revisions = {1, std::numeric_limits<uint64_t>::max()};
  EXPECT_EQ(*json::Marshal(o),
            R"({"inner":{"name":"i"},"many":[{"name":"m0"},{"name":"m1"}],)"
            R"("by_key":{"a":{"name":"first"},"z":{"name":"last"},"é":{"name":"accent"}},)"
            R"("maybe":{"name":"opt"},"revisions":["1","18446744073709551615"]})");
}

struct Point {
  int x = 0;
  int y = 0;
};

}  // namespace
}  // namespace zuvi::base

// A point travels as "x,y".
template <>
struct zuvi::base::json::Codec<zuvi::base::Point> {
  static Status Write(std::string& out, const Point& p) {
    AppendString(out, std::to_string(p.x) + "," + std::to_string(p.y));
    return {};
  }
  static Status Read(const Value& v, Point& p, const ReadOptions&) {
    if (v.kind() != Value::Kind::kString) return Err(kErrType, "expected \"x,y\"");
    const std::string& s = v.string_value();
    const size_t comma = s.find(',');
    if (comma == std::string::npos) return Err(kErrValue, "expected \"x,y\"");
    p.x = std::stoi(s.substr(0, comma));
    p.y = std::stoi(s.substr(comma + 1));
    return {};
  }
  static bool IsEmpty(const Point& p) { return p.x == 0 && p.y == 0; }
};

namespace zuvi::base {
namespace {

struct Shape {
  Point at;
  std::vector<Point> path;
};

}  // namespace
}  // namespace zuvi::base

template <>
struct zuvi::base::json::Fields<zuvi::base::Shape> {
  static constexpr auto kList =
      FieldList{Field("at", &Shape::at, kOmitEmpty), Field("path", &Shape::path)};
};

namespace zuvi::base {
namespace {

TEST(JsonWriterTest, CodecHooksServeBothDirections) {
  Shape s{{0, 0}, {{1, 2}, {-3, 4}}};
  auto text = json::Marshal(s);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, R"({"path":["1,2","-3,4"]})");
  auto back = json::Unmarshal<Shape>(R"({"at":"5,6","path":["7,8"]})");
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(back->at.x, 5);
  EXPECT_EQ(back->path.at(0).y, 8);

  auto bad = json::Unmarshal<Shape>(R"({"path":["7,8","nope"]})");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().Is(json::kErrValue));
  EXPECT_EQ(bad.error().message(), "json: field \"path[1]\": expected \"x,y\"");
}

TEST(JsonWriterTest, MarshalToAppends) {
  std::string out = "[";
  ASSERT_TRUE(json::MarshalTo(out, Inner{"n"}));
  EXPECT_EQ(out, R"([{"name":"n"})");
}

TEST(JsonWriterTest, IndentedTextNestsByTwoSpaces) {
  auto doc = json::Parse(R"({"a":1,"b":[],"c":{},"d":[true,{"e":"<x>"}],"f":null})");
  ASSERT_TRUE(doc);
  std::string out;
  doc->AppendIndentedJson(out);
  EXPECT_EQ(out,
            "{\n  \"a\": 1,\n  \"b\": [],\n  \"c\": {},\n  \"d\": [\n    true,\n    {\n"
            "      \"e\": \"\\u003cx\\u003e\"\n    }\n  ],\n  \"f\": null\n}");
}

}  // namespace
}  // namespace zuvi::base
