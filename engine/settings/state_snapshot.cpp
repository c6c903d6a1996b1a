#include "engine/settings/state_snapshot.h"

#include <utility>

#include "base/text.h"
#include "engine/core/error.h"
#include "engine/history/disk_full.h"
#include "engine/history/history_items.h"
#include "engine/observe/clipboard.h"
#include "engine/received/received_reader.h"
#include "engine/settings/events.h"
#include "engine/settings/settings_gate.h"
#include "engine/settings/settings_service.h"
#include "engine/submit/operations.h"
#include "internal/store/store.h"

namespace zuvi::engine {

base::Result<State> StateSnapshots::TakeLocked() {
  auto devices = d_.neighbours.DeviceList();
  if (!devices) return base::Err(AsError(devices.error()));
  const int64_t now_ms = d_.clock.Now();
  d_.ops.PruneLocked();
  auto history_revision = d_.db.HistoryRevision();
  if (!history_revision) return base::Err(HistoryStoreErr(history_revision.error()));
  State s;
  s.instance_id = d_.instance_id;
  s.revision = d_.events.RevisionLocked();
  s.lifecycle = d_.gate.LifecycleLocked();
  s.runtime = d_.gate.RuntimeLocked();
  s.self.id = d_.self_id;
  s.self.name = std::string(base::TrimSpace(d_.settings.ValueLocked().device_name));
  if (s.self.name.empty()) s.self.name = d_.default_name;
  s.settings = d_.settings.PublicLocked();
  s.capabilities = d_.clipboard.CapsLocked();
  s.devices = std::move(*devices);
  s.pairing_code = d_.neighbours.PairingCodeLocked(now_ms);
  s.operations = d_.ops.OldestFirstLocked();
  s.received = d_.received.ListLocked(now_ms);
  s.history_revision = *history_revision;
  s.active_apply = d_.clipboard.ActiveApplyLocked();
  if (std::optional<base::Error> damage = d_.db.Damage()) {
    s.history_damage = HistoryDamageText(*damage);
    // Found once by reading each item, then kept: the damaged file is no longer written.
    base::Result<int64_t> unreadable = d_.db.UnreadableHistoryItems(base::Context::Background());
    if (unreadable) {
      s.history_unreadable = *unreadable;
    } else {
      s.history_damage +=
          "; how many items cannot be read is not known: " + unreadable.error().message();
    }
  }
  s.history_disk_full = d_.disk_full.Text();
  return s;
}

}  // namespace zuvi::engine
