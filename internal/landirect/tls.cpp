#include "internal/landirect/tls.h"

#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <ctime>

#include "base/encoding.h"
#include "internal/landirect/landirect.h"
#include "internal/landirect/protocol.h"

namespace zuvi::landirect {

namespace {

constexpr unsigned char kAlpn[] = {2, 'h', '2'};

std::array<uint8_t, 32> Sha256Der(X509* cert) {
  std::array<uint8_t, 32> out{};
  unsigned char* der = nullptr;
  const int n = i2d_X509(cert, &der);
  if (n > 0) {
    unsigned len = 0;
    EVP_Digest(der, static_cast<size_t>(n), out.data(), &len, EVP_sha256(), nullptr);
    OPENSSL_free(der);
  }
  return out;
}

// The server side of the context's one protocol: the client must offer it.
int SelectAlpn(SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in,
               unsigned int inlen, void* arg) {
  const auto* alpn = static_cast<const unsigned char*>(arg);
  unsigned char* sel = nullptr;
  if (SSL_select_next_proto(&sel, outlen, alpn, 1u + alpn[0], in, inlen) !=
      OPENSSL_NPN_NEGOTIATED) {
    return SSL_TLSEXT_ERR_ALERT_FATAL;
  }
  *out = sel;
  return SSL_TLSEXT_ERR_OK;
}

int AcceptAnyCertificate(int, X509_STORE_CTX*) { return 1; }

// The connection check: protocol h2, exactly one certificate, within its validity, matching the
// pin.
bool CheckPeer(SSL* ssl, const TlsConfig& config) {
  const unsigned char* proto = nullptr;
  unsigned proto_len = 0;
  SSL_get0_alpn_selected(ssl, &proto, &proto_len);
  if (proto_len != 2 || std::memcmp(proto, "h2", 2) != 0) return false;
  X509* peer = SSL_get0_peer_certificate(ssl);
  if (peer == nullptr) return false;
  STACK_OF(X509)* chain = SSL_get_peer_cert_chain(ssl);
  // The client's view of the chain includes the leaf; the server's does not.
  const int extra = chain == nullptr ? 0 : sk_X509_num(chain) - (config.server() ? 0 : 1);
  if (extra != 0) return false;
  time_t now = std::time(nullptr);
  if (X509_cmp_time(X509_get0_notBefore(peer), &now) > 0 ||
      X509_cmp_time(X509_get0_notAfter(peer), &now) < 0) {
    return false;
  }
  const std::array<uint8_t, 32> got = Sha256Der(peer);
  return CRYPTO_memcmp(got.data(), config.pin().data(), 32) == 0;
}

}  // namespace

Certificate::~Certificate() {
  X509_free(static_cast<X509*>(x509_));
  EVP_PKEY_free(static_cast<EVP_PKEY*>(key_));
}

base::Result<std::shared_ptr<const Certificate>> Certificate::Make(int64_t now_ms) {
  std::shared_ptr<Certificate> c(new Certificate());
  EVP_PKEY* key = EVP_EC_gen("P-256");
  if (key == nullptr) return base::Err(kErrEndpointUnavailable);
  c->key_ = key;
  X509* x = X509_new();
  if (x == nullptr) return base::Err(kErrEndpointUnavailable);
  c->x509_ = x;
  time_t now = static_cast<time_t>(now_ms / 1000);
  bool ok = X509_set_version(x, 2) == 1 && ASN1_INTEGER_set(X509_get_serialNumber(x), 1) == 1 &&
            X509_time_adj_ex(X509_getm_notBefore(x), 0, -60, &now) != nullptr &&
            X509_time_adj_ex(X509_getm_notAfter(x), 1, 0, &now) != nullptr &&
            X509_set_pubkey(x, key) == 1;
  // Empty subject and issuer: the name carries nothing, the pin does.
  X509_NAME* name = X509_NAME_new();
  ok = ok && name != nullptr && X509_set_subject_name(x, name) == 1 &&
       X509_set_issuer_name(x, name) == 1;
  X509_NAME_free(name);
  X509V3_CTX v3;
  X509V3_set_ctx_nodb(&v3);
  X509V3_set_ctx(&v3, x, x, nullptr, nullptr, 0);
  for (auto [nid, value] : {std::pair{NID_key_usage, "critical,digitalSignature"},
                            std::pair{NID_ext_key_usage, "serverAuth,clientAuth"}}) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
    ok = ok && ext != nullptr && X509_add_ext(x, ext, -1) == 1;
    X509_EXTENSION_free(ext);
  }
  ok = ok && X509_sign(x, key, EVP_sha256()) > 0;
  if (!ok) return base::Err(kErrEndpointUnavailable);
  const std::array<uint8_t, 32> pin = Sha256Der(x);
  c->fingerprint_ = base::EncodeBase64(std::span<const uint8_t>(pin), base::kBase64RawUrl);
  return std::shared_ptr<const Certificate>(std::move(c));
}

