// The LAN-direct endpoint of one side of one transfer: an ephemeral certificate, one listener per
// usable LAN address, and the four mutually pinned TLS 1.3 connections carrying HTTP/2 that the
// transfer runs over, in forward mode (the receiver dials) or reverse mode (the sender dials and
// opens each connection with a binding to the transfer).
//
// Thread safety: every method may be called from any thread; Close of Endpoint and Client is
// idempotent. Serve and ReverseServe block for the whole transfer; Dial and AcceptReverse return
// once the four connections are ready.
#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "internal/landirect/http.h"
#include "platform/tcp.h"

namespace zuvi::landirect {

class Certificate;
class H2Client;
class TlsConn;

// An interface as an embedding host reports it: its name and its address prefixes
// ("address/length").
struct InterfaceRecord {
  std::string name;
  std::vector<std::string> prefixes;
};
// Replaces the system's interface enumeration (nullptr restores it). Nothing in the product
// installs one.
void SetInterfaceSource(std::function<std::vector<InterfaceRecord>()> source);

// The receiving side's HTTP client over the four connections of a transfer.
class Client final : public HTTPClient {
 public:
  ~Client() override;
  // Sends req on the next connection with room, exactly once.
  base::Result<Response> Do(Request req) override;
  void Close();

 private:
  friend class Endpoint;
  Client() = default;
  std::vector<std::unique_ptr<H2Client>> conns_;
  std::atomic<uint32_t> next_{0};
  base::CallbackHandle stop_;
  std::once_flag close_once_;
};

class Endpoint {
 public:
  ~Endpoint();
  // kErrEndpointUnavailable without a usable LAN address, a certificate or a listener.
  static base::Result<std::unique_ptr<Endpoint>> New();

  // "address:port" of every listener ("[v6]:port" for IPv6).
  std::vector<std::string> Addrs() const;
  // The pin of this endpoint's certificate (43 characters).
  const std::string& Fingerprint() const;
  void Close();

  base::Status Serve(const base::Context& ctx, std::string_view peer_pin,
                     std::string_view transfer_id, std::string_view token,
                     std::shared_ptr<Handler> handler);
  base::Status ReverseServe(const base::Context& ctx, const std::vector<std::string>& peer_addrs,
                            std::string_view peer_pin, std::string_view transfer_id,
                            std::string_view token, std::shared_ptr<Handler> handler);
  base::Result<std::unique_ptr<Client>> Dial(const base::Context& ctx,
                                             const std::vector<std::string>& peer_addrs,
                                             std::string_view peer_pin);
  base::Result<std::unique_ptr<Client>> AcceptReverse(const base::Context& ctx,
                                                      std::string_view peer_pin,
                                                      std::string_view transfer_id,
                                                      std::string_view token);

 private:
  struct Listener {
    platform::TcpListener tcp;
    std::string prefix;
  };
  struct Route {
    std::string local;
    std::string remote;
    uint16_t port = 0;
  };
  using Conns = std::vector<std::unique_ptr<TlsConn>>;

  Endpoint() = default;
  std::pair<base::Context, base::CancelFunc> TransferContext(const base::Context& ctx);
  std::vector<Route> Routes(const std::vector<std::string>& addrs) const;
  base::Result<Conns> DialFour(const base::Context& ctx, const std::vector<std::string>& addrs,
                               std::string_view pin);
  base::Result<Conns> AcceptFour(const base::Context& ctx, std::string_view pin,
                                 std::string_view opening);
  base::Result<std::unique_ptr<Client>> NewClient(const base::Context& setup, Conns conns);
  void ServeConnections(const base::Context& tctx, Conns& conns, std::shared_ptr<Handler> handler,
                        bool preface_read);

  std::shared_ptr<const Certificate> cert_;
  std::vector<Listener> listeners_;
  base::Context ctx_ = base::Context::Background();
  base::CancelFunc cancel_;
  std::mutex accept_mu_;
  std::once_flag close_once_;
};

// The 56-byte opening of a reverse connection, or empty when the transfer ID or token is refused.
std::string MakeReverseBinding(std::string_view transfer_id, std::string_view token);
// The LAN test: a private address inside prefix, with a port, outside the mesh-VPN range.
bool DirectLANPeer(std::string_view prefix, std::string_view address, uint16_t port);
// Whether an interface name may carry LAN-direct traffic.
bool IsLANInterfaceName(std::string_view name);
// The usable prefixes of this host, in enumeration order, one per address.
std::vector<std::string> LocalLANPrefixes();

}  // namespace zuvi::landirect
