#include "engine/plugins/builtins.h"

#include <sodium.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/encoding.h"
#include "base/fs.h"
#include "engine/core/error.h"
#include "engine/plugins/instance.h"

#include "internal/plugins/builtinclassify/builtinclassify.h"
#include "internal/plugins/builtinexport/builtinexport.h"
#include "internal/plugins/builtinpreview/builtinpreview.h"
#include "internal/plugins/builtinsecurity/builtinsecurity.h"

namespace zuvi::engine::plugins {

std::vector<PluginInstance> BuiltinContentInstances(const BuiltinConfigs& configs) {
  std::vector<PluginInstance> out(4);
  out[0].plugin = std::make_shared<builtinsecurity::Guard>();
  out[0].config = configs.security;
  out[1].plugin = std::make_shared<builtinclassify::Plugin>();
  out[1].config = configs.classify;
  out[2].plugin = std::make_shared<builtinpreview::Plugin>();
  out[2].config = configs.preview;
  out[3].plugin = std::make_shared<builtinexport::Plugin>();  // takes no settings
  for (PluginInstance& inst : out) inst.builtin = true;
  return out;
}

plugin::Spec BuiltinP2PSpec() {
  plugin::Spec s;
  s.id = "builtin.p2p";
  s.version = "1";
  s.api_version = 1;
  s.capabilities = {std::string(kSyncBackendCapability)};
  s.transport_kind = "peer_sessions";
  return s;
}

base::Result<PluginInstance> BuiltinP2PInstance(std::string_view executable,
                                                plugin::Config config) {
  auto file = base::File::Open(executable, base::OpenMode::kRead);
  if (!file) {
    if (file.error().Is(base::kErrNotExist)) {
      return Fail(codes::kNotFound, "the peer-to-peer plugin is not installed");
    }
    return Fail(codes::kUnavailable, "cannot read the peer-to-peer plugin");
  }
  // The pin is taken from the file as it is now; the process host stages this exact content.
  crypto_hash_sha256_state st;
  crypto_hash_sha256_init(&st);
  std::array<uint8_t, 1 << 16> buf;
  for (;;) {
    base::Result<size_t> n = file->Read(buf);
    if (!n) {
      if (n.error().Is(base::kErrEOF)) break;
      return Fail(codes::kUnavailable, "cannot read the peer-to-peer plugin");
    }
    crypto_hash_sha256_update(&st, buf.data(), *n);
  }
  std::array<uint8_t, crypto_hash_sha256_BYTES> digest;
  crypto_hash_sha256_final(&st, digest.data());
  PluginInstance inst;
  PluginProcess proc;
  proc.path = std::string(executable);
  proc.sha256 = base::EncodeHex(std::span<const uint8_t>(digest));
  proc.spec = BuiltinP2PSpec();
  proc.relay_bridges = true;
  // A start that fails (a port still held by the process before a restart, a start that ran
  // out of time on a loaded machine) is tried again after the back-off, as after a crash,
  // rather than leaving sync between devices off until the service restarts.
  proc.options.restart_failed_start = true;
  inst.process = std::move(proc);
  inst.config = std::move(config);
  inst.builtin = true;
  return inst;
}

namespace {

class UnavailableP2P final : public sync::SyncBackend {
 public:
  explicit UnavailableP2P(std::string reason) : reason_(std::move(reason)) {}
  std::string ID() const override { return std::string(kBuiltinP2P); }
  std::string Kind() const override { return std::string(sync::kPeerSessions); }
  sync::BackendDescription Describe() const override {
    sync::BackendDescription d;
    d.implementation_id = std::string(kBuiltinP2P);
    return d;
  }
  std::optional<std::string> RuntimeStatus() const override { return "unavailable"; }
  base::Result<int> Submit(const base::Context&, std::shared_ptr<sync::BackendHost>,
                           const sync::BackendView&) override {
    return Fail(codes::kUnavailable, reason_);
  }

 private:
  const std::string reason_;
};

}  // namespace

std::shared_ptr<sync::SyncBackend> UnavailableP2PBackend(std::string reason) {
  return std::make_shared<UnavailableP2P>(std::move(reason));
}

}  // namespace zuvi::engine::plugins
