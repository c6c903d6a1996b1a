#include "engine/peer_host.h"

#include "base/text.h"
#include "engine/core.h"
#include "engine/devices/device_service.h"
#include "engine/events.h"
#include "engine/lan/lan_direct.h"
#include "engine/lifecycle/lifecycle.h"

namespace zuvi::engine {

base::RankedMutex& EnginePeerGate::mu() { return core_.mu(); }

Lifecycle EnginePeerGate::LifecycleLocked() { return core_.lifecycle->LifeLocked(); }

RuntimeState EnginePeerGate::RuntimeLocked() { return core_.lifecycle->RuntimeLocked(); }

const Settings& EnginePeerGate::SettingsLocked() { return core_.settings->ValueLocked(); }

std::string EnginePeerGate::SelfNameLocked() {
  std::string_view name = base::TrimSpace(core_.settings->ValueLocked().device_name);
  return std::string(name.empty() ? std::string_view(core_.default_name) : name);
}

BackendSwitches EnginePeerGate::PolicyLocked(std::string_view backend_id) {
  return core_.settings->PolicyOfLocked(backend_id);
}

std::optional<base::Context> EnginePeerGate::SendContextLocked() {
  return life_.SendContextLocked();
}

void EnginePeerGate::DeviceChangedLocked(std::string_view device_id) {
  core_.events->PublishLocked({event_kinds::kDevices},
                              {ObjectRef{"device", std::string(device_id)}});
}

bool EnginePeerGate::Closing() { return life_.Closing(); }

void EnginePeerGate::AddOperation() { life_.AddOperation(); }

void EnginePeerGate::OperationDone() { life_.OperationDone(); }

std::shared_mutex& EnginePeerGate::CommitGate() { return life_.commit_gate(); }

base::Clock& EnginePeerGate::clock() { return *core_.clock; }

const Hooks& EnginePeerGate::hooks() { return core_.hooks; }

const ResourcePolicy& EnginePeerGate::resources() { return core_.res; }

std::string EnginePeerGate::DeviceID() { return core_.ident->DeviceID(); }

store::Store& EnginePeerGate::store() { return core_.storage->Db(); }

OperationTable& EnginePeerGate::operations() { return *core_.ops; }

ContentStore& EnginePeerGate::content() { return *core_.content; }

ContentImporter& EnginePeerGate::importer() { return *core_.importer; }

HistoryWriter& EnginePeerGate::writer() { return *core_.writer; }

HistoryContentLoader& EnginePeerGate::history_content() { return *core_.history_content; }

ContentPipeline& EnginePeerGate::pipeline() { return *core_.nb.pipeline; }

PluginHost& EnginePeerGate::plugins() { return *core_.nb.plugins; }

AuditRecorder& EnginePeerGate::audit() { return *core_.nb.audit; }

base::Result<bool> EnginePeerGate::AllowedPeerOn(std::string_view instance_id,
                                                 std::string_view device_id) {
  return core_.devices->AllowedPeerOn(instance_id, device_id);
}

bool EnginePeerGate::HasLanDirectDestination() {
  return static_cast<bool>(core_.lan->Destination());
}

base::Result<LanDirectDestination> EnginePeerGate::LanDirectDestinationNow() {
  return core_.lan->Destination()();
}

std::string EnginePeerGate::LanResumeDirectory() {
  return core_.data_dir + "/" + std::string(kLanResumeDirName);
}

}  // namespace zuvi::engine
