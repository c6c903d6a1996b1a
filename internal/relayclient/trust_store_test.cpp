#include "internal/relayclient/trust_store.h"

#include <gtest/gtest.h>
#include <openssl/x509.h>

#include <filesystem>
#include <memory>

namespace zuvi::relayclient {
namespace {

struct CtxFree {
  void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};

// The system's bundle gives the context its authorities (read once however many contexts take
// them); a bundle that cannot be read is an error that names it, and the context trusts nothing.
TEST(TrustBundleTest, TheSystemsAuthoritiesAndAnUnreadableBundle) {
  std::unique_ptr<SSL_CTX, CtxFree> first(SSL_CTX_new(TLS_client_method()));
  std::unique_ptr<SSL_CTX, CtxFree> second(SSL_CTX_new(TLS_client_method()));
  ASSERT_TRUE(TrustBundle(first.get(), ""));
  const int64_t reads = TrustBundleReads();
  ASSERT_TRUE(TrustBundle(second.get(), ""));
  EXPECT_EQ(TrustBundleReads(), reads);
  EXPECT_EQ(SSL_CTX_get_cert_store(first.get()), SSL_CTX_get_cert_store(second.get()));
  if (std::filesystem::exists("/etc/ssl/certs/ca-certificates.crt")) {
    EXPECT_GT(sk_X509_OBJECT_num(X509_STORE_get0_objects(SSL_CTX_get_cert_store(first.get()))),
              10);
  }

  std::unique_ptr<SSL_CTX, CtxFree> third(SSL_CTX_new(TLS_client_method()));
  X509_STORE* own = SSL_CTX_get_cert_store(third.get());
  const std::string missing = ::testing::TempDir() + "no-such-bundle.pem";
  auto st = TrustBundle(third.get(), missing);
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().message().find(missing), std::string::npos) << st.error().message();
  EXPECT_EQ(SSL_CTX_get_cert_store(third.get()), own);
}

}  // namespace
}  // namespace zuvi::relayclient
