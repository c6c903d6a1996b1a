#include "internal/localconfig/legacy.h"

#include <algorithm>

#include "internal/localconfig/views.h"

namespace zuvi::config {

base::Result<Config> Normalize(const toml_form::Document& doc, const Presence& present,
                               std::vector<std::string>& warnings) {
  Config cfg = static_cast<const Config&>(doc);
  cfg.history = static_cast<const History&>(doc.doc_history);
  Instance p2p;
  if (auto it = cfg.plugins.instances.find(std::string(kBuiltinP2P));
      it != cfg.plugins.instances.end()) {
    p2p = it->second;
  }

  if (present.limits_max_file_bytes) {
    warnings.push_back("limits.max_file_bytes -> sync.cross_network_file_max_bytes");
  }
  if (present.limits_max_total_bytes) {
    warnings.push_back("limits.max_total_bytes -> sync.cross_network_file_max_bytes");
  }
  if (present.p2p_auto_file_max_bytes) {
    warnings.push_back(
        "plugins.instances.\"builtin.p2p\".sync.auto_file_max_bytes -> "
        "sync.cross_network_file_max_bytes");
  }
  if (present.history_max_bytes) warnings.push_back("history.max_bytes -> storage.max_bytes");
  if (present.file_cache_max_bytes) {
    warnings.push_back("file_cache.max_bytes -> storage.max_bytes");
  }
  if (present.inbox) warnings.push_back("inbox -> storage.inbox");

  const int64_t file_limits[] = {doc.limits.max_file_bytes, doc.limits.max_total_bytes,
                                 p2p.sync.auto_file_max_bytes};
  for (int64_t limit : file_limits) {
    if (limit < 0) return base::Err("deprecated file size limits must be nonnegative");
  }
  const int64_t history_budget = doc.doc_history.max_bytes;
  const int64_t cache_budget = doc.file_cache.max_bytes;
  for (int64_t budget : {history_budget, cache_budget}) {
    if (budget < 0 || budget > 8 * kGiB) {
      return base::Err("deprecated storage budgets must be between 0 and 8GiB");
    }
  }

  if (!present.cross_network_file_max_bytes) {
    int64_t limit = kCrossNetworkFileMaxBytes;
    for (int64_t l : file_limits) {
      if (l > 0) limit = std::min(limit, l);
    }
    cfg.sync.cross_network_file_max_bytes = limit;
  }
  if (present.p2p_auto_file_max_bytes) {
    p2p.sync.auto_file_max_bytes = 0;
    cfg.plugins.instances[std::string(kBuiltinP2P)] = p2p;
  }
  if (!present.storage_max_bytes) {
    if (history_budget > 0) {
      cfg.storage.max_bytes = std::clamp(history_budget, kGiB, 8 * kGiB);
    } else if (cache_budget >= kGiB) {
      cfg.storage.max_bytes = std::min(cache_budget, 8 * kGiB);
    } else {
      cfg.storage.max_bytes = kDefaultStorageBytes;
    }
  }
  if (cfg.storage.max_bytes == 0) cfg.storage.max_bytes = kDefaultStorageBytes;
  if (!present.storage_inbox) cfg.storage.inbox = doc.inbox;
  if (cfg.sync.relay.max_bytes > kRelayMaxBytesLimit) {
    cfg.sync.relay.max_bytes = kRelayMaxBytesLimit;
    warnings.push_back("sync.relay.max_bytes -> maximum 100 MiB");
  }
  return cfg;
}

}  // namespace zuvi::config
