// The receiving side of hedged delivery: one claim per sender and transfer shared by the
// peer-session and relay copies, the answers to the sender's queries, the discard and its notice;
// and the count of hedged relay copies in flight on the sending side.
#include <utility>

#include "base/log.h"
#include "engine/audit_neighbour.h"
#include "engine/content/content_store.h"
#include "engine/peer/hedge.h"
#include "engine/peer_gate.h"
#include "engine/sync/receive_util.h"
#include "internal/store/store.h"

namespace zuvi::engine::peer {

using sync::ReceiveResult;

wire::Clip WireClipOf(const sync::BackendView& view, std::string_view origin) {
  wire::Clip c;
  if (view.send_seq != 0) {
    c.send_seq = view.send_seq;
    c.send_intent = view.manual ? "explicit" : "automatic";
  }
  if (view.set.c) c.source_application = view.set.c->source;
  c.t = std::string(wire::kRecordType);
  c.id = view.id;
  c.origin = std::string(origin);
  c.ts = view.ts_ms < 0 ? 0 : view.ts_ms;
  c.hash = view.set.hash;
  auto add = [&](const PartRec& p) {
    wire::PartMeta m;
    if (p.desc.kind == part_kinds::kFile) {
      m.kind = std::string(wire::kKindFile);
      m.name = p.desc.name;
    } else {
      // Original images travel as images so that the receiver stages them as files.
      m.kind =
          std::string(sync::IsOriginalImageMime(p.desc.mime) ? wire::kKindImage : wire::kKindFmt);
      m.name = p.desc.mime;
    }
    m.size = p.desc.size;
    c.parts.push_back(std::move(m));
  };
  for (const PartRec* p : view.set.parts) add(*p);
  for (const PartRec& p : view.set.own_parts) add(p);
  return c;
}

void HedgeReceives::SetOrdinaryInFlight(OrdinaryFn fn) {
  std::lock_guard lock(gate_.mu());
  ordinary_ = std::move(fn);
}

void HedgeReceives::SetNotices(NoticeFn fn) {
  std::lock_guard lock(notice_mu_);
  notices_ = std::move(fn);
}

base::Result<bool> HedgeReceives::HasRecentDedup(std::string_view source, std::string_view transfer,
                                                 std::string_view view) {
  store::DedupKey key{std::string(source), std::string(transfer), std::string(view)};
  auto r = gate_.store().LookupDedup(key, gate_.clock().Now(), gate_.resources().sync_dedup_ttl_ms);
  if (!r) return base::Err(r.error());
  return r->Seen;
}

HedgeClaim HedgeReceives::Claim(std::string_view sender, std::string_view transfer,
                                std::string_view view, uint8_t route) {
  const std::string hedge_view = std::string(kHedgeViewPrefix) + std::string(view);
  const std::string discard_view = std::string(kHedgeDiscardPrefix) + std::string(view);
  Key id{std::string(sender), std::string(transfer)};
  std::shared_ptr<HedgeReceive> r;
  {
    std::lock_guard lock(gate_.mu());
    auto it = receives_.find(id);
    if (it == receives_.end()) {
      if (receives_.size() >= kMaxHedgeReceives) return {};
      if (ordinary_ && ordinary_(id.first, id.second)) return {};
      store::Store& db = gate_.store();
      const int64_t now = gate_.clock().Now();
      const int64_t ttl = gate_.resources().sync_dedup_ttl_ms;
      auto other = db.HasOtherDedupView({id.first, id.second, hedge_view}, discard_view, now, ttl);
      if (!other) return {};
      if (*other) return {ReceiveResult::kConflict, nullptr, nullptr};
      auto discarded = HasRecentDedup(id.first, id.second, discard_view);
      if (!discarded) return {};
      if (*discarded) return {ReceiveResult::kDiscarded, nullptr, nullptr};
      auto committed = HasRecentDedup(id.first, id.second, hedge_view);
      if (!committed) return {};
      r = std::make_shared<HedgeReceive>();
      r->sender = id.first;
      r->transfer = id.second;
      r->view = std::string(view);
      auto [ctx, cancel] = base::WithCancel(base::Context::Background(gate_.clock()));
      r->ctx = ctx;
      r->cancel = cancel;
      r->audit_gen = gate_.audit().Generation();
      r->committed = *committed;
      receives_.emplace(id, r);
    } else {
      r = it->second;
    }
    if (r->view != view) return {ReceiveResult::kConflict, nullptr, nullptr};
    if (r->discarded) return {ReceiveResult::kDiscarded, nullptr, nullptr};
    if ((r->routes & route) != 0) return {ReceiveResult::kInFlight, nullptr, nullptr};
    r->routes |= route;
  }
  std::weak_ptr<HedgeReceives> weak = weak_from_this();
  auto once = std::make_shared<std::once_flag>();
  auto release = [weak, r, route, once] {
    std::call_once(*once, [&] {
      auto self = weak.lock();
      if (!self) return;
      std::lock_guard lock(self->gate_.mu());
      r->routes &= static_cast<uint8_t>(~route);
      if (r->routes != 0 || (r->discarded && !r->discard_recorded)) return;
      auto it = self->receives_.find({r->sender, r->transfer});
      if (it != self->receives_.end() && it->second == r) self->receives_.erase(it);
      r->cancel();
    });
  };
  return {ReceiveResult::kAdmitted, r, std::move(release)};
}

std::string HedgeReceives::Result(std::string_view sender, std::string_view transfer,
                                  std::string_view view) {
  Key id{std::string(sender), std::string(transfer)};
  std::shared_ptr<HedgeReceive> found;
  {
    std::lock_guard lock(gate_.mu());
    auto it = receives_.find(id);
    if (it != receives_.end()) found = it->second;
  }
  std::unique_lock<std::mutex> claim;
  if (found) {
    if (found->view != view) return "unknown";
    claim = std::unique_lock<std::mutex>(found->claim, std::try_to_lock);
    if (!claim.owns_lock()) return "pending";
  }
  {
    std::lock_guard lock(gate_.mu());
    auto it = receives_.find(id);
    std::shared_ptr<HedgeReceive> now = it == receives_.end() ? nullptr : it->second;
    if (now && now != found) return "pending";
    if (found && found->discarded) return "discarded";
  }
  auto committed = HasRecentDedup(sender, transfer, std::string(kHedgeViewPrefix) += view);
  if (committed && *committed) return "committed";
  auto discarded = HasRecentDedup(sender, transfer, std::string(kHedgeDiscardPrefix) += view);
  if (discarded && *discarded) return "discarded";
  std::lock_guard lock(gate_.mu());
  return receives_.contains(id) ? "pending" : "unknown";
}

void HedgeReceives::Discard(std::string_view sender, std::string_view transfer,
                            std::string_view backend_id) {
  std::shared_ptr<HedgeReceive> r;
  {
    std::lock_guard lock(gate_.mu());
    auto it = receives_.find({std::string(sender), std::string(transfer)});
    if (it == receives_.end()) return;
    r = it->second;
  }
  DiscardClaim(r, backend_id);
}

void HedgeReceives::DiscardClaim(const std::shared_ptr<HedgeReceive>& r,
                                 std::string_view backend_id) {
  {
    std::lock_guard lock(gate_.mu());
    if (r->committed || r->discard_recorded) return;
    r->discarded = true;
  }
  r->cancel();
  std::lock_guard claim(r->claim);
  const std::string view = std::string(kHedgeViewPrefix) + r->view;
  auto committed = HasRecentDedup(r->sender, r->transfer, view);
  if (committed && !*committed) {
    store::Dedup d;
    d.Key = {r->sender, r->transfer, std::string(kHedgeDiscardPrefix) + r->view};
    d.NowMs = gate_.clock().Now();
    d.TTLMs = gate_.resources().sync_dedup_ttl_ms;
    d.Max = static_cast<int>(gate_.resources().max_sync_dedup_entries);
    if (auto st = gate_.store().PutDedup(d); !st) {
      gate_.hooks().LogPipelineFailure("receive", "failed", sync::BackendLabel(backend_id),
                                       "unknown", "internal");
    }
    SendNotice(backend_id, r->sender, r->transfer, r->view, "discarded");
  }
  std::lock_guard lock(gate_.mu());
  r->discard_recorded = true;
  auto it = receives_.find({r->sender, r->transfer});
  if (r->routes == 0 && it != receives_.end() && it->second == r) receives_.erase(it);
}

void HedgeReceives::SendNotice(std::string_view backend_id, std::string_view peer_id,
                               std::string_view transfer, std::string_view view,
                               std::string_view state) {
  NoticeFn fn;
  {
    std::lock_guard lock(notice_mu_);
    fn = notices_;
  }
  if (!fn) return;
  wire::HedgeControl c;
  c.id = std::string(transfer);
  c.view = std::string(view);
  c.state = std::string(state);
  fn(backend_id, peer_id, c);
}

bool HedgeReceives::OpenLocked(std::string_view sender, std::string_view transfer) {
  return receives_.contains({std::string(sender), std::string(transfer)});
}

size_t HedgeReceives::Open() {
  std::lock_guard lock(gate_.mu());
  return receives_.size();
}

bool HedgeReceives::StartOnlineRelaySend(ContentObj& c) {
  std::lock_guard lock(gate_.mu());
  if (online_relay_ >= kMaxOnlineRelaySends) return false;
  ++online_relay_;
  std::lock_guard content_lock(gate_.content().mu());
  gate_.content().RefLocked(c);
  return true;
}

void HedgeReceives::FinishOnlineRelaySend(ContentObj& c) {
  gate_.content().Unref(c);
  std::lock_guard lock(gate_.mu());
  --online_relay_;
}

int HedgeReceives::OnlineRelaySends() {
  std::lock_guard lock(gate_.mu());
  return online_relay_;
}

}  // namespace zuvi::engine::peer
