// Engine settings, their revisioned state and the resource policy (internal/enginerecords/
// settings.h), under the engine's names.
#pragma once

#include "internal/enginerecords/settings.h"

namespace zuvi::engine {

using enginerecords::kGiB;
using enginerecords::kMiB;
using enginerecords::kDefaultStorageBytes;
using enginerecords::StorageSettings;
using enginerecords::HistoryCleanupSettings;
using enginerecords::FileCacheSettings;
using enginerecords::Limits;
using enginerecords::LanDirectSettings;
using enginerecords::DirectorySyncSettings;
using enginerecords::RelaySyncSettings;
using enginerecords::SyncSettings;
using enginerecords::BackendSyncPolicy;
using enginerecords::DefaultBackendPolicy;
using enginerecords::Settings;
using enginerecords::DefaultSettings;
using enginerecords::SettingsState;
using enginerecords::ResourcePolicy;

}  // namespace zuvi::engine
