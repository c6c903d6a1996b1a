#include "engine/relay/mailbox_loop.h"

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/relay/assembly.h"
#include "engine/relay/backoff.h"
#include "internal/relaycrypto/chunks.h"
#include "internal/store/store.h"

namespace zuvi::engine::relay {

namespace {

constexpr int64_t kRegisterLimitMs = 5'000;

}  // namespace

MailboxLoop::MailboxLoop(const CoordinatorEnv& env, Mailboxes& mailboxes, Receiver& receiver,
                         Fleet& fleet)
    : env_(env), mailboxes_(mailboxes), receiver_(receiver), fleet_(fleet) {}

void MailboxLoop::RunLoop(std::shared_ptr<Mailbox> mb) {
  const base::Context& ctx = mb->ctx;
  base::Clock& clock = env_.gate->clock();
  EnsureRegisteredTokens(ctx, *mb);
  const bool first_failed = !PollPending(ctx, *mb, "startup");
  auto [scan_ctx, scan_cancel] = base::WithCancel(ctx);
  std::thread scan(
      [this, scan_ctx = scan_ctx, mb, first_failed] { RunScan(scan_ctx, mb, first_failed); });

  StreamBackoff backoff;
  std::string last_event;
  while (!ctx.Done()) {
    const int64_t started = clock.Now();
    (void)mb->client->SubscribeEventsWithReady(
        ctx, env_.signer.get(), mb->id, last_event, [&mb] { mb->wake.Offer("reconnect"); },
        [&](relayclient::SSEEvent ev) -> base::Status {
          if (!ev.id.empty()) last_event = ev.id;
          HandleEvent(ctx, *mb, ev);
          return {};
        });
    if (ctx.Done()) break;
    const int64_t now = clock.Now();
    if (mailboxes_.BeginReconnectWait(mb, backoff.Ended(now - started), now)) {
      fleet_.Wake();
    }
    const Woke woke = mb->resubscribe.Wait(ctx, backoff.delay());
    if (woke != Woke::kDone) backoff.Waited(woke == Woke::kTimeout);
    mailboxes_.EndReconnectWait(*mb);
    if (!ctx.Done()) mb->wake.Offer("reconnect");
  }
  scan_cancel();
  scan.join();
}

void MailboxLoop::RunScan(const base::Context& ctx, std::shared_ptr<Mailbox> mb,
                          bool first_failed) {
  ListingBackoff backoff;
  bool failed = first_failed;
  while (!ctx.Done()) {
    const int64_t timeout = backoff.Next(failed);
    std::optional<std::string> word = mb->wake.Wait(ctx, timeout);
    if (ctx.Done()) break;
    failed = !PollPending(ctx, *mb, word.value_or("reconnect"));
  }
}

void MailboxLoop::EnsureRegisteredTokens(const base::Context& ctx, const Mailbox& mb) {
  store::Store& db = env_.gate->store();
  auto tokens = db.RelayTokens();
  if (!tokens) return;
  for (const store::RelayToken& t : *tokens) {
    if (ctx.Done()) return;
    if (t.RelayOrigin != mb.origin) continue;
    auto device = db.GetDevice(t.DeviceID);
    if (!device || device->Trust != "trusted") continue;
    // A token revoked since the list was read stays revoked.
    if (!db.GetRelayToken(t.DeviceID, t.RelayOrigin)) continue;
    // The cap is read for each registration, and one made with a cap that changed meanwhile is
    // made again, so that a late start-up registration never leaves an older cap at the relay.
    for (int attempt = 0; attempt < 2 && !ctx.Done(); ++attempt) {
      const std::optional<Mailboxes::Snapshot> snap = mailboxes_.SnapshotClient();
      const int64_t cap = snap ? snap->max_bytes : 0;
      auto [reg_ctx, cancel] = base::WithTimeout(ctx, kRegisterLimitMs);
      const bool ok = static_cast<bool>(
          mb.client->RegisterSender(reg_ctx, env_.signer.get(), mb.id, t.TokenHash, cap));
      cancel();
      if (!ok) break;
      if (mailboxes_.NoteRegistration(mb.client, cap, t.TokenHash) !=
          Mailboxes::Noted::kCapChanged) {
        break;
      }
    }
  }
}

base::Status MailboxLoop::PollPending(const base::Context& ctx, const Mailbox& mb,
                                      std::string_view trigger) {
  const std::string word(trigger);
  env_.LogStep(ctx, "mailbox_poll", "started", nullptr, {{"relay_trigger", word}});
  // As long as the client's limits let it (no fixed time): a listing of several transfers can take
  // seconds on a slow link.
  auto listed = mb.client->ListTransfers(ctx, env_.signer.get(), mb.id);
  if (!listed) {
    env_.LogStep(ctx, "mailbox_poll", "failed", &listed.error(), {{"relay_trigger", word}});
    return base::Err(listed.error());
  }
  const std::string count = std::to_string(listed->size());
  env_.LogStep(ctx, "mailbox_poll", "succeeded", nullptr,
               {{"relay_trigger", word}, {"transfer_count", count}});
  for (relayclient::TransferSummary& t : *listed) {
    if (ctx.Done()) return ctx.Err();
    const relaycrypto::Envelope& env = t.envelope;
    auto bitmap = relaycrypto::DecodeBitmap(t.available_bitmap, env.total_chunks);
    if (!bitmap) continue;
    auto [running, remembered] = receiver_.MeetListing(env);
    if (running) {
      if (running->signature == env.sig) {
        running->MergeAvailable(*bitmap, true);
        running->life->Extend(t.expires_at_ms);
      }
      continue;
    }
    const int64_t now = env_.gate->clock().Now();
    if (relaycrypto::CountBits(*bitmap, env.total_chunks) < env.total_chunks) {
      // Only a known outcome is settled from an incomplete listing; the events bring the rest.
      Receiver::Outcome known;
      if (remembered && remembered->expires_ms > now) {
        known = *remembered;
      } else if (auto loaded = receiver_.LoadOutcome(now, env)) {
        known = *loaded;
      } else {
        continue;
      }
      if (known.signature != env.sig || known.expires_ms <= now) continue;
    }
    receiver_.AdmitAssembly(
        ctx, mb, AdmissionRequest{env, std::move(*bitmap), {}, "catchup", t.expires_at_ms});
  }
  return {};
}

void MailboxLoop::HandleEvent(const base::Context& ctx, const Mailbox& mb,
                              const relayclient::SSEEvent& ev) {
  if (ev.event == "chunk_ready") {
    if (ev.transfer_id.empty()) {
      env_.LogStep(ctx, "chunk_ready", "ignored", nullptr, {{"relay_code", "invalid_response"}});
      return;
    }
    std::shared_ptr<Assembly> a = receiver_.FindAtOrigin(ev.transfer_id, mb.origin);
    if (!a) {
      env_.LogStep(ctx, "chunk_ready", "catch_up", nullptr);
      mailboxes_.WakeMailbox("reconnect");
      return;
    }
    if (!ev.chunk_index) {
      env_.LogStep(ctx, "chunk_ready", "ignored", nullptr, {{"relay_code", "invalid_response"}});
      return;
    }
    if (*ev.chunk_index == 0) env_.LogStep(ctx, "chunk_ready", "succeeded", nullptr);
    a->ChunkReady(*ev.chunk_index, ev.download_grant);
    return;
  }
  if (ev.event == "transfer_announced" || ev.event == "transfer_single_ready") {
    if (!ev.envelope) {
      env_.LogStep(ctx, ev.event, "ignored", nullptr, {{"relay_code", "invalid_response"}});
      return;
    }
    env_.LogStep(ctx, ev.event, "succeeded", nullptr);
    const int64_t n = ev.envelope->total_chunks;
    auto bitmap = relaycrypto::DecodeBitmap(ev.available_bitmap, n);
    receiver_.AdmitAssembly(
        ctx, mb,
        AdmissionRequest{*ev.envelope, bitmap ? std::move(*bitmap) : relaycrypto::NewBitmap(n),
                         ev.inline_chunk, "live"});
  }
}

}  // namespace zuvi::engine::relay
