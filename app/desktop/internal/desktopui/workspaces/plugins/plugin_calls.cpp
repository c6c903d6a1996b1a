#include "app/desktop/internal/desktopui/workspaces/plugins/plugin_calls.h"

#include <utility>

namespace zuvi::desktopui::plugins {
namespace {

class ApiPluginCalls final : public PluginCalls {
 public:
  explicit ApiPluginCalls(api::Client client) : c_(std::move(client)) {}

  api::Reply<api::PluginMarketplace> Marketplace(const base::Context& ctx,
                                                 bool refresh) const override {
    return c_.PluginMarketplace(ctx, refresh);
  }
  api::Reply<api::PluginInfo> Install(const base::Context& ctx,
                                      const api::PluginInstallRequest& request) const override {
    return c_.InstallPlugin(ctx, request);
  }
  api::Reply<std::vector<api::PluginInfo>> Plugins(const base::Context& ctx) const override {
    return c_.Plugins(ctx);
  }
  api::Reply<api::ConfigState> Config(const base::Context& ctx) const override {
    return c_.Config(ctx);
  }
  api::Reply<api::PluginInfo> Start(const base::Context& ctx, std::string_view id) const override {
    return c_.StartPlugin(ctx, id);
  }
  api::Reply<api::PluginInfo> Stop(const base::Context& ctx, std::string_view id) const override {
    return c_.StopPlugin(ctx, id);
  }
  base::Status Uninstall(const base::Context& ctx, std::string_view id) const override {
    return c_.UninstallPlugin(ctx, id);
  }
  api::Reply<api::PluginInfo> Rollback(const base::Context& ctx,
                                       std::string_view id) const override {
    return c_.RollbackPlugin(ctx, id);
  }
  api::Reply<api::PluginInfo> CreateInstance(
      const base::Context& ctx, const api::PluginInstanceCreate& request) const override {
    return c_.CreatePluginInstance(ctx, request.id, request.implementation_id, request.revision);
  }
  api::Reply<api::PluginSettings> Settings(const base::Context& ctx,
                                           std::string_view id) const override {
    return c_.PluginSettings(ctx, id);
  }
  api::Reply<api::PluginSettings> SaveSettings(const base::Context& ctx, std::string_view id,
                                               const api::PluginSettingsEdit& edit) const override {
    return c_.SavePluginSettings(ctx, id, edit.revision, edit.values);
  }
  api::Reply<api::PeerStatus> PairChannel(const base::Context& ctx,
                                          const api::ChannelPairRequest& request) const override {
    return c_.PairChannel(ctx, request.backend_id, request.code, request.resume);
  }

 private:
  api::Client c_;
};

}  // namespace

std::shared_ptr<PluginCalls> NewApiPluginCalls(api::Client client) {
  return std::make_shared<ApiPluginCalls>(std::move(client));
}

}  // namespace zuvi::desktopui::plugins
