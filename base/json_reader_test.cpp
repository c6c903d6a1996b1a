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

struct Part {
  std::string mime;
  int64_t size = 0;
  std::vector<uint8_t> data;
};

struct Clip {
  std::string id;
  uint64_t revision = 0;
  std::vector<Part> parts;
  std::optional<bool> pinned;
};

struct Ints {
  int8_t i8 = 0;
  uint8_t u8 = 0;
  int16_t i16 = 0;
  uint16_t u16 = 0;
  int32_t i32 = 0;
  uint32_t u32 = 0;
  int64_t i64 = 0;
  uint64_t u64 = 0;
  float f32 = 0;
  double f64 = 0;
};

enum class Mode { kOff, kOn };

struct Everything {
  std::string text;
  bool flag = false;
  int32_t count = 0;
  uint64_t revision = 0;
  double ratio = 0;
  float small = 0;
  std::vector<uint8_t> bytes;
  std::vector<std::string> tags;
  std::vector<bool> bits;
  std::map<std::string, int64_t> totals;
  std::optional<std::string> note;
  std::optional<uint64_t> since;
  Mode mode = Mode::kOff;
  json::Raw raw;
  json::Value dynamic;
  Part part;
  std::vector<Part> parts;

  bool operator==(const Everything& o) const {
    return text == o.text && flag == o.flag && count == o.count && revision == o.revision &&
           ratio == o.ratio && small == o.small && bytes == o.bytes && tags == o.tags &&
           bits == o.bits && totals == o.totals && note == o.note && since == o.since &&
           mode == o.mode && raw == o.raw && dynamic.ToJson() == o.dynamic.ToJson() &&
           part.mime == o.part.mime && part.size == o.part.size && part.data == o.part.data &&
           parts.size() == o.parts.size();
  }
};
}  // namespace
}  // namespace zuvi::base

namespace zuvi::base::json {
template <>
struct Fields<Part> {
  static constexpr auto kList =
      FieldList{Field("mime", &Part::mime), Field("size", &Part::size, kOmitEmpty),
                Field("data", &Part::data)};
};
template <>
struct Fields<Clip> {
  static constexpr auto kList =
      FieldList{Field("id", &Clip::id), Field("revision", &Clip::revision, kString),
                Field("parts", &Clip::parts), Field("pinned", &Clip::pinned, kOmitEmpty)};
};
template <>
struct Fields<Ints> {
  static constexpr auto kList =
      FieldList{Field("i8", &Ints::i8),   Field("u8", &Ints::u8),   Field("i16", &Ints::i16),
                Field("u16", &Ints::u16), Field("i32", &Ints::i32), Field("u32", &Ints::u32),
                Field("i64", &Ints::i64), Field("u64", &Ints::u64), Field("f32", &Ints::f32),
                Field("f64", &Ints::f64)};
};
template <>
struct EnumNames<Mode> {
  static constexpr std::array<std::pair<Mode, std::string_view>, 2> kList{
      {{Mode::kOff, "off"}, {Mode::kOn, "on"}}};
};
template <>
struct Fields<Everything> {
  static constexpr auto kList = FieldList{
      Field("text", &Everything::text),
      Field("flag", &Everything::flag),
      Field("count", &Everything::count),
      Field("revision", &Everything::revision, kString),
      Field("ratio", &Everything::ratio),
      Field("small", &Everything::small),
      Field("bytes", &Everything::bytes),
      Field("tags", &Everything::tags, kEmptyAsNull),
      Field("bits", &Everything::bits),
      Field("totals", &Everything::totals),
      Field("note", &Everything::note, kOmitEmpty),
      Field("since", &Everything::since, kString),
      Field("mode", &Everything::mode),
      Field("raw", &Everything::raw),
      Field("dynamic", &Everything::dynamic),
      Field("part", &Everything::part),
      Field("parts", &Everything::parts),
  };
};
}  // namespace zuvi::base::json

