// Pairing candidates: keeping introductions, listing, ignoring, asking to pair and the background
// retries of pending pairing requests.
#include <algorithm>
#include <set>
#include <thread>

#include "engine/core/error.h"
#include "engine/devices/directions.h"
#include "engine/pairing/pairing.h"
#include "internal/identity/identity.h"
#include "internal/store/store.h"

namespace zuvi::engine {

bool DeviceIdForm(std::string_view id) {
  return id.size() == 26 && std::all_of(id.begin(), id.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= '2' && c <= '7');
         });
}

namespace {

constexpr std::string_view kCannotRead = "could not read candidates";

std::string RequestKey(std::string_view device_id, std::string_view backend_id) {
  std::string key = "candidate";
  key.push_back('\0');
  key.append(device_id);
  key.push_back('\0');
  key.append(backend_id);
  return key;
}

// The newest vouch's address for the device on the backend (rows are newest first per group).
std::optional<std::string> AddressOf(const std::vector<store::Candidate>& vouches,
                                     std::string_view device_id, std::string_view backend_id) {
  for (const store::Candidate& v : vouches) {
    if (v.DeviceID == device_id && v.InstanceID == backend_id) {
      return std::string(v.Address.begin(), v.Address.end());
    }
  }
  return std::nullopt;
}

}  // namespace

base::Status Pairing::Introduced(std::string_view backend_id, std::string_view introducer_id,
                                 const std::vector<plugin::rpc::Candidate>& candidates) {
  if (!host_.IntroductionsEnabled()) return {};
  const std::string own = cfg_.identity->DeviceID();
  std::vector<store::Candidate> kept;
  for (const plugin::rpc::Candidate& c : candidates) {
    if (!DeviceIdForm(c.id) || c.id == own || c.id == introducer_id || c.address.empty()) continue;
    store::Candidate v;
    v.DeviceID = c.id;
    v.InstanceID = backend_id;
    v.IntroducerID = introducer_id;
    v.Name = ValidDeviceName(c.name) ? c.name : "";
    v.Address.assign(c.address.begin(), c.address.end());
    kept.push_back(std::move(v));
  }
  ZUVI_RETURN_IF_ERROR(
      db_.ReplaceVouches(introducer_id, backend_id, kept, cfg_.clock->Now(), kVouchLifeMs));
  host_.CandidatesChanged(introducer_id);
  return {};
}

base::Result<std::vector<Candidate>> Pairing::ListCandidates() {
  const int64_t now = cfg_.clock->Now();
  auto vouches = db_.Candidates(now, kVouchLifeMs);
  if (!vouches) return Fail(codes::kInternal, kCannotRead);
  auto ignored = db_.IgnoredCandidates();
  if (!ignored) return Fail(codes::kInternal, kCannotRead);
  auto requests = db_.CandidateRequests(now, kCandidateRequestLifeMs);
  if (!requests) return Fail(codes::kInternal, kCannotRead);
  std::map<std::string, std::string> names;  // introducer display names
  auto name_of = [&](const std::string& id) -> const std::string& {
    auto it = names.find(id);
    if (it != names.end()) return it->second;
    std::string name;
    if (auto d = db_.GetDevice(id)) name = d->Name.empty() ? d->ReportedName : d->Name;
    return names.emplace(id, std::move(name)).first->second;
  };
  std::vector<Candidate> out;
  for (const store::Candidate& v : *vouches) {
    if (out.empty() || out.back().device_id != v.DeviceID ||
        out.back().backend_id != v.InstanceID) {
      Candidate c;
      c.device_id = v.DeviceID;
      c.backend_id = v.InstanceID;
      c.name = v.Name;
      c.last_seen_ms = v.SeenMs;
      c.ignored = ignored->contains(v.DeviceID);
      for (const store::CandidateRequest& r : *requests) {
        if (r.DeviceID == v.DeviceID && r.InstanceID == v.InstanceID) {
          c.requested = true;
          c.requested_until_ms = r.RequestedMs + kCandidateRequestLifeMs;
        }
      }
      out.push_back(std::move(c));
    }
    Candidate& c = out.back();
    c.last_seen_ms = std::max(c.last_seen_ms, v.SeenMs);
    c.introducers.push_back({v.IntroducerID, name_of(v.IntroducerID)});
  }
  std::stable_sort(out.begin(), out.end(), [](const Candidate& a, const Candidate& b) {
    return a.last_seen_ms > b.last_seen_ms;
  });
  return out;
}

