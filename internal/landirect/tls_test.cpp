// The peer TLS context both peer transports build: a handshake between two of them, and the
// clients it refuses (no certificate, another application protocol, TLS 1.2). A client that names
// no protocol at all completes the handshake with none selected; the connection's own check
// after the handshake refuses it.
#include "internal/landirect/tls.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <memory>
#include <optional>

namespace zuvi::landirect {
namespace {

constexpr unsigned char kProto[] = {4, 't', 'e', 's', 't'};
constexpr unsigned char kOtherProto[] = {5, 'o', 't', 'h', 'e', 'r'};
constexpr int64_t kNowMs = 1'700'000'000'000;

using CtxPtr = std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)>;
using SslPtr = std::unique_ptr<SSL, decltype(&SSL_free)>;

struct Outcome {
  bool done = false;
  bool client_saw_server_cert = false;
  bool server_saw_client_cert = false;
  std::string protocol;
};

// Runs a handshake between the two contexts over an in-memory pair of BIOs.
Outcome Handshake(SSL_CTX* client_ctx, SSL_CTX* server_ctx) {
  SslPtr client(SSL_new(client_ctx), SSL_free);
  SslPtr server(SSL_new(server_ctx), SSL_free);
  BIO* client_bio = nullptr;
  BIO* server_bio = nullptr;
  EXPECT_EQ(BIO_new_bio_pair(&client_bio, 0, &server_bio, 0), 1);
  SSL_set_bio(client.get(), client_bio, client_bio);
  SSL_set_bio(server.get(), server_bio, server_bio);
  SSL_set_connect_state(client.get());
  SSL_set_accept_state(server.get());
  Outcome out;
  bool client_done = false;
  bool server_done = false;
  for (int round = 0; round < 20 && !(client_done && server_done); ++round) {
    for (SSL* s : {client.get(), server.get()}) {
      bool& done = s == client.get() ? client_done : server_done;
      if (done) continue;
      const int r = SSL_do_handshake(s);
      if (r == 1) {
        done = true;
        continue;
      }
      const int e = SSL_get_error(s, r);
      if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) return out;
    }
  }
  if (!client_done || !server_done) return out;
  // TLS 1.3 sends the server's verdict on the client's certificate after the client's last
  // flight: a read on the client takes it.
  char byte = 0;
  const int r = SSL_read(client.get(), &byte, 1);
  if (r <= 0 && SSL_get_error(client.get(), r) != SSL_ERROR_WANT_READ) return out;
  out.done = true;
  out.client_saw_server_cert = SSL_get0_peer_certificate(client.get()) != nullptr;
  out.server_saw_client_cert = SSL_get0_peer_certificate(server.get()) != nullptr;
  const unsigned char* proto = nullptr;
  unsigned len = 0;
  SSL_get0_alpn_selected(server.get(), &proto, &len);
  out.protocol.assign(reinterpret_cast<const char*>(proto), len);
  return out;
}

std::shared_ptr<const Certificate> MakeCert() {
  auto cert = Certificate::Make(kNowMs);
  EXPECT_TRUE(cert);
  return cert ? *cert : nullptr;
}

CtxPtr PeerContext(const Certificate& cert, bool server, const unsigned char* alpn = kProto) {
  return CtxPtr(NewPeerTlsContext(cert, server, alpn), SSL_CTX_free);
}

TEST(PeerTlsContextTest, TwoPeersShakeHandsWithBothCertificatesAndTheProtocol) {
  auto a = MakeCert();
  auto b = MakeCert();
  ASSERT_TRUE(a && b);
  CtxPtr server = PeerContext(*a, true);
  CtxPtr client = PeerContext(*b, false);
  ASSERT_TRUE(server && client);
  const Outcome o = Handshake(client.get(), server.get());
  ASSERT_TRUE(o.done);
  EXPECT_TRUE(o.client_saw_server_cert);
  EXPECT_TRUE(o.server_saw_client_cert);
  EXPECT_EQ(o.protocol, "test");
}

TEST(PeerTlsContextTest, TheServerRefusesClientsItCannotCheck) {
  auto a = MakeCert();
  auto b = MakeCert();
  ASSERT_TRUE(a && b);
  CtxPtr server = PeerContext(*a, true);
  ASSERT_TRUE(server);
  struct Case {
    const char* name;
    bool certificate;
    const unsigned char* alpn;
    std::optional<int> max_version;
  };
  const Case cases[] = {
      {"no client certificate", false, kProto, std::nullopt},
      {"another application protocol", true, kOtherProto, std::nullopt},
      {"TLS 1.2 at most", true, kProto, TLS1_2_VERSION},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CtxPtr client(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
    ASSERT_TRUE(client);
    if (c.certificate) {
      ASSERT_EQ(SSL_CTX_use_certificate(client.get(), static_cast<X509*>(b->x509())), 1);
      ASSERT_EQ(SSL_CTX_use_PrivateKey(client.get(), static_cast<EVP_PKEY*>(b->key())), 1);
    }
    ASSERT_EQ(SSL_CTX_set_alpn_protos(client.get(), c.alpn, 1u + c.alpn[0]), 0);
    if (c.max_version) {
      ASSERT_EQ(SSL_CTX_set_max_proto_version(client.get(), *c.max_version), 1);
    }
    EXPECT_FALSE(Handshake(client.get(), server.get()).done);
  }
}

}  // namespace
}  // namespace zuvi::landirect