namespace zuvi::base {
namespace {

TEST(JsonReaderTest, ReadsARecord) {
  auto clip = json::Unmarshal<Clip>(
      R"( {"id":"c1","revision":"18446744073709551615",
           "parts":[{"mime":"text/plain","size":5,"data":"aGVsbG8="}],"pinned":true} )");
  ASSERT_TRUE(clip) << clip.error().message();
  EXPECT_EQ(clip->id, "c1");
  EXPECT_EQ(clip->revision, std::numeric_limits<uint64_t>::max());
  ASSERT_EQ(clip->parts.size(), 1u);
  EXPECT_EQ(clip->parts[0].size, 5);
  EXPECT_EQ(std::string(clip->parts[0].data.begin(), clip->parts[0].data.end()), "hello");
  EXPECT_EQ(clip->pinned, true);
}

struct ModeCase {
  const char* name;
  std::string text;
  const ErrorKind* lenient;  // nullptr: accepted
  const ErrorKind* strict;
};

TEST(JsonReaderTest, LenientAndStrictModes) {
  const ModeCase cases[] = {
      {"exact keys", R"({"id":"a","revision":"1"})", nullptr, nullptr},
      {"case-insensitive keys", R"({"ID":"a","Revision":"1","PARTS":[{"MiMe":"m"}]})", nullptr,
       nullptr},
      {"long s folds to s", "{\"parts\":[{\"mime\":\"m\",\"\xC5\xBFIZE\":1}]}", nullptr, nullptr},
      {"accented letter does not fold", "{\"parts\":[{\"s\xC3\xAEze\":1}]}", nullptr,
       &json::kErrUnknownField},
      {"unknown top-level key", R"({"id":"a","colour":"red"})", nullptr, &json::kErrUnknownField},
      {"unknown nested key", R"({"parts":[{"mime":"m","extra":1}]})", nullptr,
       &json::kErrUnknownField},
      {"duplicate key", R"({"id":"a","id":"b"})", nullptr, &json::kErrDuplicateKey},
      {"duplicate in other case", R"({"id":"a","Id":"b"})", nullptr, &json::kErrDuplicateKey},
      {"null fields", R"({"id":null,"revision":null,"parts":null,"pinned":null})", nullptr,
       nullptr},
      {"string for number", R"({"parts":[{"size":"5"}]})", &json::kErrType, &json::kErrType},
      {"number for string", R"({"id":5})", &json::kErrType, &json::kErrType},
      {"bare number for decimal string", R"({"revision":5})", &json::kErrType, &json::kErrType},
      {"non-number in decimal string", R"({"revision":"5x"})", &json::kErrType, &json::kErrType},
      {"object for array", R"({"parts":{}})", &json::kErrType, &json::kErrType},
      {"array at top", R"([])", &json::kErrType, &json::kErrType},
      {"fraction", R"({"parts":[{"size":1.5}]})", &json::kErrRange, &json::kErrRange},
      {"exponent giving an integer", R"({"parts":[{"size":1e3}]})", nullptr, nullptr},
      {"trailing white space", "{\"id\":\"a\"} \n\t\r", nullptr, nullptr},
      {"trailing data", R"({"id":"a"} x)", &json::kErrTrailingData, &json::kErrTrailingData},
      {"second value", R"({} {})", &json::kErrTrailingData, &json::kErrTrailingData},
      {"syntax: trailing comma", R"({"id":"a",})", &json::kErrSyntax, &json::kErrSyntax},
      {"syntax: single quotes", R"({'id':'a'})", &json::kErrSyntax, &json::kErrSyntax},
      {"syntax: leading zero", R"({"parts":[{"size":01}]})", &json::kErrSyntax, &json::kErrSyntax},
      {"syntax: raw control in string", "{\"id\":\"a\x01\"}", &json::kErrSyntax, &json::kErrSyntax},
      {"syntax: unterminated", R"({"id":"a)", &json::kErrSyntax, &json::kErrSyntax},
      {"syntax: empty", "", &json::kErrSyntax, &json::kErrSyntax},
      {"bad base64", R"({"parts":[{"data":"a!=="}]})", &json::kErrValue, &json::kErrValue},
      {"base64 without padding", R"({"parts":[{"data":"aGk"}]})", nullptr, &json::kErrValue},
  };
  for (const auto& c : cases) {
    for (bool strict : {false, true}) {
      auto r = json::Unmarshal<Clip>(c.text, strict ? json::kStrict : json::kLenient);
      const ErrorKind* want = strict ? c.strict : c.lenient;
      if (want == nullptr) {
        EXPECT_TRUE(r) << c.name << (strict ? " (strict): " : ": ") << r.error().message();
      } else {
        ASSERT_FALSE(r) << c.name << (strict ? " (strict)" : "");
        EXPECT_TRUE(r.error().Is(*want))
            << c.name << (strict ? " (strict): " : ": ") << r.error().message();
      }
    }
  }
}

TEST(JsonReaderTest, LenientMatchingPrefersExactKeysAndLastDuplicate) {
  struct Case {
    const char* text;
    const char* want;
  };
  for (const Case& c : {Case{R"({"id":"a","id":"b"})", "b"}, Case{R"({"ID":"x","id":"y"})", "y"},
                        Case{R"({"id":"y","ID":"x"})", "x"}}) {
    auto r = json::Unmarshal<Clip>(c.text);
    ASSERT_TRUE(r) << c.text;
    EXPECT_EQ(r->id, c.want) << c.text;
  }
}

TEST(JsonReaderTest, ErrorsNameTheFieldPath) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {R"({"parts":[{},{},{"size":1.5}]})",
       "json: field \"parts[2].size\": number 1.5 is not an integer"},
      {R"({"parts":[{"mime":7}]})", "json: field \"parts[0].mime\": expected string, got number"},
      {R"({"revision":"-1"})", "json: field \"revision\": number -1 overflows uint64"},
      {R"({"parts":[{"oops":1}]})", "json: unknown field \"parts[0].oops\""},
      {R"("x")", "json: expected object, got string"},
  };
  for (const auto& c : cases) {
    auto r = json::Unmarshal<Clip>(c.text, json::kStrict);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message(), c.message);
  }
}

