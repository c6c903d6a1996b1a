#include "internal/v1migration/source.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "base/context.h"
#include "base/encoding.h"
#include "base/fs.h"
#include "base/text.h"
#include "internal/v1migration/credential_store.h"
#include "internal/v1migration/errors.h"
#include "internal/v1migration/v1fixture/description.h"
#include "internal/v1migration/v1migration_test_util.h"

namespace zuvi::v1migration {
namespace {

namespace fx = v1fixture;
using testing::Pass;
using testing::StoreReader;
using testing::TempDir;

fx::Entry TextEntry(std::string id, std::string text, int64_t created = 1000) {
  fx::Entry e;
  e.id = std::move(id);
  e.created_ms = created;
  e.active_ms = created;
  e.reps.push_back({.mime = "text/plain", .data = fx::B(text)});
  return e;
}

class SourceTest : public ::testing::Test {
 protected:
  fx::Written Make(const fx::Fixture& f) {
    auto w = fx::Write(f, dir_.path() + "/src" + std::to_string(++n_));
    EXPECT_TRUE(w) << (w ? "" : w.error().message());
    return *w;
  }
  base::Result<std::unique_ptr<Source>> OpenWith(const fx::Written& w, std::string_view pass,
                                                 bool reader = true) {
    return Source::Open(ctx_, w.root, "riraderidide", Pass(pass),
                        reader ? StoreReader(w) : CredentialReader());
  }

