#include "app/p2p/tls_channel.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include "internal/landirect/tls.h"

namespace zuvi::p2p {
namespace {

constexpr char kExporterLabel[] = "EXPORTER-zuvi-peer-session";
const unsigned char kAlpn[] = {8, 'z', 'u', 'v', 'i', '-', 'p', '2', 'p'};

}  // namespace

void EndThreadTls() { OPENSSL_thread_stop(); }

TlsContext::~TlsContext() {
  SSL_CTX_free(server_);
  SSL_CTX_free(client_);
}

base::Result<std::shared_ptr<TlsContext>> TlsContext::New(int64_t now_ms) {
  ZUVI_ASSIGN_OR_RETURN(std::shared_ptr<const landirect::Certificate> cert,
                        landirect::Certificate::Make(now_ms));
  std::shared_ptr<TlsContext> t(new TlsContext());
  t->server_ = landirect::NewPeerTlsContext(*cert, true, kAlpn);
  t->client_ = landirect::NewPeerTlsContext(*cert, false, kAlpn);
  if (t->server_ == nullptr || t->client_ == nullptr) {
    return base::Err(kErrTls, "p2p: cannot set up tls");
  }
  return t;
}

TlsChannel::~TlsChannel() { SSL_free(ssl_); }

base::Result<std::unique_ptr<TlsChannel>> TlsChannel::Open(const base::Context& ctx,
                                                           platform::TcpConn tcp,
                                                           const std::shared_ptr<TlsContext>& tls,
                                                           bool server, int64_t deadline_ms,
                                                           int64_t write_timeout_ms) {
  std::unique_ptr<TlsChannel> c(new TlsChannel());
  c->tcp_ = std::move(tcp);
  c->write_timeout_ms_ = write_timeout_ms;
  c->ssl_ = SSL_new(server ? tls->server() : tls->client());
  if (c->ssl_ == nullptr || SSL_set_fd(c->ssl_, c->tcp_.fd()) != 1) {
    return base::Err(kErrTls, "p2p: cannot set up tls");
  }
  if (server) {
    SSL_set_accept_state(c->ssl_);
  } else {
    SSL_set_connect_state(c->ssl_);
  }
  for (;;) {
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
      return base::Err(kErrTls, "p2p: tls handshake failed");
    }
    if (base::Status st = c->tcp_.Wait(ctx, what, deadline_ms); !st) {
      return base::Err(base::Wrap(st.error(), "p2p: tls handshake"));
    }
  }
  if (SSL_version(c->ssl_) != TLS1_3_VERSION ||
      SSL_export_keying_material(c->ssl_, c->binding_.data(), c->binding_.size(), kExporterLabel,
                                 sizeof kExporterLabel - 1, nullptr, 0, 0) != 1) {
    return base::Err(kErrTls, "p2p: no keying material");
  }
  return c;
}

base::Result<size_t> TlsChannel::Read(std::span<uint8_t> buf) {
  if (buf.empty()) return size_t{0};
  for (;;) {
    platform::Ready what;
    {
      std::lock_guard<std::mutex> lock(ssl_mu_);
      ERR_clear_error();
      size_t n = 0;
      const int r = SSL_read_ex(ssl_, buf.data(), buf.size(), &n);
      if (r == 1) return n;
      const int e = SSL_get_error(ssl_, r);
      if (e == SSL_ERROR_ZERO_RETURN) return base::Err(base::kErrEOF);
      if (e == SSL_ERROR_WANT_READ) {
        what = platform::Ready::kRead;
      } else if (e == SSL_ERROR_WANT_WRITE) {
        what = platform::Ready::kWrite;
      } else {
        return base::Err(kErrTls, "p2p: connection failed");
      }
    }
    if (base::Status st = tcp_.Wait(base::Context::Background(), what, 0); !st) {
      return base::Err(kErrTls, "p2p: connection closed");
    }
  }
}

base::Status TlsChannel::Write(std::span<const uint8_t> data) {
  size_t done = 0;
  base::Clock& clock = base::RealClock();
  int64_t deadline = clock.Now() + write_timeout_ms_;
  while (done < data.size()) {
    platform::Ready what;
    {
      std::lock_guard<std::mutex> lock(ssl_mu_);
      ERR_clear_error();
      size_t n = 0;
      const int r = SSL_write_ex(ssl_, data.data() + done, data.size() - done, &n);
      if (r == 1) {
        done += n;
        deadline = clock.Now() + write_timeout_ms_;
        continue;
      }
      const int e = SSL_get_error(ssl_, r);
      if (e == SSL_ERROR_WANT_WRITE) {
        what = platform::Ready::kWrite;
      } else if (e == SSL_ERROR_WANT_READ) {
        what = platform::Ready::kRead;
      } else {
        return base::Err(kErrTls, "p2p: connection failed");
      }
    }
    if (base::Status st = tcp_.Wait(base::Context::Background(), what, deadline); !st) {
      return base::Err(kErrTls, "p2p: connection closed or stalled");
    }
  }
  return {};
}

void TlsChannel::Shutdown() { tcp_.Shutdown(); }

}  // namespace zuvi::p2p
