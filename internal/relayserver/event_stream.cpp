#include "internal/relayserver/event_stream.h"

#include <atomic>
#include <map>
#include <optional>
#include <thread>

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
  } else if (StreamPlaces::Place place =
                 core.stream_places.Take(AccessKeyHash(req), core.settings.max_streams_per_key);
             place == nullptr) {
    // Before the owner's signature is checked, so that a refusal stores nothing.
    refused = ErrorAnswer(429, "too_many_streams");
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
      g.place = std::move(place);
      return g;
    }
  }
  AddCapabilityHeaders(core.settings, refused);
  return refused;
}

namespace {

// The transfers a page's events are of, each read once, without its envelope (an announcement
// reads its transfer whole when it is made): nullopt for one that is gone.
using PageTransfers = std::map<std::string, std::optional<TransferRecord>, std::less<>>;

base::Result<const TransferRecord*> PageTransfer(Store& store, const base::Context& ctx,
                                                 std::string_view mailbox,
                                                 std::string_view transfer_id,
                                                 PageTransfers& transfers) {
  auto [it, fresh] = transfers.try_emplace(std::string(transfer_id));
  if (fresh) {
    auto got = store.GetTransfer(ctx, mailbox, transfer_id, Marks::kNone);
    if (!got && !got.error().Is(kErrNotFound)) return base::Err(std::move(got).error());
    if (got) {
      got->envelope_json.clear();
      got->envelope_json.shrink_to_fit();
      it->second = std::move(*got);
    }
  }
  return it->second ? &*it->second : nullptr;
}

// The message of an announcement of t: its envelope and state, and for a small single-chunk
// transfer asked for inline its bytes.
base::Result<std::string> AnnouncementData(RelayCore& core, const base::Context& ctx,
                                           const StreamGrant& grant, const TransferRecord& seen) {
  Store& store = *core.store;
  auto got = store.GetTransfer(ctx, grant.mailbox, seen.transfer_id, Marks::kAll);
  if (!got && got.error().Is(kErrNotFound)) return std::string();
  if (!got) return base::Err(std::move(got).error());
  const TransferRecord& t = *got;
  std::string data = SummaryJson(t, -1);
  if (grant.inline_chunks && t.total_chunks == 1 && t.committed[0] != 0 && t.total_bytes <= 65536) {
    if (auto bytes = store.GetChunk(ctx, t.row, 0)) {
      data.pop_back();
      data +=
          ",\"inline_chunk_b64\":" + Quoted(relaycrypto::EncodeRelayBase64(base::AsBytes(*bytes))) +
          "}";
    }
  }
  return data;
}

// The message of a chunk's event: what it adds to the transfer's announcement, the chunk (with
// the first chunk's download grant). Its envelope went with the announcement, and with every
// listing; it is not sent again for each of up to 4,096 chunks.
std::string ChunkData(RelayCore& core, const StreamGrant& grant, const TransferRecord& t,
                      int64_t chunk_index, int64_t now) {
  std::string data = "{\"transfer_id\":" + Quoted(t.transfer_id);
  if (chunk_index >= 0) data += ",\"chunk_index\":" + std::to_string(chunk_index);
  data += ",\"expires_at_ms\":" + std::to_string(t.expires_ms);
  if (chunk_index == 0) {
    data += ",\"download_grant\":" + core.grants.Json(t, 0, false, now, grant.key_hash);
  }
  return data + "}";
}

}  // namespace

