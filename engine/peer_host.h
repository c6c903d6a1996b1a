// The engine's side of the peer-session backends (engine/peer_gate.h): the engine lock, the
// lifecycle, settings and events, and the parts of the engine the send and receive paths use,
// each forwarded over the engine state. Creation builds one; the plugin host's backend set and its
// backends call it.
//
// Thread safety: as engine/peer_gate.h states for the interface.
#pragma once

#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "engine/peer_gate.h"

namespace zuvi::engine {

struct Core;
class LifecycleController;

class EnginePeerGate final : public PeerGate {
 public:
  // core and life must outlive the gate's calls; the core's neighbours and components are set
  // before the first one.
  EnginePeerGate(Core& core, LifecycleController& life) : core_(core), life_(life) {}

  base::RankedMutex& mu() override;
  Lifecycle LifecycleLocked() override;
  RuntimeState RuntimeLocked() override;
  const Settings& SettingsLocked() override;
  std::string SelfNameLocked() override;
  BackendSwitches PolicyLocked(std::string_view backend_id) override;
  std::optional<base::Context> SendContextLocked() override;
  void DeviceChangedLocked(std::string_view device_id) override;

  bool Closing() override;
  void AddOperation() override;
  void OperationDone() override;
  std::shared_mutex& CommitGate() override;

  base::Clock& clock() override;
  const Hooks& hooks() override;
  const ResourcePolicy& resources() override;
  std::string DeviceID() override;
  store::Store& store() override;

  OperationTable& operations() override;
  ContentStore& content() override;
  ContentImporter& importer() override;
  HistoryWriter& writer() override;
  HistoryContentLoader& history_content() override;
  ContentPipeline& pipeline() override;
  PluginHost& plugins() override;
  AuditRecorder& audit() override;
  base::Result<bool> AllowedPeerOn(std::string_view instance_id,
                                   std::string_view device_id) override;

  bool HasLanDirectDestination() override;
  base::Result<LanDirectDestination> LanDirectDestinationNow() override;
  std::string LanResumeDirectory() override;

 private:
  Core& core_;
  LifecycleController& life_;
};

}  // namespace zuvi::engine
