// Engine settings, their revisioned state and the resource policy (internal/enginerecords/
// settings.h), under the engine's names.
#pragma once

#include "internal/enginerecords/settings.h"

namespace zuvi::engine {

using enginerecords::BackendSyncPolicy;
using enginerecords::DefaultBackendPolicy;
using enginerecords::DefaultSettings;
using enginerecords::DirectorySyncSettings;
using enginerecords::FileCacheSettings;
using enginerecords::HistoryCleanupSettings;
using enginerecords::kDefaultStorageBytes;
using enginerecords::kGiB;
using enginerecords::kMiB;
using enginerecords::LanDirectSettings;
using enginerecords::Limits;
using enginerecords::RelaySyncSettings;
using enginerecords::ResourcePolicy;
using enginerecords::Settings;
using enginerecords::SettingsState;
using enginerecords::StorageSettings;
using enginerecords::SyncSettings;

}  // namespace zuvi::engine
