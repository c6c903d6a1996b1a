#include "plugin/rpc/id_map.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zuvi::plugin::rpc {
namespace {

std::string Keys(const IdMap<std::string>& m) {
  std::string out;
  for (const auto& [id, v] : m) out += std::to_string(id) + "=" + v + " ";
  return out;
}

TEST(IdMapTest, KeepsEntriesSortedHowEverTheyCome) {
  IdMap<std::string> m;
  EXPECT_TRUE(m.emplace(3, "c"));
  EXPECT_TRUE(m.emplace(7, "g"));  // the usual case: after the last
  EXPECT_TRUE(m.emplace(1, "a"));  // before all
  EXPECT_TRUE(m.emplace(5, "e"));  // between
  EXPECT_FALSE(m.emplace(5, "x")) << "a present id keeps its value";
  EXPECT_EQ(Keys(m), "1=a 3=c 5=e 7=g ");
  EXPECT_EQ(m.size(), 4u);

  ASSERT_NE(m.find(5), m.end());
  EXPECT_EQ(m.find(5)->second, "e");
  for (uint64_t absent : {0u, 2u, 4u, 6u, 8u}) EXPECT_EQ(m.find(absent), m.end()) << absent;
  const IdMap<std::string>& cm = m;
  EXPECT_EQ(cm.find(7)->second, "g");

  EXPECT_EQ(m.erase(4), 0u);
  EXPECT_EQ(m.erase(3), 1u);
  m.erase(m.find(7));
  EXPECT_EQ(Keys(m), "1=a 5=e ");
  EXPECT_TRUE(m.emplace(9, "i"));
  EXPECT_EQ(Keys(m), "1=a 5=e 9=i ");
  m.erase(1);
  m.erase(5);
  m.erase(9);
  EXPECT_TRUE(m.empty());
}

}  // namespace
}  // namespace zuvi::plugin::rpc
