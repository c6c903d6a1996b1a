// Plugins, marketplace, plugin settings and adapter calls.
#include "internal/localapi/calls.h"

namespace zuvi::api {

using internal::Call;
using internal::Fetch;
using internal::FetchWith;

namespace {

std::string PluginPath(std::string_view id) { return "/v1/plugins/" + EscapePath(id); }

}  // namespace

Reply<std::vector<PluginInfo>> Client::Plugins(const base::Context& ctx) const {
  return Fetch<std::vector<PluginInfo>>(*this, ctx, "GET", "/v1/plugins");
}

Reply<api::PluginMarketplace> Client::PluginMarketplace(const base::Context& ctx,
                                                        bool refresh) const {
  return Fetch<api::PluginMarketplace>(
      *this, ctx, "GET", refresh ? "/v1/plugins/marketplace?refresh=1" : "/v1/plugins/marketplace");
}

Reply<PluginInfo> Client::InstallPlugin(const base::Context& ctx,
                                        const PluginInstallRequest& request) const {
  return FetchWith<PluginInfo>(*this, ctx, "POST", "/v1/plugins/install", request);
}

Reply<PluginInfo> Client::StartPlugin(const base::Context& ctx, std::string_view id) const {
  return Fetch<PluginInfo>(*this, ctx, "POST", PluginPath(id) + "/start");
}

Reply<PluginInfo> Client::StopPlugin(const base::Context& ctx, std::string_view id) const {
  return Fetch<PluginInfo>(*this, ctx, "POST", PluginPath(id) + "/stop");
}

base::Status Client::UninstallPlugin(const base::Context& ctx, std::string_view id) const {
  return Call(*this, ctx, "DELETE", PluginPath(id));
}

Reply<PluginInfo> Client::RollbackPlugin(const base::Context& ctx, std::string_view id) const {
  return Fetch<PluginInfo>(*this, ctx, "POST", PluginPath(id) + "/rollback");
}

Reply<api::PluginSettings> Client::PluginSettings(const base::Context& ctx,
                                                  std::string_view id) const {
  return Fetch<api::PluginSettings>(*this, ctx, "GET", PluginPath(id) + "/settings");
}

Reply<api::PluginSettings> Client::SavePluginSettings(const base::Context& ctx, std::string_view id,
                                                      std::string_view revision,
                                                      base::json::Raw values) const {
  if (base::Result<base::json::Value> check = base::json::Parse(values.text); !check) {
    Reply<api::PluginSettings> r;
    r.status = base::Err(base::Wrap(std::move(check).error(), "plugin settings values"));
    return r;
  }
  return FetchWith<api::PluginSettings>(
      *this, ctx, "PUT", PluginPath(id) + "/settings",
      PluginSettingsEdit{std::string(revision), std::move(values)});
}

Reply<PluginInfo> Client::CreatePluginInstance(const base::Context& ctx, std::string_view id,
                                               std::string_view implementation_id,
                                               std::string_view revision) const {
  return FetchWith<PluginInfo>(
      *this, ctx, "POST", "/v1/plugin-instances",
      PluginInstanceCreate{std::string(id), std::string(implementation_id), std::string(revision)});
}

base::Status Client::AdapterCall(const base::Context& ctx, std::string_view session,
                                 std::string_view method, std::optional<base::json::Raw> input,
                                 base::json::Raw* output) const {
  AdapterRequest req{std::string(session), std::string(method), base::json::Raw{"null"}};
  if (input) {
    // Raw text goes on the wire unchanged, so it must be one JSON value.
    ZUVI_ASSIGN_OR_RETURN(base::json::Value v, base::json::Parse(input->text));
    req.value = base::json::Raw{v.ToJson()};
  }
  Reply<AdapterReply> r = FetchWith<AdapterReply>(*this, ctx, "POST", "/v1/adapter", req);
  if (!r) return r.status;
  if (r.value.error) return base::Err(NewEngineError(*r.value.error));
  if (output == nullptr) return {};
  if (r.value.value.text.empty()) return base::Err(base::kErrEOF);
  *output = std::move(r.value.value);
  return {};
}

}  // namespace zuvi::api
