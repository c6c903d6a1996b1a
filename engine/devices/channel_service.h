// The external-channel calls: pairing with a remote group through a channel backend's plugin,
// registering, listing, renaming, switching and removing channels, and the peer list of devices
// and channels. Reads pass the gate's read entry, changes its change entry; every change is one
// revision-checked store statement, followed by its audit record and a "devices" change naming the
// channel.
//
// Thread safety: every method may be called from any thread without the engine lock held. The
// service has no lock of its own: it takes the engine lock `mu` only around the backend lookups of
// a projection, never across a store call, a plugin call or a host call. PairChannel holds the
// plugin start lock (before the call gate) from the end of the plugin's pairing to the channel's
// registration.
// Ownership: the lock, the store, the device service, the gate and the host must outlive the
// service.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/ranked_mutex.h"
#include "engine/devices/channel_gate.h"
#include "engine/devices/channel_types.h"
#include "engine/devices/device_host.h"
#include "internal/store/records.h"

namespace zuvi::store {
class Store;
}

namespace zuvi::engine {

class DeviceService;

class ChannelService {
 public:
  // mu is the engine lock; instance_id this engine's, the prefix of the channels it creates.
  ChannelService(base::RankedMutex& mu, store::Store& db, DeviceService& devices,
                 std::string instance_id, ChannelGate& gate, DeviceHost& host);

  // Pairs through the backend's plugin with the code (empty, or six ASCII digits) and registers
  // the remote group it joined.
  base::Result<Channel> PairChannel(const base::Context& ctx, const PairChannelRequest& req);
  // Registers a channel, or finds the one with the same backend and remote context.
  base::Result<Channel> AddChannel(const base::Context& ctx, const AddChannelRequest& req);
  // As AddChannel, but a channel the user removed earlier is not registered again.
  base::Status EnsureDefaultChannel(const base::Context& ctx, const AddChannelRequest& req);

  base::Result<std::vector<Channel>> ListChannels(const base::Context& ctx);
  base::Result<Channel> GetChannel(const base::Context& ctx, std::string_view id);
  // Every listed device, then every channel.
  base::Result<std::vector<Peer>> ListPeers(const base::Context& ctx);

  base::Result<Channel> RenameChannel(const base::Context& ctx, const RenameChannelRequest& req);
  base::Result<Channel> SetChannelEnabled(const base::Context& ctx,
                                          const SetChannelEnabledRequest& req);
  base::Result<Channel> SetChannelAutoApply(const base::Context& ctx,
                                            const SetChannelAutoApplyRequest& req);
  // Removes a channel. A backend with remote revocation first disables it and leaves the remote
  // group; when leaving fails the channel stays, disabled and marked "remove_failed".
  base::Status RemoveChannel(const base::Context& ctx, const RemoveChannelRequest& req);

 private:
  enum class Registration { kExplicit, kDefault };
  base::Result<Channel> Register(const base::Context& ctx, uint64_t generation,
                                 const AddChannelRequest& req, Registration how);
  template <typename StoreChange>
  base::Result<Channel> ChangeChannel(const base::Context& ctx, std::string_view id,
                                      int64_t expected_revision, std::string_view audit_kind,
                                      StoreChange change);
  std::shared_ptr<ChannelBackend> BackendOf(std::string_view id);
  Channel ToChannel(const store::Channel& row);
  Channel ToChannelLocked(const store::Channel& row);  // REQUIRES: mu_ held
  void Changed(std::string_view id);
  void Audit(uint64_t generation, std::string_view kind, const store::Channel& row);

  base::RankedMutex& mu_;
  store::Store& db_;
  DeviceService& devices_;
  const std::string instance_id_;
  ChannelGate& gate_;
  DeviceHost& host_;
};

}  // namespace zuvi::engine