TEST(JsonReaderTest, IntegerEdgesPerWidth) {
  const struct {
    const char* field;
    const char* number;
    bool ok;
  } cases[] = {
      {"i8", "-128", true},
      {"i8", "127", true},
      {"i8", "128", false},
      {"i8", "-129", false},
      {"u8", "255", true},
      {"u8", "256", false},
      {"u8", "-1", false},
      {"u8", "-0", true},
      {"i16", "-32768", true},
      {"i16", "32768", false},
      {"u16", "65535", true},
      {"u16", "65536", false},
      {"i32", "-2147483648", true},
      {"i32", "2147483648", false},
      {"u32", "4294967295", true},
      {"u32", "4294967296", false},
      {"i64", "-9223372036854775808", true},
      {"i64", "9223372036854775807", true},
      {"i64", "9223372036854775808", false},
      {"i64", "-9223372036854775809", false},
      {"u64", "18446744073709551615", true},
      {"u64", "18446744073709551616", false},
      {"u64", "1844674407370955161.5e1", true},
      {"u64", "1e19", true},
      {"u64", "1e20", false},
      {"u64", "100000000000000000000000e-10", true},
      {"i32", "2.50e1", true},
      {"i32", "25e-1", false},
      {"i32", "0.0", true},
      {"i32", "0e999999999999", true},
      {"i32", "1e-999999999999", false},
      {"i32", "1e999999999999", false},
      {"f32", "3.4e38", true},
      {"f32", "3.5e38", false},
      {"f64", "1e308", true},
      {"f64", "1e309", false},
      {"f64", "1e-400", true},
  };
  for (const auto& c : cases) {
    const std::string text = std::string("{\"") + c.field + "\":" + c.number + "}";
    auto r = json::Unmarshal<Ints>(text);
    EXPECT_EQ(r.has_value(), c.ok) << text << (r ? "" : ": " + r.error().message());
    if (!r) {
      EXPECT_TRUE(r.error().Is(json::kErrRange)) << text;
    }
  }
  auto r = json::Unmarshal<Ints>(R"({"i8":-128,"u64":1e19,"i32":2.50e1,"f64":1e-400})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->i8, -128);
  EXPECT_EQ(r->u64, 10000000000000000000u);
  EXPECT_EQ(r->i32, 25);
  EXPECT_EQ(r->f64, 0.0);
}

TEST(JsonReaderTest, NestingLimit) {
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(json::Parse(nested(64), json::kStrict));
  auto deep = json::Parse(nested(65), json::kStrict);
  ASSERT_FALSE(deep);
  EXPECT_TRUE(deep.error().Is(json::kErrTooDeep));
  EXPECT_TRUE(json::Parse(nested(65)));  // lenient allows more
  EXPECT_FALSE(json::Parse(nested(3), json::ReadOptions{.strict = false, .max_depth = 2}));
  EXPECT_FALSE(json::Parse(nested(5000)));  // bounded even when lenient
}

// The value budget counts every value once, containers included, and ends the parse at the first
// value past it rather than after the document.
TEST(JsonReaderTest, ValueBudget) {
  struct Case {
    std::string text;
    size_t budget;
    bool ok;
  } cases[] = {
      {"[1,2,3]", 4, true},
      {"[1,2,3]", 3, false},
      {R"({"a":{"b":[true,null]}})", 5, true},
      {R"({"a":{"b":[true,null]}})", 4, false},
      {"\"one string\"", 1, true},
      {"[]", 1, true},
      {"[[]]", 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " within " + std::to_string(c.budget));
    auto v = json::Parse(c.text, json::ReadOptions{.max_values = c.budget});
    EXPECT_EQ(static_cast<bool>(v), c.ok);
    if (!v) {
      EXPECT_TRUE(v.error().Is(json::kErrTooManyValues)) << v.error().message();
    }
  }
  // A huge array stops where the budget runs out.
  std::string big = "[";
  for (int i = 0; i < 200'000; ++i) big += "0,";
  big += "0]";
  auto v = json::Parse(big, json::ReadOptions{.max_values = 1000});
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().message(), "json: more than the allowed values at offset 1999");
}

TEST(JsonReaderTest, StringsDecodeEscapesAndRepairInvalidUtf8) {
  const struct {
    std::string text;
    std::string want;
  } cases[] = {
      {R"("a\"\\\/\b\f\n\r\t")", "a\"\\/\b\f\n\r\t"},
      {R"("\u0041\u00e9\u4E2D")", "Aé中"},
      {R"("\ud83d\ude00")", "😀"},
      {R"("\ud83d")", "\xEF\xBF\xBD"},
      {R"("\ude00x")", "\xEF\xBF\xBDx"},
      {R"("\ud83d\u0041")",
       "\xEF\xBF\xBD"
       "A"},
      {"\"a\x80z\"", "a\xEF\xBF\xBDz"},
      {"\"\xED\xA0\x80\"", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\"\xC0\xAF\"", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\"中😀\"", "中😀"},
  };
  for (const auto& c : cases) {
    auto v = json::Parse(c.text);
    ASSERT_TRUE(v) << c.text << ": " << v.error().message();
    EXPECT_EQ(v->string_value(), c.want) << c.text;
  }
  // Exact text: what would have been repaired fails the parse instead; valid text reads the same.
  for (const auto& c : cases) {
    auto v = json::Parse(c.text, json::ReadOptions{.exact_utf8 = true});
    const bool repaired = c.want.find("\xEF\xBF\xBD") != std::string::npos;
    ASSERT_EQ(v.has_value(), !repaired) << c.text;
    if (v) {
      EXPECT_EQ(v->string_value(), c.want) << c.text;
    } else {
      EXPECT_TRUE(v.error().Is(json::kErrSyntax));
      EXPECT_NE(v.error().message().find("invalid UTF-8 in string"), std::string::npos);
    }
  }
  for (const char* bad : {R"("\x")", R"("\u12")", R"("\u12G4")"}) {
    auto v = json::Parse(bad);
    ASSERT_FALSE(v) << bad;
    EXPECT_TRUE(v.error().Is(json::kErrSyntax));
  }
}

