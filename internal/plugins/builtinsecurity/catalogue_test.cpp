#include <re2/re2.h>

#include <string>

#include <gtest/gtest.h>

#include "internal/plugins/builtinsecurity/detector.h"

namespace zuvi::builtinsecurity {
namespace {

std::string Fill(size_t n, std::string_view alphabet = "aB3dE5gH7jK9mN1pQ2sT4vW6yZ8") {
  std::string out;
  for (size_t i = 0; i < n; ++i) out.push_back(alphabet[i % alphabet.size()]);
  return out;
}

struct Row {
  int number;
  Family family;
  std::string sample;
  std::string near_miss;
};

std::vector<Row> Rows() {
  const std::string hex = "0123456789abcdef";
  return {
      {1, Family::kPrivateKey, "key:\n-----BEGIN OPENSSH PRIVATE KEY-----\nb3Blbn",
       "-----BEGIN PUBLIC KEY-----\nMIIB"},
      {2, Family::kPrivateKey, "-----BEGIN PGP PRIVATE KEY BLOCK-----\n",
       "-----BEGIN PGP PUBLIC KEY BLOCK-----\n"},
      {3, Family::kPrivateKey, "PuTTY-User-Key-File-3: ssh-ed25519\n",
       "PuTTY-User-Key-File-1: ssh-rsa\n"},
      {4, Family::kToken, "id AKIA" + Fill(16, "ABCDEFGHIJKLMNOP0123456789") + " end",
       "id AKIA" + Fill(15, "ABCDEFGHIJKLMNOP") + " end"},
      {5, Family::kToken, "ghp_" + Fill(36), "ghp_" + Fill(35)},
      {6, Family::kToken, "github_pat_" + Fill(22), "github_pat_" + Fill(21)},
      {7, Family::kToken, "glpat-" + Fill(20), "glpat-" + Fill(19)},
      {8, Family::kToken, "sk-ant-api03-" + Fill(20), "sk-ant-api03-" + Fill(10)},
      {9, Family::kToken, "sk-proj-" + Fill(20), "sk-proj-" + Fill(10)},
      {10, Family::kToken, "sk_live_" + Fill(20), "sk_test_" + Fill(24)},
      {11, Family::kToken, "whsec_" + Fill(24), "whsec_" + Fill(23)},
      {12, Family::kToken, "xoxb-1234567890", "xoxz-1234567890"},
      {13, Family::kToken, "https://hooks.slack.com/services/T0ABCDEF1/B0ABCDEF1/" + Fill(24),
       "https://hooks.slack.com/services/T000/B000/" + Fill(24)},
      {14, Family::kToken, "AIza" + Fill(35), "AIza" + Fill(34)},
      {15, Family::kToken, "npm_" + Fill(36), "npm_" + Fill(35)},
      {16, Family::kToken, "pypi-AgEIcHlwaS5vcmc" + Fill(50), "pypi-AgEIcHlwaS5vcmc" + Fill(49)},
      {17, Family::kToken, "dckr_pat_" + Fill(20), "dckr_pat_" + Fill(19)},
      {18, Family::kToken, "hf_" + Fill(30), "hf_" + Fill(29)},
      {19, Family::kToken, "gsk_" + Fill(48), "gsk_" + Fill(47)},
      {20, Family::kToken, "xai-" + Fill(40), "xai-" + Fill(39)},
      {21, Family::kToken, "SG." + Fill(22) + "." + Fill(43), "SG." + Fill(21) + "." + Fill(43)},
      {22, Family::kToken, "dop_v1_" + Fill(64, hex), "dop_v1_" + Fill(63, hex)},
      {23, Family::kToken, "tskey-auth-" + Fill(16), "tskey-auth-" + Fill(15)},
      {24, Family::kToken, "hvs." + Fill(24), "hvs." + Fill(23)},
      {25, Family::kToken, "LTAI" + Fill(16), "LTAI" + Fill(11)},
      {26, Family::kToken, "AKID" + Fill(32), "AKID" + Fill(31)},
      {27, Family::kToken, "authorization: Bearer " + Fill(20), "Authorization: Bearer short"},
      {28, Family::kToken, "eyJhbGciOiJIUzI1.eyJzdWIiOiIx." + Fill(16),
       "eyJhbGciOiJIUzI1.notatoken.abcdefghijklmnopq"},
      {29, Family::kConnectionString, "postgres://app:s3cr3t@db.example.com/main",
       "postgres://app@db.example.com/main"},
      {30, Family::kCredential, "DB_PASSWORD = \"Tr0ub4dor&3\"", "password = \"changeme\""},
      {31, Family::kToken, "zuvi-pair:" + Fill(40), "see zuvi-pair: in the help"},
      {31, Family::kToken, R"({"v":1,"kind": "zuvi-pair","tok":"x"})", R"({"kind":"zuvi-pairs"})"},
  };
}

TEST(CatalogueTest, HasThirtyOneRowsInOrder) {
  const auto& catalogue = Catalogue();
  ASSERT_EQ(catalogue.size(), 31u);
  for (const auto& row : catalogue) EXPECT_TRUE(row.pattern->ok());
}

TEST(CatalogueTest, EachRowDetectsItsSampleAndLeavesTheNearMiss) {
  auto detector = newDetector({});
  ASSERT_TRUE(detector);
  const auto& catalogue = Catalogue();
  for (const Row& row : Rows()) {
    const auto& entry = catalogue[static_cast<size_t>(row.number - 1)];
    EXPECT_EQ(entry.family, row.family) << row.number;
    EXPECT_TRUE(re2::RE2::PartialMatch(row.sample, *entry.pattern)) << "row " << row.number;
    EXPECT_EQ((*detector)->ExamineText(row.sample), row.family) << "row " << row.number;
    EXPECT_EQ((*detector)->ExamineText(row.near_miss), std::nullopt) << "row " << row.number;
  }
}

TEST(CatalogueTest, WordBoundariesHoldForTokens) {
  auto detector = newDetector({});
  ASSERT_TRUE(detector);
  EXPECT_EQ((*detector)->ExamineText("xghp_" + Fill(36)), std::nullopt);
  EXPECT_EQ((*detector)->ExamineText("npm_" + Fill(37)), std::nullopt);
  // The webhook address has no boundary: it may be glued to text before it.
  EXPECT_EQ(
      (*detector)->ExamineText("Xhttps://hooks.slack.com/services/T0ABCDEF1/B0ABCDEF1/" + Fill(24)),
      Family::kToken);
}

TEST(CatalogueTest, CredentialPlaceholdersAreIgnored) {
  auto detector = newDetector({});
  ASSERT_TRUE(detector);
  for (std::string text :
       {"password=changeme", "api_key: \"<your-api-key>\"", "secret = ${APP_SECRET}",
        "password: ********", "client_secret=$CLIENT_SECRET", "token password: abc"}) {
    EXPECT_EQ((*detector)->ExamineText(text), std::nullopt) << text;
  }
  // A placeholder first does not hide a real value after it.
  EXPECT_EQ((*detector)->ExamineText("password=changeme\npasswd: 9vQ!x7Lp"), Family::kCredential);
  EXPECT_EQ((*detector)->ExamineText("apiKey: 'Zx81_mmQ0'"), Family::kCredential);
}

TEST(CatalogueTest, SwitchesTurnFamiliesOff) {
  detectorOptions opts;
  opts.DetectPrivateKeys = false;
  opts.DetectTokensAndJWT = false;
  opts.DetectConnectionStrings = false;
  opts.DetectCredentials = false;
  auto detector = newDetector(opts);
  ASSERT_TRUE(detector);
  for (const Row& row : Rows()) {
    EXPECT_EQ((*detector)->ExamineText(row.sample), std::nullopt) << row.number;
  }
}

}  // namespace
}  // namespace zuvi::builtinsecurity