base::Status Pairing::IgnoreCandidate(std::string_view device_id, bool ignored) {
  if (!DeviceIdForm(device_id)) return Fail(codes::kInvalidArgument, "that is not a device ID");
  if (!db_.SetCandidateIgnored(device_id, ignored, cfg_.clock->Now())) {
    return Fail(codes::kInternal, "could not save the choice");
  }
  if (ignored) (void)db_.ClearCandidateRequest(device_id);
  host_.CandidatesChanged(device_id);
  return {};
}

base::Result<std::string> Pairing::PairCandidate(const PairCandidateRequest& req) {
  if (req.request_id.empty() || !DeviceIdForm(req.device_id)) {
    return Fail(codes::kInvalidArgument, "RequestID and a device ID are required");
  }
  const int64_t now = cfg_.clock->Now();
  auto vouches = db_.Candidates(now, kVouchLifeMs);
  if (!vouches) return Fail(codes::kInternal, kCannotRead);
  std::optional<std::string> address = AddressOf(*vouches, req.device_id, req.backend_id);
  if (!address) return Fail(codes::kNotFound, "no such candidate (it may have expired)");
  std::optional<PairingBackend> backend = FindBackend(req.backend_id);
  if (!backend) return Fail(codes::kUnsupported, "that sync backend cannot pair devices");
  (void)db_.SetCandidateIgnored(req.device_id, false, now);
  if (!db_.RequestCandidate(req.device_id, req.backend_id, now)) {
    return Fail(codes::kInternal, "could not save the request");
  }
  host_.CandidatesChanged(req.device_id);
  const std::string device_id = req.device_id;
  return StartPairing(
      req.request_id, RequestKey(req.device_id, req.backend_id), "connecting",
      [this, backend = std::move(*backend), address = std::move(*address), device_id](
          const base::Context& ctx, std::string_view) -> base::Result<DialResult> {
        ZUVI_ASSIGN_OR_RETURN(DialResult r, DialPeer(ctx, backend, address, device_id, {}));
        (void)db_.ClearCandidateRequest(device_id);
        host_.CandidatesChanged(device_id);
        return r;
      });
}

void Pairing::RetryCandidates() {
  const int64_t now = cfg_.clock->Now();
  auto requests = db_.CandidateRequests(now, kCandidateRequestLifeMs);
  if (!requests || requests->empty()) return;
  auto vouches = db_.Candidates(now, kVouchLifeMs);
  if (!vouches) return;
  for (const store::CandidateRequest& r : *requests) {
    if (db_.GetDevice(r.DeviceID)) {
      (void)db_.ClearCandidateRequest(r.DeviceID);
      continue;
    }
    std::optional<std::string> address = AddressOf(*vouches, r.DeviceID, r.InstanceID);
    std::optional<PairingBackend> backend = FindBackend(r.InstanceID);
    if (!address || !backend) continue;
    if (!host_.CheckRunning()) return;
    {
      std::lock_guard lock(mu_);
      if (stopped_) return;
      auto it = cand_wait_.find(r.DeviceID);
      if (it != cand_wait_.end() && it->second.next_ms > now) continue;
      if (it == cand_wait_.end()) {
        it = cand_wait_.emplace(r.DeviceID, Pause{0, kCandidateFirstPauseMs}).first;
      }
      it->second.next_ms = now + it->second.pause_ms;
      it->second.pause_ms = std::min(it->second.pause_ms * 2, kCandidateMaxPauseMs);
    }
    std::optional<base::Context> run = host_.RunContext();
    if (!run || !BeginTask()) return;
    if (!host_.BeginWork()) {
      EndTask();
      return;
    }
    std::thread([this, run = *run, backend = std::move(*backend), address = std::move(*address),
                 device_id = r.DeviceID] {
      {
        auto [ctx, cancel] = base::WithTimeout(run, kCandidateAttemptMs);
        auto dial = DialPeer(ctx, backend, address, device_id, {});
        cancel();
        if (dial) {
          (void)db_.ClearCandidateRequest(device_id);
          {
            std::lock_guard lock(mu_);
            cand_wait_.erase(device_id);
          }
          host_.SyncPeerStates();
          host_.CandidatesChanged(device_id);
        }
      }
      host_.EndWork();
      EndTask();
    }).detach();
  }
}

}  // namespace zuvi::engine