base::Result<int64_t> SendEventPage(RelayCore& core, const base::Context& ctx,
                                    const StreamGrant& grant, int64_t after_seq,
                                    const SendEvent& send) {
  Store& store = *core.store;
  const int64_t now = core.settings.clock->Now();
  ZUVI_ASSIGN_OR_RETURN(bool valid, store.KeyValid(ctx, grant.key_hash, now));
  if (!valid) return base::Err(kErrStreamKeyRevoked);
  ZUVI_ASSIGN_OR_RETURN(auto events, store.EventsAfter(ctx, grant.mailbox, after_seq,
                                                       core.settings.stream_page_events));
  PageTransfers transfers;
  for (const EventRecord& e : events) {
    auto parsed = base::json::Parse(e.data);
    const base::json::Value* tid = parsed ? parsed->Find("transfer_id") : nullptr;
    const base::json::Value* ci = parsed ? parsed->Find("chunk_index") : nullptr;
    const int64_t chunk_index = ci != nullptr ? ci->ToInt64().value_or(-1) : -1;
    const TransferRecord* t = nullptr;
    if (tid != nullptr && tid->kind() == base::json::Value::Kind::kString) {
      ZUVI_ASSIGN_OR_RETURN(
          t, PageTransfer(store, ctx, grant.mailbox, tid->string_value(), transfers));
    }
    // A transfer that is gone (acknowledged: its chunks are) is not announced again; its event
    // still moves the position on.
    std::string data;
    if (t != nullptr && !t->acked && t->expires_ms > now) {
      if (e.kind == "chunk_ready") {
        data = ChunkData(core, grant, *t, chunk_index, now);
      } else {
        ZUVI_ASSIGN_OR_RETURN(data, AnnouncementData(core, ctx, grant, *t));
      }
    }
    if (data.empty()) {
      ZUVI_RETURN_IF_ERROR(send(e.seq, std::string_view()));
      continue;
    }
    ZUVI_RETURN_IF_ERROR(send(e.seq, "{\"id\":" + Quoted(std::to_string(e.seq)) + ",\"event\":" +
                                         Quoted(e.kind) + ",\"data\":" + data + "}"));
  }
  return static_cast<int64_t>(events.size());
}

namespace {

// Waits until an event of the stream's mailbox is appended after appended was taken, keeping the
// stream alive meanwhile (a subscriber that went away without a word is found out by its
// silence); false when the stream ends instead.
bool WaitForEvent(const EventBell::Listener& bell, WebSocket& ws, const base::Context& ctx,
                  uint64_t appended) {
  for (;;) {
    const base::Result<int64_t> due = ws.KeepAlive();
    if (!due) return false;
    auto [wait_ctx, cancel] = base::WithTimeout(ctx, *due);
    const bool woke = bell.Wait(wait_ctx, appended);
    cancel();
    if (woke) return true;
    if (ctx.Done()) return false;
  }
}

}  // namespace

void RunEventStream(RelayCore& core, const base::Context& ctx, const StreamGrant& grant,
                    WebSocket& ws) {
  const std::unique_ptr<EventBell::Listener> bell = core.bell.Listen(grant.mailbox);
  std::atomic<bool> done{false};
  auto [stream_ctx, cancel] = base::WithCancel(ctx);
  std::thread reader([&] {
    for (;;) {
      auto msg = ws.Read();
      if (!msg) break;
      if (*msg == "ping" && !ws.WriteText("pong")) break;
    }
    if (ws.peer_close_code() == 1000) {
      core.stats.Change([](Stats& s) { ++s.normal_stream_closes; });
    }
    done = true;
    cancel();
  });
  int64_t seq = grant.after_seq;
  const int64_t page = core.settings.stream_page_events;
  // Each message goes out as it is made: a subscriber that does not read holds the stream in its
  // write, with one message made.
  const SendEvent send = [&](int64_t s, std::string_view message) -> base::Status {
    if (!message.empty()) ZUVI_RETURN_IF_ERROR(ws.WriteText(message));
    seq = s;
    return {};
  };
  bool revoked = false;
  while (!done) {
    // Taken before the read, so that an event appended after it (which the read may have missed)
    // ends the wait below.
    const uint64_t appended = bell->generation();
    auto read = SendEventPage(core, stream_ctx, grant, seq, send);
    if (!read) {
      revoked = read.error().Is(kErrStreamKeyRevoked);
      break;
    }
    core.stats.Change([](Stats& s) { ++s.stream_pages; });
    // A full page: more may be stored already.
    if (page > 0 && *read >= page) continue;
    if (!WaitForEvent(*bell, ws, stream_ctx, appended)) break;
  }
  if (ctx.Done()) {
    ws.Close(1000);
  } else if (revoked) {
    // Said, so that the subscriber can tell it from a network drop.
    ws.Close(kStreamKeyRevokedClose, kStreamKeyRevokedReason);
  } else {
    ws.Abort();
  }
  cancel();
  ws.Abort();
  reader.join();
}

}  // namespace zuvi::relay
