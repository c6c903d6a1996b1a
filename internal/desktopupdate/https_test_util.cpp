#include "internal/desktopupdate/https_test_util.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <span>

#include "base/fs.h"
#include "base/text.h"

namespace zuvi::desktopupdate::testing {

namespace {

X509* MakeCert(EVP_PKEY* key, EVP_PKEY* signer, X509* issuer, const char* cn, bool ca) {
  X509* x = X509_new();
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), ca ? 1 : 2);
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), 24 * 3600);
  X509_set_pubkey(x, key);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn),
                             -1, -1, 0);
  X509_set_issuer_name(x, issuer != nullptr ? X509_get_subject_name(issuer) : name);
  X509V3_CTX v3;
  X509V3_set_ctx_nodb(&v3);
  X509V3_set_ctx(&v3, issuer != nullptr ? issuer : x, x, nullptr, nullptr, 0);
  auto add = [&](int nid, const char* value) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
    if (ext != nullptr) {
      X509_add_ext(x, ext, -1);
      X509_EXTENSION_free(ext);
    }
  };
  if (ca) {
    add(NID_basic_constraints, "critical,CA:TRUE");
    add(NID_key_usage, "critical,keyCertSign,cRLSign");
    add(NID_subject_key_identifier, "hash");
  } else {
    add(NID_basic_constraints, "critical,CA:FALSE");
    add(NID_subject_alt_name, "IP:127.0.0.1");
    add(NID_ext_key_usage, "serverAuth");
    add(NID_authority_key_identifier, "keyid");
  }
  X509_sign(x, signer, EVP_sha256());
  return x;
}

std::string Pem(X509* x) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, x);
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<size_t>(n));
  BIO_free(bio);
  return out;
}

// Runs an SSL call that may want the socket, waiting for it as asked.
template <typename F>
int Drive(SSL* ssl, platform::TcpConn& conn, const base::Context& ctx, F op) {
  for (;;) {
    const int rc = op();
    if (rc > 0) return rc;
    const int err = SSL_get_error(ssl, rc);
    platform::Ready what;
    if (err == SSL_ERROR_WANT_READ) {
      what = platform::Ready::kRead;
    } else if (err == SSL_ERROR_WANT_WRITE) {
      what = platform::Ready::kWrite;
    } else {
      return -1;
    }
    if (!conn.Wait(ctx, what, 0)) return -1;
  }
}

bool WriteAll(SSL* ssl, platform::TcpConn& conn, const base::Context& ctx, std::string_view data) {
  while (!data.empty()) {
    const int n = Drive(ssl, conn, ctx, [&] {
      return SSL_write(ssl, data.data(), static_cast<int>(std::min<size_t>(data.size(), 16384)));
    });
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

const char* Reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 206:
      return "Partial Content";
    case 302:
      return "Found";
    case 404:
      return "Not Found";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

}  // namespace

std::string HttpsRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (base::EqualFoldAscii(k, name)) return v;
  }
  return {};
}

HttpsServer::HttpsServer(const std::string& dir, Handler handler, bool plain_http)
    : plain_(plain_http), handler_(std::move(handler)) {
  std::tie(ctx_, cancel_) = base::WithCancel(base::Context::Background());
  EVP_PKEY* ca_key = EVP_EC_gen("P-256");
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* ca = MakeCert(ca_key, ca_key, nullptr, "zuvi test authority", true);
  X509* cert = MakeCert(key, ca_key, ca, "127.0.0.1", false);
  ca_file_ = dir + "/test-ca.pem";
  const bool written = static_cast<bool>(base::AtomicReplace(ca_file_, Pem(ca)));
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  const bool loaded = ctx != nullptr && SSL_CTX_use_certificate(ctx, cert) == 1 &&
                      SSL_CTX_use_PrivateKey(ctx, key) == 1;
  ssl_ctx_ = ctx;
  X509_free(ca);
  X509_free(cert);
  EVP_PKEY_free(ca_key);
  EVP_PKEY_free(key);
  base::Result<platform::TcpListener> l = platform::TcpListener::Listen("127.0.0.1", 0);
  if (!written || !loaded || !l) return;
  listener_ = std::move(*l);
  ok_ = true;
  accept_ = std::thread([this] { AcceptLoop(); });
}

HttpsServer::~HttpsServer() {
  Stop();
  SSL_CTX_free(static_cast<SSL_CTX*>(ssl_ctx_));
}

