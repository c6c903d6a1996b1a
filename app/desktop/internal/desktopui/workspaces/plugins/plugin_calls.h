// The service calls of the plugins workspace, as one narrow interface: the local API client behind
// it in the program, a scripted stand-in in tests.
//
// Thread safety: every method may be called from any thread at once; each call is bound to its
// context.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "internal/localapi/localapi.h"

namespace zuvi::desktopui::plugins {

class PluginCalls {
 public:
  virtual ~PluginCalls() = default;

  virtual api::Reply<api::PluginMarketplace> Marketplace(const base::Context& ctx,
                                                         bool refresh) const = 0;
  virtual api::Reply<api::PluginInfo> Install(const base::Context& ctx,
                                              const api::PluginInstallRequest& request) const = 0;
  virtual api::Reply<std::vector<api::PluginInfo>> Plugins(const base::Context& ctx) const = 0;
  virtual api::Reply<api::ConfigState> Config(const base::Context& ctx) const = 0;
  virtual api::Reply<api::PluginInfo> Start(const base::Context& ctx,
                                            std::string_view id) const = 0;
  virtual api::Reply<api::PluginInfo> Stop(const base::Context& ctx, std::string_view id) const = 0;
  virtual base::Status Uninstall(const base::Context& ctx, std::string_view id) const = 0;
  virtual api::Reply<api::PluginInfo> Rollback(const base::Context& ctx,
                                               std::string_view id) const = 0;
  virtual api::Reply<api::PluginInfo> CreateInstance(
      const base::Context& ctx, const api::PluginInstanceCreate& request) const = 0;
  virtual api::Reply<api::PluginSettings> Settings(const base::Context& ctx,
                                                   std::string_view id) const = 0;
  virtual api::Reply<api::PluginSettings> SaveSettings(
      const base::Context& ctx, std::string_view id, const api::PluginSettingsEdit& edit) const = 0;
  // Joins a channel of a backend that pairs through a code, or resumes the pairing it holds.
  virtual api::Reply<api::PeerStatus> PairChannel(const base::Context& ctx,
                                                  const api::ChannelPairRequest& request) const = 0;
};

// The calls over the local API client.
std::shared_ptr<PluginCalls> NewApiPluginCalls(api::Client client);

}  // namespace zuvi::desktopui::plugins
