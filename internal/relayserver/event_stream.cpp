#include "internal/relayserver/event_stream.h"

#include <map>
#include <optional>

#include "base/io.h"
#include "base/json.h"
#include "base/random.h"
#include "base/text.h"
#include "internal/relaycrypto/relaycrypto.h"
#include "internal/relayserver/answers.h"
#include "internal/relayserver/control_call.h"
#include "internal/relayserver/control_routes.h"
#include "internal/relayserver/transfer_views.h"

namespace zuvi::relay {

std::variant<StreamGrant, httpd::Response> AuthorizeStream(RelayCore& core,
                                                           const base::Context& ctx,
                                                           const httpd::Request& req) {
  const int64_t now = core.settings.clock->Now();
  httpd::Response refused;
  const std::vector<std::string> s = ApiSegments(core, req).value_or(std::vector<std::string>{});
  if (auto bad_key = CheckAccessKey(core, ctx, req, "GET events")) {
    refused = std::move(*bad_key);
  } else if (s.size() != 5 || s[0] != "v1" || s[1] != "relay" || s[2] != "mailboxes" ||
             s[4] != "events" || req.method != "GET") {
    refused = ErrorAnswer(404, "not_found");
  } else {
    const Call call{core, ctx, req, now, "GET events"};
    if (auto r = call.CheckOwner(s[3])) {
      refused = *r;
    } else {
      StreamGrant g;
      g.mailbox = s[3];
      g.inline_chunks = req.Query("inline") == "1";
      g.after_seq = ParseDecimal(base::TrimSpace(req.HeaderValue("Last-Event-ID"))).value_or(0);
      g.subscription_id = base::RandomHex(16);
      g.key_hash = AccessKeyHash(req);
      return g;
    }
  }
  AddCapabilityHeaders(core.settings, refused);
  return refused;
}

base::Result<std::vector<std::pair<int64_t, std::string>>> StreamMessages(RelayCore& core,
                                                                          const base::Context& ctx,
                                                                          const StreamGrant& grant,
                                                                          int64_t after_seq) {
  Store& store = *core.store;
  const int64_t now = core.settings.clock->Now();
  ZUVI_ASSIGN_OR_RETURN(bool valid, store.KeyValid(ctx, grant.key_hash, now));
  if (!valid) return base::Err(kErrStreamKeyRevoked);
  ZUVI_ASSIGN_OR_RETURN(auto events, store.EventsAfter(ctx, grant.mailbox, after_seq,
                                                       core.settings.stream_page_events));
  std::vector<std::pair<int64_t, std::string>> out;
  // The page's transfers, each read once; nullopt for one that is gone.
  std::map<std::string, std::optional<TransferRecord>, std::less<>> transfers;
  for (const EventRecord& e : events) {
    auto parsed = base::json::Parse(e.data);
    const base::json::Value* tid = parsed ? parsed->Find("transfer_id") : nullptr;
    const base::json::Value* ci = parsed ? parsed->Find("chunk_index") : nullptr;
    const int64_t chunk_index = ci != nullptr ? ci->ToInt64().value_or(-1) : -1;
    const TransferRecord* t = nullptr;
    if (tid != nullptr && tid->kind() == base::json::Value::Kind::kString) {
      auto [it, fresh] = transfers.try_emplace(tid->string_value());
      if (fresh) {
        auto got = store.GetTransfer(ctx, grant.mailbox, tid->string_value(), Marks::kAll);
        if (!got && !got.error().Is(kErrNotFound)) return base::Err(std::move(got).error());
        if (got) it->second = std::move(*got);
      }
      if (it->second) t = &*it->second;
    }
    // A transfer that is gone (acknowledged: its chunks are) is not announced again; its event
    // still moves the position on.
    if (t == nullptr || t->acked || t->expires_ms <= now) {
      out.emplace_back(e.seq, std::string());
      continue;
    }
    std::string data = SummaryJson(*t, e.kind == "chunk_ready" ? chunk_index : -1);
    std::string extra;
    if (e.kind == "chunk_ready") {
      if (chunk_index == 0)
        extra = ",\"download_grant\":" + core.grants.Json(*t, 0, false, now, grant.key_hash);
    } else if (grant.inline_chunks && t->total_chunks == 1 && t->committed[0] != 0 &&
               t->total_bytes <= 65536) {
      if (auto bytes = store.GetChunk(ctx, t->row, 0)) {
        extra = ",\"inline_chunk_b64\":" +
                Quoted(relaycrypto::EncodeRelayBase64(base::AsBytes(*bytes)));
      }
    }
    if (!extra.empty()) {
      data.pop_back();
      data += extra + "}";
    }
    out.emplace_back(e.seq, "{\"id\":" + Quoted(std::to_string(e.seq)) +
                                ",\"event\":" + Quoted(e.kind) + ",\"data\":" + data + "}");
  }
  return out;
}

}  // namespace zuvi::relay