TEST(JsonReaderTest, NullLeavesScalarsAndEmptiesContainers) {
  Everything e;
  e.text = "keep";
  e.count = 3;
  e.tags = {"t"};
  e.totals = {{"k", 1}};
  e.note = "n";
  ASSERT_TRUE(json::UnmarshalInto(
      R"({"text":null,"count":null,"tags":null,"totals":null,"note":null,"raw":null})", e));
  EXPECT_EQ(e.text, "keep");
  EXPECT_EQ(e.count, 3);
  EXPECT_TRUE(e.tags.empty());
  EXPECT_TRUE(e.totals.empty());
  EXPECT_FALSE(e.note.has_value());
  EXPECT_EQ(e.raw.text, "null");
}

TEST(JsonReaderTest, UnmarshalIntoKeepsAbsentFieldsAndMergesMaps) {
  Everything e;
  e.text = "old";
  e.flag = true;
  e.totals = {{"a", 1}};
  ASSERT_TRUE(json::UnmarshalInto(R"({"text":"new","totals":{"b":2}})", e));
  EXPECT_EQ(e.text, "new");
  EXPECT_TRUE(e.flag);
  EXPECT_EQ(e.totals, (std::map<std::string, int64_t>{{"a", 1}, {"b", 2}}));
}

TEST(JsonReaderTest, EnumsReadByName) {
  EXPECT_EQ(json::Unmarshal<Everything>(R"({"mode":"on"})")->mode, Mode::kOn);
  auto bad = json::Unmarshal<Everything>(R"({"mode":"ON"})");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().Is(json::kErrValue));
  EXPECT_EQ(bad.error().message(), "json: field \"mode\": unknown value \"ON\"");
}

