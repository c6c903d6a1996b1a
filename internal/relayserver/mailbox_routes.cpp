// An owner's view of its mailbox: the waiting transfers, their acknowledgement, deletes (a
// sender's too, and its reservation cancel), and the end of an event subscription.
#include <string>

#include "base/json.h"
#include "internal/relayserver/answers.h"
#include "internal/relayserver/control_api.h"
#include "internal/relayserver/transfer_listing.h"

namespace zuvi::relay {

Reply ListTransfers(const Call& call, std::string_view mailbox, bool in_pieces) {
  if (auto refused = call.CheckOwner(mailbox)) return *refused;
  auto listing = OpenListing(*call.core.store, call.ctx, std::string(mailbox), call.now,
                             call.core.settings.max_listing_bytes);
  if (!listing) return call.StoreFailed(listing.error());
  if (in_pieces) {
    httpd::Response head = httpd::JsonResponse("");
    return FileAnswer{.head = std::move(head), .body = std::move(*listing), .to_end = true};
  }
  auto whole = base::ReadAll(**listing, call.core.settings.max_listing_bytes);
  if (!whole) return call.StoreFailed(whole.error());
  return httpd::JsonResponse(std::move(*whole));
}

httpd::Response AckTransfer(const Call& call, std::string_view mailbox, std::string_view id) {
  if (auto refused = call.CheckOwner(mailbox)) return *refused;
  Store& store = *call.core.store;
  auto t = store.GetTransfer(call.ctx, mailbox, id, Marks::kNone);
  if (!t) {
    return t.error().Is(kErrNotFound) ? ErrorAnswer(404, "unknown_transfer")
                                      : call.StoreFailed(t.error());
  }
  if (auto st = store.Ack(call.ctx, t->row); !st) return call.StoreFailed(st.error());
  return EmptyAnswer(204);
}

httpd::Response DeleteTransfer(const Call& call, std::string_view mailbox, std::string_view id) {
  const bool owner = !call.req.HeaderValue("X-Zuvi-Sig").empty();
  std::string sender_hash;
  if (owner) {
    if (auto refused = call.CheckOwner(mailbox)) return *refused;
  } else {
    auto sender = call.CheckSender(mailbox);
    if (auto* refused = std::get_if<httpd::Response>(&sender)) return *refused;
    sender_hash = std::get<SenderToken>(sender).hash;
  }
  const bool cancel = call.req.HeaderValue("X-Zuvi-Relay-Reservation-Cancel") == "1";
  Store& store = *call.core.store;
  auto t = store.GetTransfer(call.ctx, mailbox, id, Marks::kNone);
  if (!t) {
    return t.error().Is(kErrNotFound) ? ErrorAnswer(404, "unknown_transfer")
                                      : call.StoreFailed(t.error());
  }
  if (!owner && t->sender_token_hash != sender_hash) {
    return ErrorAnswer(403, "not_transfer_sender");
  }
  if (cancel && (owner || !t->reserved)) return ErrorAnswer(409, "not_reserved");
  if (auto st = store.DeleteTransfer(call.ctx, t->row); !st) return call.StoreFailed(st.error());
  httpd::Response resp = EmptyAnswer(204);
  if (cancel) resp.headers.push_back({"X-Zuvi-Relay-Reservation-Cancel", "1"});
  return resp;
}

httpd::Response DeleteSubscription(const Call& call, std::string_view mailbox) {
  if (auto refused = call.CheckOwner(mailbox)) return *refused;
  auto v = base::json::Parse(call.req.body);
  const base::json::Value* id = v ? v->Find("subscription_id") : nullptr;
  if (id == nullptr || id->kind() != base::json::Value::Kind::kString) {
    return ErrorAnswer(400, "invalid_json");
  }
  call.core.stats.Change([](Stats& s) { ++s.subscription_deletes; });
  return EmptyAnswer(204);
}

}  // namespace zuvi::relay
