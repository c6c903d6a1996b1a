#include "internal/enginerecords/settings.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "base/http_url.h"
#include "base/text.h"
#include "internal/enginerecords/error.h"
#include "internal/enginerecords/tags.h"
#include "internal/relaycrypto/relaycrypto.h"

namespace zuvi::enginerecords {
namespace {

constexpr int64_t k4GiB = 4 * kGiB;
constexpr int64_t kMinute = 60'000;

bool InRange(int64_t v, int64_t lo, int64_t hi) { return v >= lo && v <= hi; }

bool HasLineBreakOrNul(std::string_view s) {
  return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// An absolute http(s) URL with a non-empty host, as the pairing-code client needs it.
bool IsHttpUrlWithHost(std::string_view url) {
  for (char c : url) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F || c == ' ') return false;
  }
  const std::optional<base::HttpUrlParts> parts = base::SplitHttpUrl(url);
  if (!parts || parts->host.empty()) return false;
  return std::all_of(parts->port.begin(), parts->port.end(), IsDigit);
}

}  // namespace

BackendSyncPolicy DefaultBackendPolicy() {
  return BackendSyncPolicy{.text = true, .images = true, .files = true, .auto_file_max_bytes = 0};
}

Settings DefaultSettings() {
  Settings s;
  s.storage.max_bytes = kDefaultStorageBytes;
  s.history = {
      .auto_cleanup = true, .retention_days = 180, .max_items = 0, .excluded_tags = {"favorite"}};
  s.file_cache.max_bytes = 0;
  s.limits = {.max_file_bytes = kGiB, .max_total_bytes = k4GiB};
  s.sync.cross_network_file_max_bytes = 100 * kMiB;
  s.sync.lan_direct.enabled = true;
  s.sync.directories.automatic = false;
  s.sync.relay = {};
  s.sync.enabled = true;
  s.sync.automatic = true;
  s.sync.on_restore = false;
  s.sync.files = true;
  s.sync.introductions = true;
  return s;
}

base::Status Settings::Validate() const {
  const auto invalid = [](std::string_view message) {
    return Fail(codes::kInvalidArgument, message);
  };
  if (!InRange(history.max_items, 0, 1'000'000) || !InRange(history.retention_days, 0, 36500)) {
    return invalid("history: invalid count or retention");
  }
  if (auto tags = NormalizeTags(history.excluded_tags); !tags) return base::Err(tags.error());
  if (storage.max_bytes != 0 && !InRange(storage.max_bytes, kGiB, 8 * kGiB)) {
    return invalid("storage.max_bytes: must be 0 or between 1GiB and 8GiB");
  }
  if (!InRange(sync.cross_network_file_max_bytes, 0, 100 * kMiB)) {
    return invalid("sync.cross_network_file_max_bytes: must be between 0 and 100MiB");
  }
  const std::string_view name = base::TrimSpace(device_name);
  if (name.size() > 64 || HasLineBreakOrNul(name)) {
    return invalid("device_name: at most 64 characters, one line");
  }
  std::string_view rendezvous = rendezvous_url;
  while (rendezvous.ends_with('/')) rendezvous.remove_suffix(1);
  if (!rendezvous.empty() && !IsHttpUrlWithHost(rendezvous)) {
    return invalid("rendezvous_url: must be an http(s) URL");
  }
  const std::string_view relay_url = base::TrimSpace(sync.relay.url);
  if (!relay_url.empty() && !relaycrypto::NormalizeRelayOrigin(relay_url)) {
    return invalid("sync.relay.url: must be a valid http(s) origin");
  }
  if (!InRange(sync.relay.max_bytes, 0, 100 * kMiB)) {
    return invalid("sync.relay.max_bytes: must be between 0 and 100MiB");
  }
  if (sync.relay.access_key.size() > 512 || HasLineBreakOrNul(sync.relay.access_key)) {
    return invalid("sync.relay.access_key: invalid access key");
  }
  for (const auto& [id, policy] : backend_policies) {
    if (!InRange(policy.auto_file_max_bytes, 0, k4GiB)) {
      return invalid("auto_file_max_bytes: must be between 0 and 4294967296 bytes (4GiB)");
    }
  }
  if (!InRange(limits.max_file_bytes, 0, k4GiB)) {
    return invalid(
        "limits.max_file_bytes: must be between 0 (no separate limit) and 4294967296 bytes (4GiB)");
  }
  if (!InRange(limits.max_total_bytes, 1, k4GiB)) {
    return invalid("limits.max_total_bytes: must be between 1 byte and 4294967296 bytes (4GiB)");
  }
  return {};
}

Settings Settings::WithoutSecrets() const {
  Settings out = *this;
  out.sync.relay.has_access_key = !out.sync.relay.access_key.empty();
  out.sync.relay.access_key.clear();
  return out;
}

base::Result<ResourcePolicy> ResourcePolicy::WithDefaults() const {
  ResourcePolicy p = *this;
  struct Slot {
    int64_t* field;
    int64_t fallback;
  };
  const Slot slots[] = {
      {&p.max_stored_bytes, 8 * kGiB},
      {&p.max_received, 32},
      {&p.received_ttl_ms, 30 * kMinute},
      {&p.max_operations, 1024},
      {&p.operation_ttl_ms, 30 * kMinute},
      {&p.max_submissions, 1024},
      {&p.submission_ttl_ms, 30 * kMinute},
      {&p.max_sync_dedup_entries, 100'000},
      {&p.sync_dedup_ttl_ms, 168 * 60 * kMinute},
      {&p.max_subscriptions, 16},
      {&p.event_buffer, 128},
      {&p.max_sync_backends, 8},
  };
  for (const Slot& s : slots) {
    if (*s.field < 0) {
      return Fail(codes::kInvalidArgument, "resource policy values must not be negative");
    }
  }
  for (const Slot& s : slots) {
    if (*s.field == 0) *s.field = s.fallback;
  }
  if (p.max_sync_backends > 32) {
    return Fail(codes::kInvalidArgument, "MaxSyncBackends must be between 1 and 32");
  }
  return p;
}

}  // namespace zuvi::enginerecords
