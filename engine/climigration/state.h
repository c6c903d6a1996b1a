// The profile's record of the previous-version import, cli-migration.json, shared with the
// command-line tool: read, completed from the setup wizard's state, and written atomically.
//
// Thread safety: plain functions over files; they take no locks (Write relies on the rename).
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"

namespace zuvi::climigration {

inline constexpr std::string_view kStateFile = "cli-migration.json";
inline constexpr std::string_view kSetupFile = "desktop-setup.json";
inline constexpr int64_t kMaxKeyslotBytes = 8'388'608;

struct State {
  std::string status{};   // "pending" or "complete"
  std::string outcome{};  // "imported", "no_source", "fresh", or empty while pending
  bool initialized = false;
  bool resume_desktop = false;
  std::string source{};
  std::string source_service{};
  std::string source_id{};
  std::string keyslot_sha256{};

  // Complete, or set up before.
  bool Ready() const { return status == "complete" || initialized; }
  bool operator==(const State&) const = default;
};

// A state file that is there and readable but not a state record (kept by Import as
// kStateFile + kDamagedSuffix).
inline const base::ErrorKind kErrDamagedState{"damaged CLI migration state"};
inline constexpr std::string_view kDamagedSuffix = ".damaged";

// The state in dir; a missing file is an empty state, one that is no valid record
// kErrDamagedState.
base::Result<State> Read(std::string_view dir);
// The state completed from desktop-setup.json where the file leaves it open.
base::Result<State> Profile(std::string_view dir);
// Replaces the state file by rename (the directory is created, mode 0700).
base::Status Write(std::string_view dir, const State& state);
// SHA-256 of the source's vault/keyslot.json in lower-case hexadecimal.
base::Result<std::string> KeyslotSHA256(std::string_view source_dir);

}  // namespace zuvi::climigration

template <>
struct zuvi::base::json::Fields<zuvi::climigration::State> {
  using S = zuvi::climigration::State;
  static constexpr auto kList = FieldList{Field("status", &S::status),
                                          Field("outcome", &S::outcome, kOmitEmpty),
                                          Field("initialized", &S::initialized, kOmitEmpty),
                                          Field("resume_desktop", &S::resume_desktop, kOmitEmpty),
                                          Field("source", &S::source, kOmitEmpty),
                                          Field("source_service", &S::source_service, kOmitEmpty),
                                          Field("source_id", &S::source_id, kOmitEmpty),
                                          Field("keyslot_sha256", &S::keyslot_sha256, kOmitEmpty)};
};