TEST(JsonReaderTest, RoundTripsEveryFieldType) {
  Everything e;
  e.text = "tab\t<tag> & \u2028 中文 😀";
  e.flag = true;
  e.count = std::numeric_limits<int32_t>::min();
  e.revision = std::numeric_limits<uint64_t>::max();
  e.ratio = 0.1 + 0.2;
  e.small = 1.1f;
  e.bytes = {0, 1, 2, 0xfe, 0xff};
  e.tags = {"a", "b"};
  e.bits = {true, false, true};
  e.totals = {{"x", -1}, {"y", std::numeric_limits<int64_t>::max()}};
  e.note = "";
  e.since = 42;
  e.mode = Mode::kOn;
  e.raw.text = R"({"a":[1,2.5,"s"]})";
  e.dynamic = *json::Parse(R"([null,true,{"k":"v"}])");
  e.part = {"image/png", 12, {9, 8}};
  e.parts = {{"a", 1, {}}, {"b", 2, {1}}};
  auto text = json::Marshal(e);
  ASSERT_TRUE(text) << text.error().message();
  auto back = json::Unmarshal<Everything>(*text, json::kStrict);
  ASSERT_TRUE(back) << back.error().message() << "\n" << *text;
  EXPECT_TRUE(*back == e) << *text;
  EXPECT_EQ(*json::Marshal(*back), *text);
}

TEST(JsonReaderTest, DynamicValues) {
  auto v = json::Parse(
      R"({"Name":"n","count":18446744073709551615,"neg":-5,"f":2.5,"list":[1,"x"],"name":"exact"})");
  ASSERT_TRUE(v);
  ASSERT_EQ(v->kind(), json::Value::Kind::kObject);
  EXPECT_EQ(v->Find("name")->string_value(), "exact");
  EXPECT_EQ(v->Find("NAME")->string_value(), "exact");  // last case-insensitive match
  EXPECT_EQ(v->Find("missing"), nullptr);
  EXPECT_EQ(*v->Find("count")->ToUint64(), std::numeric_limits<uint64_t>::max());
  EXPECT_FALSE(v->Find("count")->ToInt64());
  EXPECT_EQ(*v->Find("neg")->ToInt64(), -5);
  EXPECT_EQ(*v->Find("f")->ToDouble(), 2.5);
  EXPECT_FALSE(v->Find("f")->ToInt64());
  ASSERT_EQ(v->Find("list")->items().size(), 2u);
  EXPECT_EQ(v->Find("list")->items()[1].string_value(), "x");
  EXPECT_EQ(v->Find("list")->ToJson(), R"([1,"x"])");

  Clip clip;
  auto doc = json::Parse(R"({"clip":{"id":"z"}})");
  ASSERT_TRUE(doc);
  ASSERT_TRUE(json::Decode(*doc->Find("clip"), clip));
  EXPECT_EQ(clip.id, "z");

  auto dup = json::Parse(R"({"a":1,"b":{"c":1,"c":2}})", json::kStrict);
  ASSERT_FALSE(dup);
  EXPECT_TRUE(dup.error().Is(json::kErrDuplicateKey));
  EXPECT_EQ(dup.error().message(), "json: duplicate key \"c\" at offset 18");
}

