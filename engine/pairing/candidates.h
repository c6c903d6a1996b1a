// Pairing candidates: devices that connected peers introduced, as the API lists them, and the
// rules for keeping introductions. The operations on them (listing, ignoring, asking to pair and
// the background retries) are members of Pairing (pairing.h, pairing_candidates.cpp).
//
// Thread safety: plain values and pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace zuvi::engine {

inline constexpr int64_t kVouchLifeMs = 604'800'000;            // 7 days after the last vouch
inline constexpr int64_t kCandidateRequestLifeMs = 86'400'000;  // 24 h
inline constexpr int64_t kCandidateFirstPauseMs = 60'000;
inline constexpr int64_t kCandidateMaxPauseMs = 900'000;
inline constexpr int64_t kCandidateAttemptMs = 45'000;

struct Introducer {
  std::string device_id;
  std::string name;  // the introducer's display name here; empty when it cannot be read
  bool operator==(const Introducer&) const = default;
};

struct Candidate {
  std::string device_id;
  std::string backend_id;
  std::string name;                     // from the most recent vouch; unverified
  std::vector<Introducer> introducers;  // most recent first
  int64_t last_seen_ms = 0;
  bool ignored = false;
  bool requested = false;
  int64_t requested_until_ms = 0;  // 0 without a request
  bool operator==(const Candidate&) const = default;
};

struct PairCandidateRequest {
  std::string request_id;
  std::string device_id;
  std::string backend_id;
};

// 26 characters from "a" to "z" and "2" to "7".
bool DeviceIdForm(std::string_view id);

}  // namespace zuvi::engine

template <>
struct zuvi::base::json::Fields<zuvi::engine::Introducer> {
  using I = zuvi::engine::Introducer;
  static constexpr auto kList =
      FieldList{Field("device_id", &I::device_id), Field("name", &I::name)};
};
template <>
struct zuvi::base::json::Fields<zuvi::engine::Candidate> {
  using C = zuvi::engine::Candidate;
  static constexpr auto kList =
      FieldList{Field("device_id", &C::device_id),
                Field("backend_id", &C::backend_id),
                Field("name", &C::name),
                Field("introducers", &C::introducers),
                Field("last_seen_ms", &C::last_seen_ms),
                Field("ignored", &C::ignored),
                Field("requested", &C::requested),
                Field("requested_until_ms", &C::requested_until_ms, kOmitEmpty)};
};
