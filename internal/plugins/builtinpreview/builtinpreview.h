// The built-in preview plugin ("builtin.preview"): an enricher that attaches typed previews to
// history items as annotations: link previews for a link entry, verification codes, colours and
// JSON summaries for text, QR codes in images, and archive, table and video facts for files.
//
// Settings come from the instance's "preview" table (settings.h); payloads are models.h's.
// Link fetching never reaches loopback, private, link-local, multicast or IPv4-mapped addresses
// (address_policy.h): every connection, redirects included, is checked on the address it uses.
//
// Thread safety: configured by Init before use; Enrich may then run on several threads at once.
#pragma once

#include <string_view>

#include "internal/plugins/builtinpreview/address_policy.h"
#include "internal/plugins/builtinpreview/models.h"
#include "internal/plugins/builtinpreview/settings.h"
#include "plugin/plugin.h"

namespace zuvi::builtinpreview {

inline constexpr std::string_view kPluginID = "builtin.preview";

class Plugin final : public plugin::Enricher {
 public:
  // policy must outlive the plugin; tests pass one that admits their local server.
  explicit Plugin(const AddressPolicy* policy = &DefaultAddressPolicy());

  base::Status Init(const base::Context& ctx, plugin::Host& host,
                    const plugin::Config& config) override;
  base::Status Start(const base::Context& ctx) override;
  plugin::Spec Spec() const override;
  base::Status Close(const base::Context& ctx) override;
  base::Status Enrich(const base::Context& ctx, plugin::EnrichContext& ec) override;

  // Configures the plugin directly (Init does the same from the configuration).
  base::Status Configure(const Settings& settings);

 private:
  const AddressPolicy* policy_;
  resolvedSettings settings_;
};

}  // namespace zuvi::builtinpreview
