#include "engine/state_snapshot.h"

#include "base/text.h"
#include "engine/core.h"
#include "engine/core/error.h"
#include "engine/received/received_reader.h"
#include "internal/store/store.h"

namespace zuvi::engine {

base::Result<State> StateLocked(Core& core) {
  auto devices = core.nb.devices->DeviceList();
  if (!devices) return base::Err(AsError(devices.error()));
  const int64_t now_ms = core.clock->Now();
  core.ops->PruneLocked();
  auto history_revision = core.storage->Db().HistoryRevision();
  if (!history_revision) {
    return base::Err(NewRetryableErr(codes::kUnavailable, "the history database failed"));
  }
  State s;
  s.instance_id = core.instance_id;
  s.revision = core.events->RevisionLocked();
  s.lifecycle = core.lifecycle->LifeLocked();
  s.runtime = core.lifecycle->RuntimeLocked();
  if (core.ident) s.self.id = core.ident->DeviceID();
  s.self.name = std::string(base::TrimSpace(core.settings.value.device_name));
  if (s.self.name.empty()) s.self.name = core.default_name;
  s.settings = {core.settings.revision, core.settings.value.WithoutSecrets()};
  s.capabilities = core.clipboard->CapsLocked();
  s.devices = std::move(*devices);
  s.pairing_code = core.nb.devices->PairingCodeLocked(now_ms);
  s.operations = core.ops->OldestFirstLocked();
  s.received = core.received_reader->ListLocked(now_ms);
  s.history_revision = *history_revision;
  s.active_apply = core.clipboard->ActiveApplyLocked();
  return s;
}

}  // namespace zuvi::engine
