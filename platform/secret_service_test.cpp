#include "platform/secret_service.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/dbus_test_util.h"
#include "platform/secret_service_test_util.h"

namespace zuvi::platform {
namespace {

using testing::PromptAnswer;
using testing::TestSecretItem;
using testing::TestSecretService;
using testing::TestSessionBus;

std::vector<uint8_t> Bytes(std::string_view s) { return {s.begin(), s.end()}; }

base::Result<std::string> Read(const base::Context& ctx, const std::string& bus,
                               const std::string& account, size_t max_bytes = 1 << 20) {
  std::string got;
  SecretQuery q{{{"service", "svc"}, {"account", account}}, max_bytes};
  ZUVI_RETURN_IF_ERROR(ReadServiceSecret(
      ctx, bus, q, [&](std::span<const uint8_t> s) { got.assign(s.begin(), s.end()); }));
  return got;
}

TEST(SecretServiceCryptoTest, BothSidesAgree) {
  auto a = NewDHKeyPair();
  auto b = NewDHKeyPair();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->public_key.size(), 128u);
  auto ka = DHSessionKey(*a, b->public_key);
  auto kb = DHSessionKey(*b, a->public_key);
  ASSERT_TRUE(ka && kb);
  EXPECT_EQ(*ka, *kb);
  EXPECT_EQ(ka->size(), 16u);
  // A degenerate public key is refused.
  EXPECT_TRUE(DHSessionKey(*a, std::vector<uint8_t>{1}).error().Is(kErrSecretAccess));
  const std::vector<uint8_t> iv(16, 3);
  auto ct = AES128CBCEncrypt(*ka, iv, Bytes("sixteen bytes!!!"));
  ASSERT_TRUE(ct);
  EXPECT_EQ(ct->size(), 32u);  // a full block of padding
  EXPECT_EQ(*AES128CBCDecrypt(*kb, iv, *ct), Bytes("sixteen bytes!!!"));
  // A bit flipped in the first block flips the same bit of the padding block's last byte (0x10 to
  // 0x11): bad padding whatever the key. (Flipping the last block itself scrambles it, and one
  // time in 256 it still ends in valid padding.)
  (*ct)[15] ^= 1;
  EXPECT_FALSE(AES128CBCDecrypt(*kb, iv, *ct));
}

class SecretServiceTest : public ::testing::Test {
 protected:
  TestSessionBus bus_;
  base::Context ctx_ = base::Context::Background();
};

TEST_F(SecretServiceTest, Lookups) {
  ASSERT_FALSE(bus_.address().empty());
  TestSecretService service(
      bus_.address(),
      {{{{"service", "svc"}, {"account", "open"}}, Bytes("open secret"), false},
       {{{"service", "svc"}, {"account", "empty"}}, {}, false},
       {{{"service", "svc"}, {"account", "big"}}, std::vector<uint8_t>((1 << 20) + 1, 'b'), false},
       {{{"service", "svc"}, {"account", "edge"}}, std::vector<uint8_t>(1 << 20, 'e'), false},
       {{{"service", "other"}, {"account", "open"}}, Bytes("wrong service"), false}});
  EXPECT_EQ(Read(ctx_, bus_.address(), "open").value(), "open secret");
  EXPECT_EQ(Read(ctx_, bus_.address(), "empty").value(), "");
  EXPECT_EQ(Read(ctx_, bus_.address(), "edge")->size(), size_t{1} << 20);
  EXPECT_TRUE(Read(ctx_, bus_.address(), "big").error().Is(kErrSecretTooLarge));
  EXPECT_TRUE(Read(ctx_, bus_.address(), "nobody").error().Is(kErrSecretNotFound));
  EXPECT_EQ(service.sessions_closed(), 5);
}

TEST_F(SecretServiceTest, LockedItemPrompts) {
  struct Case {
    const char* name;
    PromptAnswer answer;
    bool ok;
  } cases[] = {{"completed", PromptAnswer::kComplete, true},
               {"dismissed", PromptAnswer::kDismiss, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestSessionBus bus;
    TestSecretService service(
        bus.address(), {{{{"service", "svc"}, {"account", "a"}}, Bytes("locked secret"), true}},
        c.answer);
    auto got = Read(ctx_, bus.address(), "a");
    EXPECT_EQ(service.prompts(), 1);
    if (c.ok) {
      EXPECT_EQ(got.value(), "locked secret");
    } else {
      EXPECT_TRUE(got.error().Is(kErrSecretAccess));
    }
  }
}

TEST_F(SecretServiceTest, CancelledWhilePromptIsOpen) {
  TestSecretService service(bus_.address(),
                            {{{{"service", "svc"}, {"account", "a"}}, Bytes("s"), true}},
                            PromptAnswer::kNever);
  auto [ctx, cancel] = base::WithCancel(ctx_);
  service.OnPrompt([cancel = cancel] { cancel(); });
  auto got = Read(ctx, bus_.address(), "a");
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Is(base::kCanceled));
  EXPECT_EQ(service.dismissals(), 1);
}

TEST_F(SecretServiceTest, NoServiceOnTheBus) {
  EXPECT_TRUE(Read(ctx_, bus_.address(), "a").error().Is(kErrSecretAccess));
  EXPECT_TRUE(Read(ctx_, "unix:path=/nonexistent/bus", "a").error().Is(kErrSecretAccess));
}

}  // namespace
}  // namespace zuvi::platform