  TempDir dir_;
  int n_ = 0;
  base::Context ctx_ = base::Context::Background();
};

TEST_F(SourceTest, EarlierLayoutOpens) {
  fx::Fixture f;
  f.entries = {TextEntry("a", "hello")};
  const fx::Written w = Make(f);
  auto src = OpenWith(w, "correct horse", false);
  ASSERT_TRUE(src) << src.error().message();
  EXPECT_FALSE((*src)->v3());
  EXPECT_TRUE((*src)->crypto().keys.empty());
  EXPECT_EQ((*src)->crypto().database, w.root + "/riraderidide.db");
  // The source ID: SHA-256 over the identity label, the profile ID and the master key.
  const std::string id = (*src)->ID();
  EXPECT_EQ(id.size(), 64u);
  EXPECT_EQ(id, base::AsciiLower(id));
  EXPECT_EQ((*src)->Count(ctx_).value(), 1);
  EXPECT_TRUE((*src)->Close());
  EXPECT_TRUE((*src)->Close());
}

TEST_F(SourceTest, SourceIDIsStableAndDependsOnTheMasterKey) {
  fx::Fixture f;
  f.entries = {TextEntry("a", "x")};
  auto a = OpenWith(Make(f), "correct horse");
  auto b = OpenWith(Make(f), "correct horse");
  f.seed = 2;
  auto c = OpenWith(Make(f), "correct horse");
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ((*a)->ID(), (*b)->ID());
  EXPECT_NE((*a)->ID(), (*c)->ID());
}

TEST_F(SourceTest, ThirdGenerationLayoutOpens) {
  fx::Fixture f;
  f.layout = fx::Layout::kV3;
  f.tags = {{"t1", "work"}};
  f.entries = {TextEntry("a", "hello")};
  const fx::Written w = Make(f);
  auto src = OpenWith(w, "correct horse");
  ASSERT_TRUE(src) << src.error().message();
  EXPECT_TRUE((*src)->v3());
  EXPECT_EQ((*src)->crypto().keys.size(), 1u);
  EXPECT_EQ((*src)->crypto().database, w.database);
  EXPECT_EQ((*src)->TagNames(), std::vector<std::string>{"work"});
}

TEST(GenerationTokenTest, Form) {
  for (uint8_t seed : {0, 1, 0xff}) {
    const std::vector<uint8_t> id(16, seed);
    const std::string token = GenerationToken(id);
    EXPECT_EQ(token.size(), 64u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  }
}

TEST_F(SourceTest, Argon2BoundsApplyOnlyWithAPassphrase) {
  struct Case {
    const char* name;
    uint32_t mem_kib, iters, lanes;
    size_t salt;
    bool ok;
  } cases[] = {
      {"smallest", 8, 1, 1, 8, true},
      {"memory below 8 per lane", 15, 1, 2, 16, false},
      {"memory at 8 per lane", 16, 1, 2, 16, true},
      {"memory above 1 GiB", 1'048'577, 1, 1, 16, false},
      {"no passes", 8, 0, 1, 16, false},
      {"21 passes", 8, 21, 1, 16, false},
      {"65 lanes", 8 * 65, 1, 65, 16, false},
      {"7-byte salt", 8, 1, 1, 7, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // With a passphrase: the writer derives with valid parameters where it can, so a refused
    // slot is written by keeping the key from the store and then asking with a passphrase.
    fx::Fixture f;
    f.mem_kib = c.mem_kib;
    f.iters = c.iters;
    f.lanes = c.lanes;
    f.salt_size = c.salt;
    f.passphrase = c.ok ? "pass" : "";
    f.entries = {TextEntry("a", "x")};
    const fx::Written w = Make(f);
    auto with_pass = OpenWith(w, "pass", false);
    if (c.ok) {
      EXPECT_TRUE(with_pass) << with_pass.error().message();
    } else {
      ASSERT_FALSE(with_pass);
      EXPECT_TRUE(with_pass.error().Is(kErrSourceFormat)) << with_pass.error().message();
      // The same slot opens when the key-encryption key comes from the store.
      auto stored = OpenWith(w, "", true);
      EXPECT_TRUE(stored) << stored.error().message();
    }
  }
}

TEST_F(SourceTest, CredentialFailures) {
  fx::Fixture pass_fixture;
  pass_fixture.entries = {TextEntry("a", "x")};
  fx::Fixture stored = pass_fixture;
  stored.passphrase = "";
  fx::Fixture v3 = pass_fixture;
  v3.layout = fx::Layout::kV3;
  v3.secrets_file = false;
  v3.marker = v3.admission_key = v3.vault_key = fx::Keep::kStore;
  fx::Fixture v3_no_marker = v3;
  v3_no_marker.marker = fx::Keep::kNowhere;

  const fx::Written wp = Make(pass_fixture);
  const fx::Written ws = Make(stored);
  const fx::Written wv = Make(v3);
  const fx::Written wn = Make(v3_no_marker);

  auto failing = [](std::string reason) -> CredentialReader {
    return [reason](std::string_view, std::string_view) -> base::Result<SecretBytes> {
      return base::Err(CredentialFailureError(reason));
    };
  };

  struct Case {
    const char* name;
    std::function<base::Result<std::unique_ptr<Source>>()> open;
    std::string reason;  // empty: the plain credentials error
  } cases[] = {
      {"wrong passphrase", [&] { return Source::Open(ctx_, wp.root, "s", Pass("wrong"), {}); }, ""},
      {"empty passphrase, no reader", [&] { return Source::Open(ctx_, wp.root, "s", {}, {}); }, ""},
      {"key-encryption key missing",
       [&] { return Source::Open(ctx_, ws.root, "s", {}, failing("not here")); }, "not here"},
      {"reader fails plainly",
       [&] {
         return Source::Open(ctx_, ws.root, "s", {},
                             [](std::string_view, std::string_view) -> base::Result<SecretBytes> {
                               return base::Err("boom");
                             });
       },
       ""},
      {"lifecycle marker not in the store", [&] { return OpenWith(wn, "correct horse"); },
       "credential was not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto src = c.open();
    ASSERT_FALSE(src);
    EXPECT_TRUE(src.error().Is(kErrCredentials)) << src.error().message();
    const CredentialFailure* cf = AsCredentialFailure(src.error());
    if (c.reason.empty()) {
      EXPECT_EQ(cf, nullptr);
      EXPECT_EQ(src.error().message(), kErrCredentials.text());
    } else {
      ASSERT_NE(cf, nullptr);
      EXPECT_EQ(cf->reason, c.reason);
      EXPECT_EQ(src.error().message(), "v1 migration: " + c.reason + "; supply the old passphrase");
    }
  }
  // Everything from the store opens.
  auto ok = OpenWith(wv, "correct horse");
  EXPECT_TRUE(ok) << ok.error().message();
}

TEST_F(SourceTest, PendingWrappedRootIsTried) {
  fx::Fixture f;
  f.layout = fx::Layout::kV3;
  f.pending_root_only = true;
  f.entries = {TextEntry("a", "x")};
  auto src = OpenWith(Make(f), "correct horse");
  EXPECT_TRUE(src) << src.error().message();
}

TEST_F(SourceTest, DamagedSourcesFailWithTheirError) {
  struct Case {
    const char* name;
    std::function<void(fx::Fixture&)> damage;
    const base::ErrorKind* err;
  } cases[] = {
      {"flipped byte in the wrapped key", [](fx::Fixture& f) { f.flip_wrapped_key = true; },
       &kErrCredentials},
      {"truncated key slot", [](fx::Fixture& f) { f.truncate_keyslot = true; }, &kErrSourceFormat},
      {"flipped byte in the manifest",
       [](fx::Fixture& f) {
         f.layout = fx::Layout::kV3;
         f.flip_manifest = true;
       },
       &kErrContentMissing},
      {"manifest digest off by one bit",
       [](fx::Fixture& f) {
         f.layout = fx::Layout::kV3;
         f.flip_manifest_digest = true;
       },
       &kErrSourceFormat},
      {"flipped byte in the catalog",
       [](fx::Fixture& f) {
         f.layout = fx::Layout::kV3;
         f.flip_catalog = true;
       },
       &kErrContentMissing},
      {"catalog group digest",
       [](fx::Fixture& f) {
         f.layout = fx::Layout::kV3;
         f.flip_catalog_digest = true;
       },
       &kErrSourceFormat},
      {"vault key missing",
       [](fx::Fixture& f) {
         f.layout = fx::Layout::kV3;
         f.vault_key = fx::Keep::kNowhere;
       },
       &kErrSourceFormat},
      {"damaged database header", [](fx::Fixture& f) { f.corrupt_db_header = true; },
       &kErrSourceFormat},
      {"tag named builtin:",
       [](fx::Fixture& f) {
         f.tags = {{"t", "builtin:code"}};
       },
       &kErrSourceFormat},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fx::Fixture f;
    f.entries = {TextEntry("a", "x")};
    c.damage(f);
    auto src = OpenWith(Make(f), "correct horse");
    ASSERT_FALSE(src);
    EXPECT_TRUE(src.error().Is(*c.err)) << src.error().message();
  }
}

// Replaces the file at path with a FIFO that nobody writes to: a blocking open of it never returns.
void MakeFifo(const std::string& path) {
  ASSERT_TRUE(base::Remove(path));
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
}

// A FIFO in a file's place is refused at once, as a damaged file is, instead of holding the open
// or the walk for ever.
TEST_F(SourceTest, FifosInTheSourceAreRefusedWithoutWaiting) {
  fx::Fixture v3;
  v3.layout = fx::Layout::kV3;
  v3.entries = {TextEntry("a", "x")};
  struct Case {
    const char* name;
    fx::Layout layout;
    std::string file;  // under the root, or the database
    const base::ErrorKind* err;
  } cases[] = {
      {"key slot", fx::Layout::kEarlier, "vault/keyslot.json", &kErrSourceFormat},
      {"profile secrets", fx::Layout::kV3, "vault/profile-secrets-v1", &kErrSourceFormat},
      {"database", fx::Layout::kEarlier, "", &kErrSourceFormat},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fx::Fixture f;
    f.layout = c.layout;
    f.entries = {TextEntry("a", "x")};
    const fx::Written w = Make(f);
    MakeFifo(c.file.empty() ? w.database : w.root + "/" + c.file);
    auto src = OpenWith(w, "correct horse");
    ASSERT_FALSE(src);
    EXPECT_TRUE(src.error().Is(*c.err)) << src.error().message();
  }

  // A blob: its entry cannot be read, and the walk goes on to the end.
  fx::Fixture f;
  f.entries = {TextEntry("a", "kept inline")};
  fx::Entry in_blob = TextEntry("b", "kept in a blob", 2000);
  in_blob.reps[0].in_blob = true;
  f.entries.push_back(in_blob);
  const fx::Written w = Make(f);
  auto blobs = base::ReadDir(w.root + "/blobs");
  ASSERT_TRUE(blobs && blobs->size() == 1) << w.root;
  MakeFifo(w.root + "/blobs/" + (*blobs)[0].name);
  auto src = OpenWith(w, "correct horse");
  ASSERT_TRUE(src) << src.error().message();
  std::map<std::string, bool> read;
  ASSERT_TRUE((*src)->Walk(ctx_, [&](Record& rec, const base::Status& st) -> base::Status {
    read[rec.id] = st.has_value();
    if (!st) EXPECT_TRUE(st.error().Is(kErrContentMissing)) << st.error().message();
    return {};
  }));
  EXPECT_EQ(read, (std::map<std::string, bool>{{"a", true}, {"b", false}}));
  EXPECT_TRUE((*src)->Close());
}

// A profile secrets file that is there but cannot be used is named as the cause: the secrets it
// holds were then sought in the credential store, and whatever the store said (here: nothing
// there, or a keyring that cannot be reached) is not what failed.
TEST_F(SourceTest, AnUnusableProfileSecretsFileIsNamed) {
  struct Damage {
    std::function<void(const std::string&)> make;
    std::string why;  // after the file's name
  } damages[] = {
      {[](const std::string& path) { ASSERT_TRUE(base::AtomicReplace(path, "{\"format_ver")); },
       ""},
      {[](const std::string& path) {
         ASSERT_TRUE(base::Remove(path));
         ASSERT_TRUE(base::MkdirAll(path, 0700));
       },
       ""},
      // The key that opened the key slot does not open the file's root key.
      {[](const std::string& path) {
         std::string text = base::ReadFile(path, 1 << 20).value_or("");
         const size_t at = text.find("\"ciphertext\":[");
         ASSERT_NE(at, std::string::npos);
         const size_t first = at + 14, end = text.find(',', first);
         const int byte = std::stoi(text.substr(first, end - first));
         text.replace(first, end - first, std::to_string((byte + 1) % 256));
         ASSERT_TRUE(base::AtomicReplace(path, text));
       },
       " (its root key does not open with the key of the key slot)"},
  };
  const CredentialReader locked = [](std::string_view, std::string_view) {
    return base::Result<SecretBytes>(base::Err(CredentialFailureError(kReasonAccess)));
  };
  for (const auto& damage : damages) {
    for (bool store_locked : {false, true}) {
      SCOPED_TRACE(store_locked ? "locked store" : "store without the secrets");
      fx::Fixture f;
      f.layout = fx::Layout::kV3;
      f.entries = {TextEntry("a", "x")};
      const fx::Written w = Make(f);
      const std::string file = w.root + "/vault/profile-secrets-v1";
      damage.make(file);
      auto src = store_locked
                     ? Source::Open(ctx_, w.root, "riraderidide", Pass("correct horse"), locked)
                     : OpenWith(w, "correct horse");
      ASSERT_FALSE(src);
      EXPECT_TRUE(src.error().Is(kErrSourceFormat)) << src.error().message();
      EXPECT_FALSE(src.error().Is(kErrCredentials)) << src.error().message();
      EXPECT_EQ(src.error().message(), "v1 migration: the profile secrets file " + file +
                                           " is damaged or cannot be read" + damage.why);
    }
  }
}

TEST_F(SourceTest, CancelledContext) {
  fx::Fixture f;
  f.entries = {TextEntry("a", "x")};
  const fx::Written w = Make(f);
  auto [ctx, cancel] = base::WithCancel(ctx_);
  cancel();
  auto src = Source::Open(ctx, w.root, "s", Pass("correct horse"), {});
  ASSERT_FALSE(src);
  EXPECT_TRUE(src.error().Is(base::kCanceled));
}

}  // namespace
}  // namespace zuvi::v1migration

namespace zuvi::v1migration {
namespace {

// The JSON description the fixture program reads gives the same directory as the C++ one.
TEST(FixtureDescriptionTest, JSONDescriptionOpens) {
  testing::TempDir dir;
  const std::string text = R"({"layout":"v3","passphrase":"","marker":"store","tags":{"t":"work"},
    "entries":[{"id":"e","tag_ids":["t"],"reps":[{"mime":"text/plain","data":"aGVsbG8=",
      "in_blob":true,"blob_form":"qxbl2"}]}]})";
  auto desc = base::json::Unmarshal<v1fixture::Fixture>(text);
  ASSERT_TRUE(desc) << desc.error().message();
  auto w = v1fixture::Write(*desc, dir.path() + "/src");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->store.count("profile_lifecycle_marker:v1"), 1u);
  const base::Context ctx = base::Context::Background();
  auto src = Source::Open(ctx, w->root, "s", {}, testing::StoreReader(*w));
  ASSERT_TRUE(src) << src.error().message();
  std::string got;
  ASSERT_TRUE((*src)->Walk(ctx, [&](Record& rec, const base::Status& read) -> base::Status {
    EXPECT_TRUE(read);
    EXPECT_EQ(rec.tags, std::vector<std::string>{"work"});
    if (!rec.parts.empty()) got = std::string(rec.parts[0].data.view());
    return {};
  }));
  EXPECT_EQ(got, "hello");
  EXPECT_FALSE(base::json::Unmarshal<v1fixture::Fixture>(R"({"layout":"v4"})"));
}

}  // namespace
}  // namespace zuvi::v1migration
