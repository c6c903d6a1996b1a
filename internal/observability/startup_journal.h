// The start-up journal: the hand-over of a start-up attempt's measurement from the process that
// times it to whichever process next exports metrics. While an attempt runs, its writer keeps the
// measurement in `startup-metrics/<product>/attempt-<token>/state` of the profile directory; the
// next export reads finished measurements, records each exactly once (a file is removed before
// what it held is recorded) and deletes them; an attempt cut off while running is marked
// "interrupted" by the next writer's recovery.
//
// Across processes the product directory's `lock` (a first-byte lock) admits one process at a time
// to recovery and attempt creation, and each attempt's own `lock` marks a live writer. Every file
// operation is confined beneath the profile directory and fails silently.
//
// Thread safety: the functions may be called from any thread; each works on its own handles.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/fs.h"
#include "base/json.h"
#include "base/rooted_dir.h"

namespace zuvi::observability {

struct StartupStage {
  std::string phase;
  int64_t duration_ms = 0;
  bool operator==(const StartupStage&) const = default;
};

// One attempt's measurement, as the journal stores it.
struct StartupMeasurement {
  std::string product;
  std::string version;
  std::string kind;
  std::string service;
  std::string phase;
  std::string result;
  std::string code;
  int64_t duration_ms = 0;
  std::vector<StartupStage> stages;
  bool operator==(const StartupMeasurement&) const = default;
};

inline constexpr int64_t kStartupSlowMs = 30'000;
inline constexpr int64_t kStartupLifetimeMs = 86'400'000;

// "desktop": tray, service, window, history; any other product: native, engine, history.
const std::vector<std::string>& StartupPhases(std::string_view product);
// The version in its telemetry-safe form: 1 to 64 of [A-Za-z0-9._+-], else "dev".
std::string SafeVersion(std::string_view version);
// Whether a record read back may be exported for product.
bool ValidStartup(const StartupMeasurement& m, std::string_view product);

// The product directory `startup-metrics/<product>` beneath profile, created when asked.
base::Result<base::RootedDir> OpenStartupProductDir(base::RootedDir& profile,
                                                    std::string_view product, bool create);
// A held first-byte lock on rel (created 0600 when missing); an error when held elsewhere.
base::Result<base::File> LockStartupFile(base::RootedDir& dir, std::string_view rel);
// The 16-hex-digit token in rel, or empty.
std::string ReadStartupToken(base::RootedDir& dir, std::string_view rel);
// The usable measurement in rel (at most 2048 bytes, decodable, valid), if any.
std::optional<StartupMeasurement> ReadStartupMeasurement(base::RootedDir& dir, std::string_view rel,
                                                         std::string_view product);
// Writes bytes to rel through rel + ".tmp" (mode 0600) and a rename; the temporary name is
// removed afterwards whether or not the rename happened.
base::Status WriteStartupFile(base::RootedDir& dir, std::string_view rel, std::string_view bytes);
// Writes m to rel the same way.
base::Status WriteStartupMeasurement(base::RootedDir& dir, std::string_view rel,
                                     const StartupMeasurement& m);
// The attempt directories among the first 35 entries of the product directory.
std::vector<std::string> StartupAttemptEntries(base::RootedDir& product_dir);

// Recovery under the directory lock: removes stale attempts and attempts that are not admitted
// under epoch or hold no usable state; rewrites an unlocked "running" state as "interrupted".
void RecoverStartup(base::RootedDir& product_dir, std::string_view product, std::string_view epoch,
                    int64_t now_ms);

// Removes `epoch` first (so that running writers delete their own attempts), then every attempt.
void ClearStartupJournal(const std::string& profile_dir, std::string_view product);

// Collects the finished measurements of product: removes each file and then hands its measurement
// to record (slow records and final states separately), stopping when ctx ends.
void CollectStartup(const base::Context& ctx, const std::string& profile_dir,
                    std::string_view product, int64_t now_ms,
                    const std::function<void(const StartupMeasurement&)>& record);

// One measurement of a start-up instrument.
struct StartupPoint {
  std::string instrument;  // zuvi.startup.attempts, .slow, .duration, .stage.duration
  double value = 0;        // 1 for counters, seconds for histograms
  std::vector<std::pair<std::string, std::string>> attributes;
  bool operator==(const StartupPoint&) const = default;
};
// The instrument measurements of one exported measurement.
std::vector<StartupPoint> StartupMetricPoints(const StartupMeasurement& m);
// The bucket boundaries (seconds) of both start-up histograms.
const std::vector<double>& StartupDurationBuckets();

}  // namespace zuvi::observability

template <>
struct zuvi::base::json::Fields<zuvi::observability::StartupStage> {
  using S = zuvi::observability::StartupStage;
  static constexpr auto kList =
      FieldList{Field("phase", &S::phase), Field("duration_ms", &S::duration_ms)};
};

template <>
struct zuvi::base::json::Fields<zuvi::observability::StartupMeasurement> {
  using M = zuvi::observability::StartupMeasurement;
  static constexpr auto kList = FieldList{Field("product", &M::product),
                                          Field("version", &M::version),
                                          Field("kind", &M::kind),
                                          Field("service", &M::service),
                                          Field("phase", &M::phase),
                                          Field("result", &M::result),
                                          Field("code", &M::code, kOmitEmpty),
                                          Field("duration_ms", &M::duration_ms),
                                          Field("stages", &M::stages, kOmitEmpty)};
};
