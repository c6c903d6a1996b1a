// zuvi-p2p: the peer-session plugin. Speaks the plugin protocol on its standard input and output
// and carries the engine's sessions to the devices paired with it over TLS on the local network.

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "app/p2p/plugin_spec.h"
#include "app/p2p/tls_channel.h"
#include "app/p2p/transport.h"
#include "platform/process.h"
#include "plugin/rpc/conn.h"
#include "plugin/rpc/error.h"
#include "plugin/rpc/handshake.h"
#include "plugin/rpc/pipe_stream.h"

#ifdef ZUVI_P2P_LISTED_DISCOVERY_FOR_TESTING
#include "app/p2p/listed_discovery.h"
#endif

namespace {

using namespace zuvi;

}  // namespace

int main() {
  auto stream = std::make_shared<plugin::rpc::PipeStream>(std::make_shared<platform::PipeReader>(0),
                                                         std::make_shared<platform::PipeWriter>(1));
  base::Result<plugin::rpc::Limits> limits =
      plugin::rpc::PluginHandshake(*stream, p2p::PluginSpec());
  if (!limits) {
    std::fprintf(stderr, "zuvi-p2p: handshake: %s\n", limits.error().message().c_str());
    return 1;
  }
  const char* dir = std::getenv("ZUVI_PLUGIN_DIR");
#ifdef ZUVI_P2P_LISTED_DISCOVERY_FOR_TESTING
  // The tests' build sees the devices listed in the file ZUVI_P2P_LISTED_DISCOVERY names.
  const char* listing = std::getenv("ZUVI_P2P_LISTED_DISCOVERY");
  p2p::DiscoveryFactory discovery =
      [path = std::string(listing != nullptr ? listing : "")](std::function<void()>) {
        return p2p::ListedDiscovery(path);
      };
#else
  p2p::DiscoveryFactory discovery = p2p::StartDiscovery;
#endif
  auto transport =
      std::make_shared<p2p::Transport>(dir != nullptr ? dir : "", std::move(discovery));
  plugin::rpc::Options opts;
  opts.role = plugin::rpc::Role::kPlugin;
  opts.limits = *limits;
  // The transport keeps the connection to call the host; the connection's handler only borrows
  // the transport, so that the two are freed when the plugin ends.
  opts.handler = [weak = std::weak_ptr<p2p::Transport>(transport)](
                     const base::Context& ctx, const plugin::rpc::Call& call) -> plugin::rpc::Reply {
    std::shared_ptr<p2p::Transport> t = weak.lock();
    if (!t) return base::Err(plugin::rpc::MakeError(plugin::rpc::kCodeUnavailable));
    return t->Handle(ctx, call);
  };
  // The handlers run TLS on the connection's threads, which the process may outlive by a moment.
  opts.on_thread_end = [] { p2p::EndThreadTls(); };
  std::shared_ptr<plugin::rpc::Conn> conn = plugin::rpc::Conn::New(stream, std::move(opts));
  (void)conn->WaitDone(base::Context::Background());
  transport->Shutdown();
  // A handler may still be answering (it holds the connection): the process ends after it.
  conn->Drain();
  return 0;
}
