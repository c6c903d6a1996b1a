// A TLS 1.3 channel over one TCP connection between two peer-session endpoints. Each endpoint
// presents an ephemeral certificate and accepts any certificate from the other: who the peer is
// gets decided by the engine's identity exchange, which the channel's exported keying material
// (Binding) ties to this very connection.
//
// Thread safety: one reading thread and one writing thread may use a channel at once (an internal
// lock serialises the TLS engine); Shutdown may be called from any thread and ends both.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>

#include "base/context.h"
#include "base/error.h"
#include "base/io.h"
#include "platform/tcp.h"

struct ssl_st;
struct ssl_ctx_st;

namespace zuvi::p2p {

inline const base::ErrorKind kErrTls{"p2p: tls failure"};

// The TLS settings of one endpoint: its certificate, made fresh when the endpoint starts.
class TlsContext {
 public:
  ~TlsContext();
  static base::Result<std::shared_ptr<TlsContext>> New(int64_t now_ms);
  ssl_ctx_st* server() const { return server_; }
  ssl_ctx_st* client() const { return client_; }

 private:
  TlsContext() = default;
  ssl_ctx_st* server_ = nullptr;
  ssl_ctx_st* client_ = nullptr;
};

// Frees what the TLS library keeps for the calling thread. A thread that may still be ending
// when the process ends calls it last, so that the process ends with nothing of it left behind
// (the library frees it at the thread's very end otherwise, which can come after the process's).
void EndThreadTls();

class TlsChannel final : public base::Reader, public base::Writer {
 public:
  ~TlsChannel() override;
  // Runs the handshake (as server when accepting) before deadline_ms or the end of ctx.
  // write_timeout_ms bounds how long one write may wait for the peer to take bytes.
  static base::Result<std::unique_ptr<TlsChannel>> Open(const base::Context& ctx,
                                                        platform::TcpConn tcp,
                                                        const std::shared_ptr<TlsContext>& tls,
                                                        bool server, int64_t deadline_ms,
                                                        int64_t write_timeout_ms);

  // Blocks until bytes arrive; kErrEOF at the peer's close, kErrTls after Shutdown or a failure.
  base::Result<size_t> Read(std::span<uint8_t> buf) override;
  // Writes everything or fails (kErrTls; a peer that takes nothing for write_timeout_ms fails).
  base::Status Write(std::span<const uint8_t> data) override;
  void Shutdown();

  // 32 bytes of keying material exported for the peer-session binding; equal on both ends.
  const std::array<uint8_t, 32>& binding() const { return binding_; }
  const std::string& remote_address() const { return tcp_.remote_address(); }

 private:
  TlsChannel() = default;
  platform::TcpConn tcp_;
  ssl_st* ssl_ = nullptr;
  std::mutex ssl_mu_;
  int64_t write_timeout_ms_ = 30000;
  std::array<uint8_t, 32> binding_{};
};

}  // namespace zuvi::p2p
