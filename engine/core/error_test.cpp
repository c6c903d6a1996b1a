#include "engine/core/error.h"

#include <gtest/gtest.h>

#include "base/context.h"
#include "base/json.h"
#include "internal/rendezvous/client.h"

namespace zuvi::engine {
namespace {

TEST(EngineErrorTest, TextAndJsonOmitUnsetRetryFields) {
  base::Error err = NewErr(codes::kNotFound, "no such lease");
  EXPECT_EQ(err.message(), "not_found: no such lease");
  EXPECT_TRUE(err.Is(kErrEngine));
  EXPECT_EQ(*base::json::Marshal(ErrorOf(err)),
            R"({"code":"not_found","message":"no such lease"})");

  Error limited{"rate_limited", "too many tries; wait a minute and try again", true, 60000};
  EXPECT_EQ(*base::json::Marshal(limited),
            R"({"code":"rate_limited","message":"too many tries; wait a minute and try again",)"
            R"("retryable":true,"retry_after_ms":60000})");
  auto back = base::json::Unmarshal<Error>(*base::json::Marshal(limited));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, limited);
}

TEST(EngineErrorTest, ContextEndsKeepTheStandardCondition) {
  auto [cancelled_ctx, cancel] = base::WithCancel(base::Context::Background());
  cancel();
  base::Error cancelled = CtxErr(cancelled_ctx.Err().error());
  EXPECT_EQ(ErrorOf(cancelled), (Error{"cancelled", "the operation was cancelled"}));
  EXPECT_TRUE(cancelled.Is(base::kCanceled));

  base::ManualClock clock;
  auto [deadline_ctx, unused] = base::WithTimeout(base::Context::Background(clock), 10);
  clock.Advance(10);
  base::Error timeout = CtxErr(deadline_ctx.Err().error());
  EXPECT_EQ(ErrorOf(timeout), (Error{"timeout", "the operation timed out", true}));
  EXPECT_TRUE(timeout.Is(base::kDeadlineExceeded));
  EXPECT_FALSE(timeout.Is(base::kCanceled));
}

TEST(EngineErrorTest, AsErrorFindsTheInnerErrorAndKeepsIdentity) {
  base::Error wrapped = base::Wrap(base::Wrap(ErrClosed(), "reader"), "history");
  base::Error found = AsError(wrapped);
  EXPECT_TRUE(IsShared(found, ErrClosed()));
  EXPECT_EQ(found.message(), "closed: the engine is closed");
  EXPECT_FALSE(IsShared(NewErr(codes::kClosed, "the engine is closed"), ErrClosed()));

  base::Error limited = ToStatus(Error{"rate_limited", "wait", true, 60000});
  EXPECT_EQ(ErrorOf(base::Wrap(limited, "x")).retry_after_ms, 60000);

  base::Error plain = AsError(base::Error("disk on fire"));
  EXPECT_EQ(ErrorOf(plain), (Error{"internal", "internal error"}));
  EXPECT_EQ(plain.cause(), nullptr);
  EXPECT_EQ(*base::json::Marshal(ErrorOf(plain)),
            R"({"code":"internal","message":"internal error"})");

  EXPECT_EQ(ErrorOf(base::Wrap(base::Error(base::kDeadlineExceeded), "dial")).code, "timeout");
}

TEST(EngineErrorTest, CodeFailureMapsServiceReasons) {
  struct Case {
    const base::ErrorKind* kind;
    Error want;
  };
  const Case cases[] = {
      {&rendezvous::kErrExpired,
       {"expired", "this code has expired or was already used; ask for a new one"}},
      {&rendezvous::kErrInvalid, {"invalid", "that is not a zuvi pairing code"}},
      {&rendezvous::kErrIncomplete, {"incomplete", "enter all 6 digits of the code"}},
      {&rendezvous::kErrUnavailable,
       {"unavailable",
        "the pairing code service is unavailable; pair with the full address instead", true}},
      {&rendezvous::kErrRateLimited,
       {"rate_limited", "too many tries; wait a minute and try again", true, 60000}},
  };
  for (const Case& c : cases) {
    auto got = CodeFailure(base::Error(*c.kind));
    ASSERT_TRUE(got.has_value()) << c.want.code;
    EXPECT_EQ(ErrorOf(*got), c.want);
  }
  EXPECT_FALSE(CodeFailure(base::Error("something else")).has_value());
}

}  // namespace
}  // namespace zuvi::engine
