// The key file: what a line admits, how the store follows edits of the file (also across a
// restart), that a bad or missing file changes nothing, and a running relay that picks up a
// replaced file.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/fs.h"
#include "internal/identity/identity.h"
#include "internal/relayclient/client.h"
#include "internal/relaycrypto/relaycrypto.h"
#include "internal/relayserver/key_file.h"
#include "internal/relayserver/service.h"
#include "internal/relayserver/store.h"

namespace zuvi::relay {
namespace {

class KeyFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = ::testing::TempDir() + "zuvi-relay-keys-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    auto s = OpenSqliteStore(dir_ / "relay.db");
    ASSERT_TRUE(s) << s.error().message();
    store_ = std::move(*s);
  }
  void TearDown() override {
    store_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  void Write(std::string_view text) {
    ASSERT_TRUE(base::AtomicReplace((dir_ / "keys").string(), text, 0600));
  }
  bool Valid(std::string_view key) {
    auto v = store_->KeyValid(ctx_, relaycrypto::TokenHash(key), 1);
    EXPECT_TRUE(v.has_value());
    return v && *v;
  }
  std::unique_ptr<KeyFile> Open() {
    return std::make_unique<KeyFile>(dir_ / "keys", dir_ / "keys.state", *store_);
  }

  std::filesystem::path dir_;
  std::unique_ptr<Store> store_;
  base::Context ctx_ = base::Context::Background();
};

TEST(ParseKeyFileTest, Lines) {
  struct Case {
    std::string text;
    std::vector<std::string> keys;  // empty with error set: refused
    std::string error;
  };
  const std::vector<Case> cases = {
      {"", {}, ""},
      {"# only a comment\n\n   \n", {}, ""},
      {"k1\nk2\n", {"k1", "k2"}, ""},
      {"  k1  \r\n#k2\nk1\n", {"k1"}, ""},
      {"k1\nk 2\n", {}, "line 2"},
      {"k1\tk3", {}, "line 1"},
  };
  for (const Case& c : cases) {
    auto got = ParseKeyFile(c.text);
    if (!c.error.empty()) {
      ASSERT_FALSE(got.has_value()) << c.text;
      EXPECT_NE(got.error().message().find(c.error), std::string::npos) << got.error().message();
      continue;
    }
    ASSERT_TRUE(got.has_value()) << c.text;
    std::set<std::string> want;
    for (const std::string& k : c.keys) want.insert(relaycrypto::TokenHash(k));
    EXPECT_EQ(*got, want) << c.text;
  }
}

TEST_F(KeyFileTest, TheStoreFollowsTheFile) {
  Write("a\nb\n");
  auto keys = Open();
  ASSERT_TRUE(keys->Sync(ctx_));
  EXPECT_TRUE(Valid("a"));
  EXPECT_TRUE(Valid("b"));

  // b revoked on the admin socket stays revoked through an edit that keeps it in the file.
  ASSERT_TRUE(store_->RevokeKey(ctx_, relaycrypto::TokenHash("b")));
  Write("a\nb\nc\n");
  ASSERT_TRUE(keys->Sync(ctx_));
  EXPECT_TRUE(Valid("a"));
  EXPECT_FALSE(Valid("b"));
  EXPECT_TRUE(Valid("c"));

  // A key that leaves the file is revoked; a key the admin socket added is not the file's.
  ASSERT_TRUE(store_->AddKey(ctx_, relaycrypto::TokenHash("admin"), 0));
  Write("c\n");
  ASSERT_TRUE(keys->Sync(ctx_));
  EXPECT_FALSE(Valid("a"));
  EXPECT_TRUE(Valid("c"));
  EXPECT_TRUE(Valid("admin"));

  // A file that cannot be read, or holds a bad line, changes nothing.
  Write("c\nd e\n");
  EXPECT_FALSE(keys->Sync(ctx_).has_value());
  ASSERT_TRUE(base::Remove((dir_ / "keys").string()));
  EXPECT_FALSE(keys->Sync(ctx_).has_value());
  EXPECT_TRUE(Valid("c"));
  EXPECT_EQ(keys->syncs(), 3u);

  // Edited while the relay was down: the next start revokes what left and admits what came.
  keys.reset();
  Write("e\n");
  auto restarted = Open();
  ASSERT_TRUE(restarted->Sync(ctx_));
  EXPECT_FALSE(Valid("c"));
  EXPECT_TRUE(Valid("e"));
  EXPECT_TRUE(Valid("admin"));
}

// A running relay follows its key file: a replacement admits the new key and refuses the one
// that left, on the next request.
TEST(KeyFileRelayTest, ARunningRelayFollowsItsKeyFile) {
  std::string tmpl = ::testing::TempDir() + "zuvi-relay-keys-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  const std::filesystem::path dir = tmpl;
  const std::filesystem::path keys_path = dir / "conf" / "keys";
  ASSERT_TRUE(base::MkdirAll((dir / "conf").string(), 0700));
  ASSERT_TRUE(base::AtomicReplace(keys_path.string(), "old\n", 0600));
  Options o;
  o.data_dir = dir / "data";
  o.keys_file = keys_path;
  auto service = Service::Start(o);
  ASSERT_TRUE(service.has_value()) << service.error().message();
  const auto ctx = base::Context::Background();
  auto signer = relaycrypto::IdentitySigner(
      identity::Identity::FromSeed(std::vector<uint8_t>(32, 7)).value());
  const std::string mailbox =
      relaycrypto::DeriveMailboxID((*service)->origin(), signer->Public()).value();
  const auto list_with = [&](std::string key) -> std::string {
    relayclient::Config cfg;
    cfg.base_url = (*service)->origin();
    cfg.access_key = std::move(key);
    auto client = relayclient::Client::New(std::move(cfg)).value();
    auto got = client->ListTransfers(ctx, signer.get(), mailbox);
    if (got) return "ok";
    const relayclient::Error* e = relayclient::AsRelayError(got.error());
    return e != nullptr ? e->code + " " + std::to_string(e->status) : got.error().message();
  };
  EXPECT_EQ(list_with("old"), "ok");
  EXPECT_EQ(list_with("new"), "permission_denied 401");

  KeyFile* keys = (*service)->key_file();
  ASSERT_NE(keys, nullptr);
  const uint64_t before = keys->syncs();
  ASSERT_TRUE(base::AtomicReplace(keys_path.string(), "# rotated\nnew\n", 0600));
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (keys->syncs() == before && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_GT(keys->syncs(), before);
  EXPECT_EQ(list_with("new"), "ok");
  EXPECT_EQ(list_with("old"), "permission_denied 401");
  (*service)->Stop();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace
}  // namespace zuvi::relay
