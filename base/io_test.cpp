#include "base/io.h"

#include <gtest/gtest.h>

#include <string>

namespace zuvi::base {
namespace {

// Hands out its text at most `chunk` bytes per Read, then fails with `fail` if set, else EOF.
class ChunkReader final : public Reader {
 public:
  ChunkReader(std::string text, size_t chunk, bool fail = false)
      : text_(std::move(text)), chunk_(chunk), fail_(fail) {}
  Result<size_t> Read(std::span<uint8_t> buf) override {
    if (buf.empty()) return 0;
    if (pos_ == text_.size()) {
      if (fail_) return Err("disk on fire");
      return Err(kErrEOF);
    }
    size_t n = std::min({buf.size(), chunk_, text_.size() - pos_});
    std::copy_n(text_.data() + pos_, n, buf.data());
    pos_ += n;
    return n;
  }

 private:
  std::string text_;
  size_t chunk_;
  bool fail_;
  size_t pos_ = 0;
};

TEST(ReadFullTest, DistinguishesEndBeforeAndDuringTheRead) {
  struct Case {
    std::string text;
    size_t want;
    const ErrorKind* error;  // nullptr: success
  } cases[] = {
      {"abcdef", 6, nullptr},        {"abcdef", 4, nullptr}, {"", 4, &kErrEOF},
      {"ab", 4, &kErrUnexpectedEOF}, {"", 0, nullptr},
  };
  for (const Case& c : cases) {
    ChunkReader r(c.text, 1);  // one byte per Read: ReadFull must loop
    std::string buf(c.want, '\0');
    Status s = ReadFull(r, std::span(reinterpret_cast<uint8_t*>(buf.data()), buf.size()));
    if (c.error == nullptr) {
      ASSERT_TRUE(s) << c.text << " " << s.error().message();
      EXPECT_EQ(buf, c.text.substr(0, c.want));
    } else {
      ASSERT_FALSE(s) << c.text;
      EXPECT_TRUE(s.error().Is(*c.error)) << s.error().message();
    }
  }
}

TEST(ReadFullTest, PassesOtherFailuresThrough) {
  ChunkReader r("ab", 2, /*fail=*/true);
  uint8_t buf[4];
  Status s = ReadFull(r, buf);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "disk on fire");
  EXPECT_FALSE(s.error().Is(kErrUnexpectedEOF));
}

TEST(LimitedReaderTest, StopsAtTheLimitWithEOF) {
  BytesReader inner("hello world");
  LimitedReader r(inner, 5);
  Result<std::string> all = ReadAll(r, 100);
  ASSERT_TRUE(all);
  EXPECT_EQ(*all, "hello");
  uint8_t b[1];
  EXPECT_TRUE(r.Read(b).error().Is(kErrEOF));
  EXPECT_EQ(inner.remaining(), 6u);  // nothing read past the limit
}

TEST(ReadAllTest, EnforcesTheCap) {
  const std::string text(5000, 'x');
  {
    ChunkReader r(text, 700);
    Result<std::string> got = ReadAll(r, 5000);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, text);
  }
  {
    ChunkReader r(text, 700);
    Result<std::string> got = ReadAll(r, 4999);
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().Is(kErrTooLarge));
  }
  {
    BytesReader r("");
    Result<std::string> got = ReadAll(r, 0);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, "");
  }
  {
    ChunkReader r("abc", 2, /*fail=*/true);
    EXPECT_EQ(ReadAll(r, 10).error().message(), "disk on fire");
  }
}

TEST(ReadSizedTest, TakesExactlyTheSizeItIsTold) {
  struct Case {
    std::string text;
    size_t size;
    const ErrorKind* error;  // nullptr: success
  } cases[] = {
      {"abcdef", 6, nullptr},        {"", 0, nullptr},  {"abcdef", 5, &kErrTooLarge},
      {"ab", 4, &kErrUnexpectedEOF}, {"", 3, &kErrEOF},
  };
  for (const Case& c : cases) {
    ChunkReader r(c.text, 1);
    Result<std::string> got = ReadSized(r, c.size);
    if (c.error == nullptr) {
      ASSERT_TRUE(got) << c.text << " " << got.error().message();
      EXPECT_EQ(*got, c.text);
      EXPECT_EQ(got->capacity(), std::max(c.size, std::string().capacity()))
          << "allocated once at its size";
    } else {
      ASSERT_FALSE(got) << c.text;
      EXPECT_TRUE(got.error().Is(*c.error)) << got.error().message();
    }
  }
  ChunkReader failing("abc", 2, /*fail=*/true);
  EXPECT_EQ(ReadSized(failing, 3).error().message(), "disk on fire");
}

TEST(CopyTest, CopiesEverythingOrExactlyN) {
  const std::string text(100'000, 'q');
  {
    ChunkReader r(text, 4096);
    StringWriter w;
    Result<uint64_t> n = Copy(w, r);
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, text.size());
    EXPECT_EQ(w.str(), text);
  }
  {
    BytesReader r("abcdef");
    StringWriter w;
    ASSERT_TRUE(CopyN(w, r, 4));
    EXPECT_EQ(w.str(), "abcd");
    EXPECT_EQ(r.remaining(), 2u);
  }
  {
    BytesReader r("abc");
    StringWriter w;
    Status s = CopyN(w, r, 4);
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().Is(kErrUnexpectedEOF));
  }
  {
    BytesReader r("");
    StringWriter w;
    EXPECT_TRUE(CopyN(w, r, 1).error().Is(kErrEOF));
  }
}

}  // namespace
}  // namespace zuvi::base
