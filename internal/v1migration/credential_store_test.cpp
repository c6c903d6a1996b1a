#include "internal/v1migration/credential_store.h"

#include <gtest/gtest.h>

#include "internal/v1migration/errors.h"
#include "internal/v1migration/v1migration_test_util.h"
#include "platform/dbus_test_util.h"
#include "platform/secret_service_test_util.h"

namespace zuvi::v1migration {
namespace {

namespace fx = v1fixture;
using platform::testing::PromptAnswer;
using platform::testing::TestSecretItem;
using platform::testing::TestSecretService;
using platform::testing::TestSessionBus;

std::vector<uint8_t> RawBytes(std::string_view s) { return {s.begin(), s.end()}; }

TEST(CredentialStoreTest, Reasons) {
  TestSessionBus bus;
  const base::Context ctx = base::Context::Background();
  TestSecretService service(
      bus.address(),
      {{{{"service", "svc"}, {"account", "found"}}, RawBytes("value"), false},
       {{{"service", "svc"}, {"account", "huge"}}, std::vector<uint8_t>((1 << 20) + 1, 1), false},
       {{{"service", "svc"}, {"account", "locked"}}, RawBytes("v"), true}},
      PromptAnswer::kDismiss);
  EXPECT_EQ(ReadSecretContext(ctx, "svc", "found", bus.address())->view(), "value");
  EXPECT_TRUE(ReadSecretContext(ctx, "svc", "huge", bus.address()).error().Is(kErrSourceFormat));
  struct Case {
    const char* name;
    std::string service, account;
    std::string_view reason;
  } cases[] = {
      {"not found", "svc", "missing", kReasonNotFound},
      {"dismissed prompt", "svc", "locked", kReasonAccess},
      {"zero in the service", std::string("s\0c", 3), "found", kReasonInvalid},
      {"zero in the account", "svc", std::string("a\0", 2), kReasonInvalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = ReadSecretContext(ctx, c.service, c.account, bus.address());
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().Is(kErrCredentials));
    ASSERT_NE(AsCredentialFailure(got.error()), nullptr);
    EXPECT_EQ(AsCredentialFailure(got.error())->reason, c.reason);
    EXPECT_EQ(got.error().message(),
              "v1 migration: " + std::string(c.reason) + "; supply the old passphrase");
  }
  // The zero-character checks never reach the service.
  EXPECT_EQ(service.prompts(), 1);
}

TEST(CredentialStoreTest, ContextDoneBeforeOrDuring) {
  TestSessionBus bus;
  TestSecretService service(bus.address(),
                            {{{{"service", "svc"}, {"account", "a"}}, RawBytes("v"), true}},
                            PromptAnswer::kComplete);
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  // Cancelled while the store answers: the context's error and no bytes, though it found them.
  service.OnPrompt([cancel = cancel] { cancel(); });
  auto during = ReadSecretContext(ctx, "svc", "a", bus.address());
  ASSERT_FALSE(during);
  EXPECT_TRUE(during.error().Is(base::kCanceled));
  const int prompts = service.prompts();
  auto before = ReadSecretContext(ctx, "svc", "a", bus.address());
  EXPECT_TRUE(before.error().Is(base::kCanceled));
  EXPECT_EQ(service.prompts(), prompts);
}

// A stored key-encryption key missing from the store, and no store at all, both come back as the
// credential failure the unlock reports.
TEST(CredentialStoreTest, UnlockThroughTheSecretService) {
  testing::TempDir dir;
  fx::Fixture f;
  f.passphrase = "";
  f.layout = fx::Layout::kV3;
  f.marker = f.admission_key = f.vault_key = fx::Keep::kStore;
  f.secrets_file = false;
  f.entries = {{.id = "e", .reps = {{.mime = "text/plain", .data = fx::B("x")}}}};
  auto w = fx::Write(f, dir.path() + "/src");
  ASSERT_TRUE(w);
  const base::Context ctx = base::Context::Background();

  TestSessionBus bus;
  {
    std::vector<TestSecretItem> items;
    for (const auto& [name, value] : w->store) {
      items.push_back({{{"service", f.service}, {"account", name}}, value, false});
    }
    TestSecretService service(bus.address(), items);
    auto src = Source::Open(ctx, w->root, f.service, {}, SecretServiceReader(ctx, bus.address()));
    ASSERT_TRUE(src) << src.error().message();
    EXPECT_EQ((*src)->Count(ctx).value(), 1);
  }
  {
    TestSecretService empty(bus.address(), {});
    auto src = Source::Open(ctx, w->root, f.service, {}, SecretServiceReader(ctx, bus.address()));
    ASSERT_FALSE(src);
    ASSERT_NE(AsCredentialFailure(src.error()), nullptr);
    EXPECT_EQ(AsCredentialFailure(src.error())->reason, kReasonNotFound);
  }
  auto none = Source::Open(ctx, w->root, f.service, {}, SecretServiceReader(ctx, bus.address()));
  ASSERT_FALSE(none);
  ASSERT_NE(AsCredentialFailure(none.error()), nullptr);
  EXPECT_EQ(AsCredentialFailure(none.error())->reason, kReasonAccess);
}

}  // namespace
}  // namespace zuvi::v1migration