ssl_ctx_st* NewPeerTlsContext(const Certificate& cert, bool server, const unsigned char* alpn) {
  SSL_CTX* ctx = SSL_CTX_new(server ? TLS_server_method() : TLS_client_method());
  if (ctx == nullptr) return nullptr;
  const bool ok =
      SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION) == 1 &&
      SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION) == 1 &&
      SSL_CTX_use_certificate(ctx, static_cast<X509*>(cert.x509())) == 1 &&
      SSL_CTX_use_PrivateKey(ctx, static_cast<EVP_PKEY*>(cert.key())) == 1 &&
      // The client's list; the server answers through the selection callback below.
      (server || SSL_CTX_set_alpn_protos(ctx, alpn, 1u + alpn[0]) == 0);
  if (!ok) {
    SSL_CTX_free(ctx);
    return nullptr;
  }
  SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET);
  SSL_CTX_set_num_tickets(ctx, 0);
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
  SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  if (server) {
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT,
                       AcceptAnyCertificate);
    SSL_CTX_set_alpn_select_cb(ctx, SelectAlpn, const_cast<unsigned char*>(alpn));
  } else {
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, AcceptAnyCertificate);
  }
  return ctx;
}

TlsConfig::~TlsConfig() { SSL_CTX_free(ctx_); }

std::shared_ptr<TlsConfig> TlsConfig::New(std::shared_ptr<const Certificate> cert,
                                          std::string_view peer_pin, bool server) {
  auto pin = DecodeLANSecret(peer_pin);
  if (!pin || !cert) return nullptr;
  std::shared_ptr<TlsConfig> c(new TlsConfig());
  c->pin_ = *pin;
  c->server_ = server;
  c->cert_ = cert;
  c->ctx_ = NewPeerTlsContext(*cert, server, kAlpn);
  if (c->ctx_ == nullptr) return nullptr;
  return c;
}

TlsConn::~TlsConn() { SSL_free(ssl_); }

base::Result<std::unique_ptr<TlsConn>> TlsConn::Handshake(const base::Context& ctx,
                                                          platform::TcpConn tcp,
                                                          std::shared_ptr<TlsConfig> config,
                                                          int64_t deadline_ms) {
  std::unique_ptr<TlsConn> c(new TlsConn());
  c->tcp_ = std::move(tcp);
  c->config_ = config;
  c->ssl_ = SSL_new(config->ctx());
  if (c->ssl_ == nullptr || SSL_set_fd(c->ssl_, c->tcp_.fd()) != 1) {
    return base::Err(kErrConnectionUnavailable);
  }
  if (config->server()) {
    SSL_set_accept_state(c->ssl_);
  } else {
    SSL_set_connect_state(c->ssl_);
  }
  while (true) {
    ERR_clear_error();
    const int r = SSL_do_handshake(c->ssl_);
    if (r == 1) break;
    const int e = SSL_get_error(c->ssl_, r);
    platform::Ready what;
    if (e == SSL_ERROR_WANT_READ) {
      what = platform::Ready::kRead;
    } else if (e == SSL_ERROR_WANT_WRITE) {
      what = platform::Ready::kWrite;
    } else {
      return base::Err(kErrConnectionUnavailable);
    }
    if (auto st = c->tcp_.Wait(ctx, what, deadline_ms); !st) {
      return base::Err(base::WrapAs(kErrConnectionUnavailable, st.error(), "tls handshake"));
    }
  }
  if (!CheckPeer(c->ssl_, *config)) return base::Err(kErrConnectionUnavailable);
  return c;
}

base::Result<size_t> TlsConn::ReadSome(std::span<uint8_t> buf) {
  wants_write_ = false;
  ERR_clear_error();
  size_t n = 0;
  const int r = SSL_read_ex(ssl_, buf.data(), buf.size(), &n);
  if (r == 1) return n;
  const int e = SSL_get_error(ssl_, r);
  if (e == SSL_ERROR_WANT_READ) return size_t{0};
  if (e == SSL_ERROR_WANT_WRITE) {
    wants_write_ = true;
    return size_t{0};
  }
  if (e == SSL_ERROR_ZERO_RETURN) return base::Err(base::kErrEOF);
  return base::Err(platform::kErrTcpClosed);
}

base::Result<size_t> TlsConn::WriteSome(std::span<const uint8_t> data) {
  if (data.empty()) return size_t{0};
  ERR_clear_error();
  size_t n = 0;
  const int r = SSL_write_ex(ssl_, data.data(), data.size(), &n);
  if (r == 1) return n;
  const int e = SSL_get_error(ssl_, r);
  if (e == SSL_ERROR_WANT_WRITE || e == SSL_ERROR_WANT_READ) return size_t{0};
  return base::Err(platform::kErrTcpClosed);
}

base::Status TlsConn::ReadFull(const base::Context& ctx, std::span<uint8_t> buf,
                               int64_t deadline_ms) {
  size_t have = 0;
  while (have < buf.size()) {
    ZUVI_ASSIGN_OR_RETURN(size_t n, ReadSome(buf.subspan(have)));
    have += n;
    if (n == 0) {
      ZUVI_RETURN_IF_ERROR(tcp_.Wait(
          ctx, wants_write_ ? platform::Ready::kWrite : platform::Ready::kRead, deadline_ms));
    }
  }
  return {};
}

base::Status TlsConn::WriteAll(const base::Context& ctx, std::span<const uint8_t> data,
                               int64_t deadline_ms) {
  size_t done = 0;
  while (done < data.size()) {
    ZUVI_ASSIGN_OR_RETURN(size_t n, WriteSome(data.subspan(done)));
    done += n;
    if (n == 0) ZUVI_RETURN_IF_ERROR(tcp_.Wait(ctx, platform::Ready::kWrite, deadline_ms));
  }
  return {};
}

}  // namespace zuvi::landirect
