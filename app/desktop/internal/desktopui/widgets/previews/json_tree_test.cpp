#include "app/desktop/internal/desktopui/widgets/previews/json_tree.h"

#include <gtest/gtest.h>

#include <string>

namespace zuvi::desktopui::previews {
namespace {

std::vector<JSONDetailNode> Nodes(std::string_view text, int budget = kJSONNodeBudget) {
  return JSONDetailNodes(text, 0, budget);
}

TEST(JSONTree, KindsKeysAndLabels) {
  std::vector<JSONDetailNode> n =
      Nodes(R"({"a": 1, "b": [true, null], "c": {}, "q\"\u0001": "x"})");
  ASSERT_EQ(n.size(), 4u);
  EXPECT_EQ(n[0].kind, JSONValueKind::kNumber);
  EXPECT_EQ(n[0].label, R"("a": 1)");
  EXPECT_EQ(n[1].kind, JSONValueKind::kArray);
  EXPECT_EQ(n[1].label, R"("b": […])");
  EXPECT_EQ(n[1].child_count, 2);
  ASSERT_EQ(n[1].children.size(), 2u);
  EXPECT_EQ(n[1].children[0].key, "0");
  EXPECT_TRUE(n[1].children[0].in_array);
  EXPECT_EQ(n[1].children[0].kind, JSONValueKind::kBool);
  EXPECT_EQ(n[1].children[1].kind, JSONValueKind::kNull);
  EXPECT_EQ(n[2].kind, JSONValueKind::kObject);
  EXPECT_EQ(n[2].child_count, 0);
  EXPECT_TRUE(n[2].children.empty());
  EXPECT_FALSE(n[0].in_array);
  // Keys are printed escaped; string values keep their raw quotes.
  EXPECT_EQ(n[3].key, "q\"\x01");
  EXPECT_EQ(n[3].label, R"("q\"\u0001": "x")");
  EXPECT_EQ(n[3].value, R"("x")");
}

TEST(JSONTree, BudgetDepthAndCuts) {
  std::string big = "[";
  for (int i = 0; i < 300; ++i) big += (i ? "," : "") + std::to_string(i);
  big += "]";
  std::vector<JSONDetailNode> n = Nodes(big);
  ASSERT_EQ(n.size(), 257u);
  EXPECT_EQ(n[255].value, "255");
  EXPECT_EQ(n.back().kind, JSONValueKind::kMarker);
  EXPECT_EQ(n.back().label, "…");

  // The budget is spent in pre-order: a container before its members.
  n = Nodes(R"({"a": [1, 2], "b": 3})", 2);
  ASSERT_EQ(n.size(), 2u);
  ASSERT_EQ(n[0].children.size(), 2u);
  EXPECT_EQ(n[0].children[0].value, "1");
  EXPECT_EQ(n[0].children[1].kind, JSONValueKind::kMarker);
  EXPECT_EQ(n[1].kind, JSONValueKind::kMarker);

  std::string deep;
  for (int i = 0; i < 20; ++i) deep += R"({"k":)";
  deep += "1";
  for (int i = 0; i < 20; ++i) deep += "}";
  n = Nodes(deep);
  int levels = 0;
  const std::vector<JSONDetailNode>* at = &n;
  while (!at->empty() && at->front().kind == JSONValueKind::kObject) {
    ++levels;
    at = &at->front().children;
  }
  EXPECT_EQ(levels, 16);
  ASSERT_EQ(at->size(), 1u);
  EXPECT_EQ(at->front().kind, JSONValueKind::kMarker);

  std::string long_text(199, 'x');
  n = Nodes(R"({"s": ")" + long_text + R"("})");
  ASSERT_EQ(n.size(), 1u);
  EXPECT_EQ(n[0].value, "\"" + std::string(159, 'x') + "…");
  std::string fits(158, 'y');
  n = Nodes(R"({"s": ")" + fits + R"("})");
  EXPECT_EQ(n[0].value, "\"" + fits + "\"");

  EXPECT_TRUE(Nodes("not json").empty());
}

TEST(JSONTree, PrettyKeepsEveryToken) {
  struct Case {
    const char *in, *out;
  } cases[] = {
      {R"( {"a":1.50,"b":[12345678901234567890123,"x\"y\\"],"c":{},"d":[ ]} )",
       "{\n  \"a\": 1.50,\n  \"b\": [\n    12345678901234567890123,\n    \"x\\\"y\\\\\"\n  ],\n"
       "  \"c\": {},\n  \"d\": []\n}"},
      {R"(["a,b:{c}"])", "[\n  \"a,b:{c}\"\n]"},
      {"  not json  ", "  not json  "},
      {R"({"a":1} x)", R"({"a":1} x)"},
  };
  for (const Case& k : cases) EXPECT_EQ(PrettyJSONText(k.in), k.out) << k.in;
}

}  // namespace
}  // namespace zuvi::desktopui::previews
