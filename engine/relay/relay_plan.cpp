#include "engine/relay/relay_plan.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "engine/content/content_types.h"
#include "engine/core/error.h"
#include "engine/peer/hedge.h"
#include "engine/peer/peer_send_set.h"
#include "engine/peer/send_source.h"
#include "engine/relay/routes.h"
#include "engine/sync/receive_util.h"
#include "engine/sync/send_set.h"
#include "internal/store/store.h"

namespace zuvi::engine::relay {

namespace {

constexpr std::string_view kTrustedDevice = "trusted";
constexpr std::string_view kAuthorized = "authorized";

bool IsV2OriginalImage(std::string_view mime) {
  return mime == "image/gif" || mime == "image/heic" || mime == "image/heif" ||
         mime == "image/webp";
}

// The receiving side's route must say it takes each kind of original image the set holds.
std::optional<base::Error> OriginalImageRejection(const sync::SendSet& set,
                                                  const store::RelayRoute& route) {
  bool original = false;
  bool v2 = false;
  for (const PartRec* p : peer::SetParts(set)) {
    if (p->desc.kind == part_kinds::kFile || !sync::IsOriginalImageMime(p->desc.mime)) continue;
    original = true;
    if (IsV2OriginalImage(p->desc.mime)) v2 = true;
  }
  if ((original && !route.OriginalImages) || (v2 && !route.OriginalImagesV2)) {
    return NewErr(codes::kUnsupported,
                  "the receiving device needs a newer version to receive original images");
  }
  return std::nullopt;
}

bool HasTIFF(const sync::SendSet& set) {
  for (const PartRec* p : peer::SetParts(set)) {
    if (p->desc.kind != part_kinds::kFile && p->desc.mime == "image/tiff") return true;
  }
  return false;
}

}  // namespace

peer::RelayPlans PlanRelayFallbacks(const PlanInputs& in, const std::set<std::string>& exclude,
                                    const sync::BackendView& view) {
  peer::RelayPlans out;
  if (in.db == nullptr || in.client == nullptr) return out;
  store::Store& db = *in.db;
  auto devices = db.Devices();
  if (!devices) return out;
  std::optional<base::Error> too_large;
  for (const store::Device& d : *devices) {
    if (d.Trust != kTrustedDevice || exclude.contains(d.ID)) continue;
    if (!view.devices.empty() &&
        std::find(view.devices.begin(), view.devices.end(), d.ID) == view.devices.end()) {
      continue;
    }
    auto binding = db.InstanceBinding(d.ID, in.backend_id);
    if (!binding || binding->State != kAuthorized || !binding->SyncEnabled) continue;
    auto route = db.GetRelayRoute(d.ID);
    if (!route) continue;
    const bool usable =
        in.builtin.empty()
            ? RelayRouteCanRefresh(*in.client, in.origins, in.fleet, *route)
            : RelayRouteCanRefresh(*in.client, in.origins, in.fleet, *route, in.builtin);
    if (!usable) continue;

    sync::BackendView v = view;
    if (!view.manual) {
      sync::SendSet set = peer::PeerSendSet(db, in.backend_id, d.ID, view);
      if (set.empty()) {
        view.filtered = true;
        continue;
      }
      v.set = std::move(set);
    }
    const int64_t cap =
        route->MaxBytes > 0 && route->MaxBytes < in.max_bytes ? route->MaxBytes : in.max_bytes;
    std::optional<base::Error> rejection = OriginalImageRejection(v.set, *route);
    if (!rejection && v.set.total > cap && !HasTIFF(v.set)) {
      // TIFF images shrink when packed: the send measures them once packed.
      if (view.manual) {
        too_large =
            NewErr(codes::kLimitExceeded, "content exceeds relay size limit while peer is offline");
      }
      continue;
    }
    peer::RelayPlan p;
    p.peer_id = d.ID;
    p.key = sync::TargetKey{in.backend_id, "device", d.ID};
    p.clip = peer::WireClipOf(v, in.self_id);
    p.view = std::move(v);
    p.rejection = std::move(rejection);
    p.peer_key = d.PublicKey;
    p.route = *route;
    p.effective_max = cap;
    out.plans.push_back(std::move(p));
  }
  if (out.plans.empty()) out.err = std::move(too_large);
  return out;
}

bool IsTextOnlySendSet(const sync::SendSet& set) {
  if (set.empty()) return false;
  for (const PartRec* p : peer::SetParts(set)) {
    if (p == nullptr || p->desc.kind != part_kinds::kRepresentation) return false;
    std::string mime = base::AsciiLower(base::TrimSpace(p->desc.mime));
    if (const size_t semi = mime.find(';'); semi != std::string::npos) mime.resize(semi);
    const std::string_view cut = base::TrimSpace(mime);
    if (cut.size() < 5 || !cut.starts_with("text/")) return false;
  }
  return true;
}

}  // namespace zuvi::engine::relay
