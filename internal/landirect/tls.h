// Pinned TLS 1.3 for the LAN-direct connections: the ephemeral ECDSA P-256 certificate of an
// endpoint, its pin, and connections whose peer must present exactly one certificate whose
// SHA-256 equals the pin, with the application protocol "h2".
//
// Thread safety: a Certificate is immutable and shared; a TlsConn's I/O belongs to one thread at
// a time, while Shutdown and Wake (through tcp()) may come from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "platform/tcp.h"

struct ssl_st;
struct ssl_ctx_st;

namespace zuvi::landirect {

class Certificate {
 public:
  ~Certificate();
  // A new key pair and self-signed certificate valid from now_ms - 60 s to now_ms + 24 h.
  static base::Result<std::shared_ptr<const Certificate>> Make(int64_t now_ms);
  // SHA-256 of the DER certificate, as 43 characters of unpadded base64url.
  const std::string& fingerprint() const { return fingerprint_; }
  void* x509() const { return x509_; }
  void* key() const { return key_; }

 private:
  Certificate() = default;
  void* x509_ = nullptr;  // X509*
  void* key_ = nullptr;   // EVP_PKEY*
  std::string fingerprint_;
};

// A TLS 1.3-only context for a peer with a self-signed certificate: this side's certificate and
// key, no session tickets or cache, the peer's certificate asked for on both sides (a client
// without one is refused) and accepted by the handshake so that the caller checks it against
// what it expects once the handshake is done, and one application protocol. `alpn` is that
// protocol in its wire form (a length byte, then the name) and must outlive the context (a
// constant). The caller owns the context (SSL_CTX_free); nullptr when OpenSSL refuses a step.
ssl_ctx_st* NewPeerTlsContext(const Certificate& cert, bool server, const unsigned char* alpn);

// One side's TLS settings for one peer pin.
class TlsConfig {
 public:
  ~TlsConfig();
  // nullptr when the pin text is refused.
  static std::shared_ptr<TlsConfig> New(std::shared_ptr<const Certificate> cert,
                                        std::string_view peer_pin, bool server);
  ssl_ctx_st* ctx() const { return ctx_; }
  bool server() const { return server_; }
  const std::array<uint8_t, 32>& pin() const { return pin_; }

 private:
  TlsConfig() = default;
  ssl_ctx_st* ctx_ = nullptr;
  std::shared_ptr<const Certificate> cert_;
  std::array<uint8_t, 32> pin_{};
  bool server_ = false;
};

class TlsConn {
 public:
  ~TlsConn();
  // Runs the handshake and the pin check before deadline_ms (0: none) or the end of ctx.
  static base::Result<std::unique_ptr<TlsConn>> Handshake(const base::Context& ctx,
                                                          platform::TcpConn tcp,
                                                          std::shared_ptr<TlsConfig> config,
                                                          int64_t deadline_ms);

  // Non-blocking: bytes read (> 0), 0 when nothing is ready, kErrEOF at the end.
  base::Result<size_t> ReadSome(std::span<uint8_t> buf);
  // Non-blocking: bytes written, 0 when the socket is full.
  base::Result<size_t> WriteSome(std::span<const uint8_t> data);
  // Blocking forms with a deadline, for the opening bytes.
  base::Status ReadFull(const base::Context& ctx, std::span<uint8_t> buf, int64_t deadline_ms);
  base::Status WriteAll(const base::Context& ctx, std::span<const uint8_t> data,
                        int64_t deadline_ms);
  // Whether the last ReadSome/WriteSome wants the socket writable (renegotiation-free TLS 1.3
  // still may need to flush on a read).
  bool wants_write() const { return wants_write_; }
  platform::TcpConn& tcp() { return tcp_; }

 private:
  TlsConn() = default;
  platform::TcpConn tcp_;
  ssl_st* ssl_ = nullptr;
  std::shared_ptr<TlsConfig> config_;
  bool wants_write_ = false;
};

}  // namespace zuvi::landirect