TEST(JsonReaderTest, ParseIntoBuildsInTheGivenValueAsParseDoes) {
  // Every value the parser builds in its slot, parsed over values of every kind and shape.
  const std::vector<std::string> befores = {
      "null", "true", "12", R"("held")", R"([1,[2],{"k":"v"}])", R"({"a":{"b":[3]},"c":"d"})"};
  const std::vector<std::string> texts = {"null",
                                          "false",
                                          "true",
                                          "-1.5e3",
                                          R"("s\u00e9")",
                                          "[]",
                                          "{}",
                                          R"([null,true,0,"x",[],{}])",
                                          R"({"a":{"b":[1,{"c":null}]},"d":"e"})",
                                          R"({"a":1,"a":2})",
                                          "[1,",
                                          R"({"a" 1})",
                                          "[1] x",
                                          R"(["\ud800"])"};
  for (const std::string& before : befores) {
    for (const std::string& text : texts) {
      for (const json::ReadOptions& options : {json::kLenient, json::kStrict}) {
        json::Value v = *json::Parse(before);
        const base::Status st = json::ParseInto(text, v, options);
        const auto want = json::Parse(text, options);
        ASSERT_EQ(static_cast<bool>(st), static_cast<bool>(want)) << before << " <- " << text;
        if (want) {
          EXPECT_EQ(v.kind(), want->kind()) << before << " <- " << text;
          EXPECT_EQ(v.ToJson(), want->ToJson()) << before << " <- " << text;
        } else {
          EXPECT_EQ(st.error().message(), want.error().message()) << text;
          EXPECT_TRUE(v.is_null()) << before << " <- " << text << ": " << v.ToJson();
        }
      }
    }
  }
}

TEST(JsonReaderTest, SettersReplaceWhatTheValueHeld) {
  json::Value v = *json::Parse(R"({"a":[1,2],"b":"c"})");
  v.SetString() = "text";
  EXPECT_EQ(v.ToJson(), R"("text")");
  v.SetArray().push_back(json::Value::Bool(true));
  EXPECT_EQ(v.ToJson(), "[true]");
  v.SetObject().push_back({"k", json::Value::Number("7")});
  EXPECT_EQ(v.ToJson(), R"({"k":7})");
  v.SetNumber("-0.5");
  EXPECT_EQ(v.ToJson(), "-0.5");
  v.SetBool(false);
  EXPECT_EQ(v.ToJson(), "false");
  EXPECT_TRUE(v.SetString().empty()) << "a string made anew is empty";
  v.SetNull();
  EXPECT_TRUE(v.is_null());
  EXPECT_EQ(v.ToJson(), "null");
}

TEST(JsonReaderTest, FirstValueLengthFindsTheFirstValueOfAStream) {
  struct Case {
    std::string_view text;
    bool at_end;
    std::optional<size_t> want;
  };
  const Case cases[] = {
      {R"( {"a":"}"} trailing)", false, 10},  // a brace inside a string does not close
      {R"(["x\"]", 1] [2])", false, 11},      // an escaped quote stays inside the string
      {"true\n", false, 4},
      {"12", false, std::nullopt},  // a number may continue
      {"12", true, 2},
      {"  ", false, std::nullopt},
      {"  ", true, 2},
      {R"({"a":)", false, std::nullopt},
      {R"({"a":)", true, 5},  // unfinished: the parser reports it
      {"null:", false, 4},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(json::FirstValueLength(c.text, c.at_end), c.want) << c.text;
  }
}

}  // namespace
}  // namespace zuvi::base
