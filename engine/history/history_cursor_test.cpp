#include "engine/history/history_cursor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/encoding.h"
#include "engine/history/history_items.h"

namespace zuvi::engine {
namespace {

std::span<const uint8_t> Key(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

TEST(HistoryCursorTest, SealedCursorsOpenOnlyUnderTheirKeyAndUnchanged) {
  const std::string key(64, 'a');
  const std::string other(64, 'b');
  const CursorPayload payload{"", "0123456789abcdef", "filterkey", 42, 7, 1'700'000'000'000};
  const std::string text = SealCursor(Key(key), payload);
  // Raw URL-safe Base64 on both sides of one dot: nothing a URL would have to escape.
  EXPECT_EQ(text.find_first_of("=+/"), std::string::npos);
  EXPECT_EQ(std::count(text.begin(), text.end(), '.'), 1);
  auto opened = OpenCursor(Key(key), text);
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, payload);

  // The payload is the compact JSON of the fields, search_after left out when empty.
  const std::string body = text.substr(0, text.find('.'));
  auto json = base::DecodeBase64(body, base::kBase64RawUrl);
  ASSERT_TRUE(json);
  EXPECT_EQ(
      std::string(json->begin(), json->end()),
      "{\"i\":\"0123456789abcdef\",\"f\":\"filterkey\",\"u\":42,\"a\":7,\"t\":1700000000000}");

  std::vector<std::string> bad = {
      "", ".", "abc", text.substr(0, text.size() - 1), text + "A", body + "." + body};
  for (size_t i = 0; i < text.size(); i += 5) {
    std::string t = text;
    t[i] = t[i] == 'x' ? 'y' : 'x';
    bad.push_back(t);
  }
  for (const std::string& t : bad) {
    SCOPED_TRACE(t);
    EXPECT_FALSE(OpenCursor(Key(key), t));
  }
  EXPECT_FALSE(OpenCursor(Key(other), text));

  // A catalogue cursor's search_after travels with it.
  CursorPayload with_after = payload;
  with_after.search_after = "tag:x";
  auto round = OpenCursor(Key(key), SealCursor(Key(key), with_after));
  ASSERT_TRUE(round);
  EXPECT_EQ(round->search_after, "tag:x");
}

TEST(HistoryCursorTest, FilterKeyIsStableAndShort) {
  auto a = NormalizeFilter({{"text", "image", "text"}, {"b", "a"}, {}, "", 0, 0});
  auto b = NormalizeFilter({{"image", "text"}, {"a", "b", "a"}, {}, "", 0, 0});
  auto c = NormalizeFilter({{"image"}, {"a", "b"}, {}, "", 0, 0});
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(FilterKey(*a), FilterKey(*b));
  EXPECT_NE(FilterKey(*a), FilterKey(*c));
  EXPECT_EQ(FilterKey(*a).size(), 16u);
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace zuvi::engine
