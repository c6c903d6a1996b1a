// Random manifest pages and batch streams as a peer sends them: decoding never crashes or hangs,
// an accepted page re-encodes to the same page, and a batch header round-trips.
#include <gtest/gtest.h>

#include "base/fuzz.h"
#include "internal/landirect/protocol.h"

namespace zuvi::landirect {
namespace {

namespace fuzz = base::fuzz;

TEST(ProtocolFuzz, ManifestPagesSurviveAndRoundTrip) {
  ManifestPage page;
  page.entries = {{1, "docs", 0, 5, 0755, true},
                  {2, "docs/a.txt", 3, 6, 0644, false},
                  {3, "caf\xc3\xa9.bin", 9, -1, 0600, false}};
  page.next_cursor = 3;
  ManifestPage last;
  last.entries = {{7, "x", 0, 0, 0, false}};
  const std::vector<std::string> corpus = {EncodePage(page), EncodePage(last)};
  fuzz::Options opt;
  opt.iterations = 6000;
  opt.dictionary = {
      "\"file_id\":", "\"rel_path\":\"",      "\"is_dir\":true", "\"next_cursor\":", "../",
      "CON",          "-9223372036854775808", "4294967296"};
  fuzz::Run(corpus, opt, [&](std::string_view in) {
    auto got = DecodePage(in);
    if (!got) {
      EXPECT_TRUE(got.error().Is(kErrInvalidPayload)) << fuzz::CurrentInput();
      return;
    }
    auto again = DecodePage(EncodePage(*got));
    ASSERT_TRUE(again) << fuzz::CurrentInput();
    EXPECT_EQ(again->entries, got->entries);
    EXPECT_EQ(again->next_cursor, got->next_cursor);
    // The manifest rules never accept a path that leaves the tree.
    ManifestIndex index;
    for (const Entry& e : got->entries) {
      if (!index.Add(e)) break;
      EXPECT_FALSE(e.Path.starts_with("/")) << fuzz::CurrentInput();
      const std::string wrapped = "/" + e.Path + "/";
      EXPECT_EQ(wrapped.find("/../"), std::string::npos) << fuzz::CurrentInput();
      EXPECT_EQ(wrapped.find("/./"), std::string::npos) << fuzz::CurrentInput();
      EXPECT_EQ(wrapped.find("//"), std::string::npos) << fuzz::CurrentInput();
    }
  });
}

TEST(ProtocolFuzz, BatchFramingSurvives) {
  const auto h1 = EncodeBatchRecordHeader({7, 0, 3});
  std::string stream(h1.begin(), h1.end());
  stream += "abc" + std::string(32, 'd');
  const auto h2 = EncodeBatchRecordHeader({9, 1, 0});
  stream.append(h2.begin(), h2.end());
  stream += std::string(32, '\0');
  const std::vector<std::string> corpus = {stream, EncodeBatchRequest(std::vector<uint32_t>{1, 2})};
  fuzz::Options opt;
  opt.iterations = 4000;
  fuzz::Run(corpus, opt, [&](std::string_view in) {
    // Walk the stream as records; every header round-trips and sizes never overrun.
    size_t at = 0;
    while (in.size() - at >= kBatchRecordHeaderSize) {
      std::span<const uint8_t, kBatchRecordHeaderSize> raw(
          reinterpret_cast<const uint8_t*>(in.data() + at), kBatchRecordHeaderSize);
      const BatchRecordHeader h = DecodeBatchRecordHeader(raw);
      const auto back = EncodeBatchRecordHeader(h);
      ASSERT_TRUE(std::equal(back.begin(), back.end(), raw.begin()));
      at += kBatchRecordHeaderSize;
      if (h.size < 0 || static_cast<uint64_t>(h.size) > in.size() - at) break;
      at += static_cast<size_t>(h.size);
      if (in.size() - at < 32) break;
      at += 32;
    }
    auto ids = DecodeBatchRequest(in);
    if (ids) {
      auto again = DecodeBatchRequest(EncodeBatchRequest(*ids));
      ASSERT_TRUE(again);
      EXPECT_EQ(*again, *ids);
    }
  });
}

}  // namespace
}  // namespace zuvi::landirect