std::string HttpsServer::origin() const {
  return (plain_ ? "http://127.0.0.1:" : "https://127.0.0.1:") + std::to_string(listener_.port());
}

std::vector<HttpsRequest> HttpsServer::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

void HttpsServer::set_handler(Handler handler) {
  std::lock_guard lock(mu_);
  handler_ = std::move(handler);
}

void HttpsServer::Stop() {
  {
    std::lock_guard lock(mu_);
    if (stopped_) return;
    stopped_ = true;
  }
  cancel_();
  listener_.Close();
  if (accept_.joinable()) accept_.join();
  std::vector<std::thread> conns;
  {
    std::lock_guard lock(mu_);
    conns.swap(conns_);
  }
  for (std::thread& t : conns) t.join();
}

void HttpsServer::AcceptLoop() {
  for (;;) {
    base::Result<platform::TcpConn> conn = listener_.Accept(ctx_);
    if (!conn) return;
    std::lock_guard lock(mu_);
    if (stopped_) return;
    conns_.emplace_back([this, c = std::move(*conn)]() mutable { Serve(std::move(c)); });
  }
}

void HttpsServer::Serve(platform::TcpConn conn) {
  SSL* ssl = plain_ ? nullptr : SSL_new(static_cast<SSL_CTX*>(ssl_ctx_));
  auto done = [&] {
    if (ssl == nullptr) return;
    SSL_shutdown(ssl);
    SSL_free(ssl);
  };
  if (ssl != nullptr) {
    SSL_set_fd(ssl, conn.fd());
    if (Drive(ssl, conn, ctx_, [&] { return SSL_accept(ssl); }) <= 0) {
      SSL_free(ssl);
      return;
    }
  }
  char buf[4096];
  auto read_some = [&]() -> int {
    if (ssl != nullptr)
      return Drive(ssl, conn, ctx_, [&] { return SSL_read(ssl, buf, sizeof buf); });
    base::Result<size_t> n =
        conn.Read(ctx_, std::span<uint8_t>(reinterpret_cast<uint8_t*>(buf), sizeof buf));
    return n ? static_cast<int>(*n) : -1;
  };
  auto write_all = [&](std::string_view data) {
    if (ssl != nullptr) return WriteAll(ssl, conn, ctx_, data);
    return static_cast<bool>(conn.Write(
        ctx_,
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data.data()), data.size())));
  };
  std::string in;
  while (in.find("\r\n\r\n") == std::string::npos) {
    const int n = read_some();
    if (n <= 0) return done();
    in.append(buf, static_cast<size_t>(n));
  }
  HttpsRequest req;
  std::string_view head(in.data(), in.find("\r\n\r\n"));
  std::string_view line = head.substr(0, head.find("\r\n"));
  req.method = std::string(line.substr(0, line.find(' ')));
  line.remove_prefix(line.find(' ') + 1);
  req.target = std::string(line.substr(0, line.find(' ')));
  head.remove_prefix(std::min(head.size(), head.find("\r\n") == std::string_view::npos
                                               ? head.size()
                                               : head.find("\r\n") + 2));
  while (!head.empty()) {
    const size_t end = head.find("\r\n");
    std::string_view h = head.substr(0, end);
    const size_t colon = h.find(':');
    if (colon != std::string_view::npos) {
      std::string_view v = h.substr(colon + 1);
      while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
      req.headers.emplace_back(std::string(h.substr(0, colon)), std::string(v));
    }
    if (end == std::string_view::npos) break;
    head.remove_prefix(end + 2);
  }
  Handler handler;
  {
    std::lock_guard lock(mu_);
    requests_.push_back(req);
    handler = handler_;
  }
  HttpsReply reply = handler(req);
  std::string out =
      "HTTP/1.1 " + std::to_string(reply.status) + " " + Reason(reply.status) + "\r\n";
  for (const auto& [k, v] : reply.headers) out += k + ": " + v + "\r\n";
  const int64_t length =
      reply.content_length >= 0 ? reply.content_length : static_cast<int64_t>(reply.body.size());
  out += "Content-Length: " + std::to_string(length) + "\r\nConnection: close\r\n\r\n";
  std::string_view body = reply.body;
  if (reply.cut_after >= 0) body = body.substr(0, static_cast<size_t>(reply.cut_after));
  if (!write_all(out) || !write_all(body)) return done();
  if (reply.stall) {
    // Hold the connection until the client gives up or the server stops.
    while (read_some() > 0) {
    }
  }
  done();
}

}  // namespace zuvi::desktopupdate::testing
