#include "base/error.h"

#include <gtest/gtest.h>

#include <expected>
#include <optional>

namespace zuvi::base {
namespace {

const ErrorKind kErrA{"pkg: a"};
const ErrorKind kErrB{"pkg: b"};
const ErrorKind kErrSameText{"pkg: a"};

Result<int> Parse(bool ok) {
  if (!ok) return Err(kErrA);
  return 7;
}

Result<int> Twice(bool ok) {
  ZUVI_ASSIGN_OR_RETURN(int v, Parse(ok));
  return v * 2;
}

Status Check(bool ok) {
  ZUVI_RETURN_IF_ERROR(Twice(ok));
  return {};
}

TEST(ErrorTest, SentinelComparesByIdentityNotText) {
  Error e(kErrA);
  EXPECT_EQ(e.message(), "pkg: a");
  EXPECT_TRUE(e.Is(kErrA));
  EXPECT_FALSE(e.Is(kErrSameText));
  EXPECT_FALSE(Error("pkg: a").Is(kErrA));
}

TEST(ErrorTest, WrapPrefixesAndKeepsCause) {
  Error inner(kErrA, "pkg: a: detail");
  Error outer = Wrap(Wrap(inner, "store"), "engine");
  EXPECT_EQ(outer.message(), "engine: store: pkg: a: detail");
  EXPECT_TRUE(outer.Is(kErrA));
  EXPECT_FALSE(outer.Is(kErrB));
  ASSERT_NE(outer.cause(), nullptr);
  EXPECT_EQ(outer.cause()->message(), "store: pkg: a: detail");
  EXPECT_EQ(outer.kind(), nullptr);
}

TEST(ErrorTest, WrapAsAddsAKindAndKeepsTheCause) {
  Error e = WrapAs(kErrB, Error(kErrA), "classify");
  EXPECT_EQ(e.message(), "classify: pkg: a");
  EXPECT_TRUE(e.Is(kErrA));
  EXPECT_TRUE(e.Is(kErrB));
}

TEST(ErrorTest, JoinPrintsOnePerLineAndMatchesEach) {
  Error j = Join({Error(kErrA), Wrap(Error(kErrB), "x"), Error("plain")});
  EXPECT_EQ(j.message(), "pkg: a\nx: pkg: b\nplain");
  EXPECT_TRUE(j.Is(kErrA));
  EXPECT_TRUE(j.Is(kErrB));
  EXPECT_EQ(j.joined().size(), 3u);
  Error w = Wrap(j, "audit");
  EXPECT_TRUE(w.Is(kErrB));
  EXPECT_EQ(Join({Error(kErrA)}).message(), "pkg: a");
}

struct CodeDetail : ErrorDetail {
  explicit CodeDetail(int c) : code(c) {}
  int code;
};
struct OtherDetail : ErrorDetail {};

TEST(ErrorTest, DetailIsFoundThroughWrapsAndJoins) {
  Error e = Error("sqlite: busy").WithDetail(std::make_shared<CodeDetail>(5));
  Error w = Wrap(Join({Error("first"), Wrap(e, "tx")}), "store");
  ASSERT_NE(w.As<CodeDetail>(), nullptr);
  EXPECT_EQ(w.As<CodeDetail>()->code, 5);
  EXPECT_EQ(w.As<OtherDetail>(), nullptr);
}

TEST(ErrorTest, MacrosPropagate) {
  EXPECT_EQ(*Twice(true), 14);
  auto r = Check(false);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(kErrA));
  EXPECT_TRUE(Check(true));
}

TEST(ErrorTest, ResultComparesWithAValueOrAnOptionalByItsValue) {
  const Result<int> seven = 7;
  const Result<int> failed = Err(kErrA);
  EXPECT_TRUE(seven == 7);
  EXPECT_TRUE(7 == seven);
  EXPECT_TRUE(seven != 8);
  EXPECT_FALSE(failed == 7);
  EXPECT_FALSE(7 == failed);
  EXPECT_TRUE(std::optional<int>(7) == seven);
  EXPECT_TRUE(seven == std::optional<int>(7));
  EXPECT_FALSE(std::optional<int>() == seven);
  EXPECT_FALSE(std::optional<int>(7) == failed);
}

TEST(ErrorTest, ResultKeepsItsErrorThroughCopiesAndConversions) {
  Result<bool> failed = Err(kErrA);
  Result<bool> copy = failed;  // a non-const source, which must not convert through its bool
  ASSERT_FALSE(copy);
  EXPECT_TRUE(copy.error().Is(kErrA));

  std::expected<int, Error> plain = std::unexpected(Error(kErrB));
  Result<int> from_plain = plain;
  ASSERT_FALSE(from_plain);
  EXPECT_TRUE(from_plain.error().Is(kErrB));

  Result<long> widened = Parse(true);
  EXPECT_EQ(widened, 7L);
  Result<long> widened_error = Parse(false);
  ASSERT_FALSE(widened_error);
  EXPECT_TRUE(widened_error.error().Is(kErrA));
}

TEST(ErrorTest, IoSentinelsHaveTheirTexts) {
  EXPECT_EQ(Error(kErrEOF).message(), "EOF");
  EXPECT_EQ(Error(kErrUnexpectedEOF).message(), "unexpected EOF");
  EXPECT_FALSE(Error(kErrUnexpectedEOF).Is(kErrEOF));
}

}  // namespace
}  // namespace zuvi::base
