#include "engine/peer/lan_plugin_bridge.h"

#include <string>
#include <utility>

namespace zuvi::engine::peer {
namespace {

class PluginLanBridge final : public LanBridge {
 public:
  explicit PluginLanBridge(plugin::rpc::PeerLanBridge& plugin) : plugin_(plugin) {}

  std::pair<std::string, bool> LANDirectSession(std::string_view peer_id) override {
    return plugin_.LanSession(peer_id);
  }
  base::Context LANDirectSessionDone(std::string_view peer_id,
                                     std::string_view session_id) override {
    return plugin_.LanSessionDone(peer_id, session_id);
  }
  base::Status SendLANDirectControl(const base::Context& ctx, std::string_view peer_id,
                                    std::string_view session_id,
                                    const wire::LANControl& msg) override {
    wire::LANControl stamped = msg;
    stamped.v = wire::kLANVersion;
    ZUVI_ASSIGN_OR_RETURN(std::string text, stamped.MarshalJSON());
    return plugin_.SendLanControl(ctx, peer_id, session_id, text);
  }
  void SetLANDirectHandler(Handler handler) override {
    if (!handler) {
      plugin_.SetLanHandler(nullptr);
      return;
    }
    plugin_.SetLanHandler([handler = std::move(handler)](const std::string& peer_id,
                                                         const std::string& session_id,
                                                         const std::string& control) {
      base::Result<wire::LANControl> msg = wire::DecodeLANControl(control);
      if (!msg || !msg->Valid()) return;
      handler(peer_id, session_id, *msg);
    });
  }

 private:
  plugin::rpc::PeerLanBridge& plugin_;
};

}  // namespace

std::shared_ptr<LanBridge> NewPluginLanBridge(plugin::rpc::PeerLanBridge& plugin) {
  return std::make_shared<PluginLanBridge>(plugin);
}

}  // namespace zuvi::engine::peer
