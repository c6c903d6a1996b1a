#include "plugin/rpc/testplugin/exchanges.h"

#include <string>
#include <vector>

#include "base/encoding.h"
#include "base/io.h"
#include "plugin/rpc/error.h"
#include "plugin/rpc/messages_peer.h"
#include "plugin/rpc/messages_plugin.h"
#include "plugin/rpc/messages_transfer.h"

namespace zuvi::testplugin {
namespace {

namespace rpc = plugin::rpc;

template <class T>
base::Status StatusOf(const base::Result<T>& r) {
  if (r) return {};
  return base::Err(r.error());
}

std::string Base64Of(size_t n, char fill) {
  return base::EncodeBase64(std::string(n, fill), base::kBase64RawUrl);
}

}  // namespace

base::Result<uint64_t> Drain(const base::Context& ctx, const rpc::Call& call,
                             const rpc::StreamDesc& desc) {
  if (desc.stream_id.value == 0) return uint64_t{0};
  ZUVI_ASSIGN_OR_RETURN(rpc::RecvStream in, call.conn->Expect(ctx, call.id, desc, desc.size.value));
  uint64_t total = 0;
  uint8_t buf[65536];
  for (;;) {
    base::Result<size_t> n = in.Read(buf);
    if (!n) {
      if (n.error().Is(base::kErrEOF)) return total;
      return base::Err(n.error());
    }
    total += *n;
  }
}

// ---- enrichment ----

rpc::Reply Enrich(const base::Context& ctx, const rpc::Call& call, const EnrichScenario& sc) {
  rpc::Enrich req;
  if (!rpc::DecodeValue(call.params, req)) return base::Err(Code(rpc::kCodeInvalidArgument));
  rpc::EnrichResult result;
  result.generation = req.generation;
  if (sc.skipped) {
    result.status = "skipped";
    return rpc::ReplyWith(result);
  }
  result.status = "ok";
  if (req.item.text) {
    ZUVI_ASSIGN_OR_RETURN(std::string text, ReadStream(ctx, call, *req.item.text));
    if (!text.empty()) result.search_docs.push_back({"text", text});
  }
  if (sc.read_parts) {
    std::string sizes;
    for (size_t i = 0; i < req.parts.size(); ++i) {
      rpc::StreamDesc desc;
      ZUVI_RETURN_IF_ERROR(CallHost(ctx, *call.conn, rpc::kMethodEnrichOpenPart, call.id,
                                    rpc::OpenActionPart{static_cast<int64_t>(i)}, &desc));
      ZUVI_ASSIGN_OR_RETURN(uint64_t n, Drain(ctx, call, desc));
      sizes += (sizes.empty() ? "" : " ") + std::to_string(n);
    }
    if (!sizes.empty()) result.search_docs.push_back({"parts", sizes});
  }
  rpc::EnrichAnnotation note;
  note.type = "test.v1";
  note.payload = base::json::Raw{"{}"};
  std::string refused;
  for (size_t i = 0; i < sc.assets.size(); ++i) {
    const uint64_t size = static_cast<uint64_t>(sc.assets[i]);
    ZUVI_ASSIGN_OR_RETURN(rpc::SendStream out,
                          call.conn->NewSend(ctx, call.id, "enrich_asset", size));
    base::Status st = CallHost(ctx, *call.conn, rpc::kMethodStreamOpen, call.id, out.desc());
    if (!st) {
      refused += (refused.empty() ? "" : " ") + CodeText(st);
      continue;
    }
    const std::string data(size, static_cast<char>('a' + i % 26));
    ZUVI_RETURN_IF_ERROR(out.Write(base::AsBytes(data)).second);
    ZUVI_RETURN_IF_ERROR(out.Close());
    rpc::EnrichAssetDesc asset{"a" + std::to_string(i), "image/png", out.desc()};
    if (sc.wrong_size) asset.stream.size.value += 1;
    note.assets.push_back(std::move(asset));
  }
  if (sc.same_stream && !note.assets.empty()) {
    rpc::EnrichAssetDesc again = note.assets.front();
    again.key = "again";
    note.assets.push_back(std::move(again));
  }
  if (!refused.empty()) result.search_docs.push_back({"refused", refused});
  if (!note.assets.empty()) result.annotations.push_back(std::move(note));
  return rpc::ReplyWith(result);
}

// ---- send ----

rpc::Reply Send(const base::Context& ctx, const rpc::Call& call, const SendScenario& sc,
                const std::string& log_file) {
  rpc::Send send;
  if (!rpc::DecodeValue(call.params, send)) return base::Err(Code(rpc::kCodeInvalidArgument));
  rpc::Conn& conn = *call.conn;
  const auto open_part = [&](const std::string& grant, int64_t index) -> base::Result<uint64_t> {
    rpc::StreamDesc desc;
    ZUVI_RETURN_IF_ERROR(CallHost(ctx, conn, rpc::kMethodOpenSendPart, call.id,
                                  rpc::OpenSendPart{grant, index}, &desc));
    return Drain(ctx, call, desc);
  };
  if (sc.early_part) {
    AppendLine(log_file, "early " + CodeText(StatusOf(open_part(std::string(64, '0'), 0))));
  }
  rpc::Authorize auth{send.dispatch_id, send.content_handle, send.connection_id,
                      send.session_token};
  rpc::SendGrant grant;
  if (sc.wrong_token) {
    rpc::Authorize wrong = auth;
    wrong.session_token.back() = wrong.session_token.back() == 'a' ? 'b' : 'a';
    AppendLine(log_file, "authorize " + CodeText(CallHost(ctx, conn, rpc::kMethodAuthorizeSend,
                                                          call.id, wrong, &grant)));
  }
  base::Status st = CallHost(ctx, conn, rpc::kMethodAuthorizeSend, call.id, auth, &grant);
  AppendLine(log_file, "authorize " + CodeText(st));
  ZUVI_RETURN_IF_ERROR(st);
  if (sc.twice) {
    rpc::SendGrant again;
    AppendLine(log_file, "again " + CodeText(CallHost(ctx, conn, rpc::kMethodAuthorizeSend, call.id,
                                                      auth, &again)));
  }
  uint64_t sent = 0;
  for (const rpc::ClipPart& part : send.clip.parts) {
    base::Result<uint64_t> n = open_part(grant.grant_id, part.index);
    AppendLine(log_file, "part " + std::to_string(part.index) + " " + CodeText(StatusOf(n)) +
                             (n ? " " + std::to_string(*n) : ""));
    if (!n) return base::Err(n.error());
    sent += *n;
  }
  const auto progress = [&](std::string stage, uint64_t bytes) {
    rpc::SendProgress p;
    p.grant_id = grant.grant_id;
    p.stage = std::move(stage);
    p.bytes_sent.value = bytes;
    p.total_bytes.value = rpc::ClipTotal(send.clip);
    AppendLine(log_file, "progress " + p.stage + " " + std::to_string(bytes) + " " +
                             CodeText(CallHost(ctx, conn, rpc::kMethodSendProgress, call.id, p)));
  };
  progress("sending", sent);
  if (sc.backwards) progress("sending", 0);
  progress("awaiting_receipt", rpc::ClipTotal(send.clip));
  return rpc::ReplyWith(rpc::SendResult{"sent", sc.receipt_stage, ""});
}

// ---- identity and peer events ----

std::string RunIdentity(const base::Context& ctx, rpc::Conn& conn, const std::string& log_file) {
  std::vector<std::string> steps;
  const std::string token(64, 'f');

  rpc::IdentityHelloResult hello;
  base::Status st =
      CallHost(ctx, conn, rpc::kMethodIdentityHello, 0,
               rpc::IdentityHello{"conn-1", "outgoing", std::nullopt, Base64Of(16, 'c')}, &hello);
  steps.push_back(CodeText(st));
  if (st) AppendLine(log_file, "hello " + hello.hello);

  rpc::IdentityProveResult prove;
  st = CallHost(ctx, conn, rpc::kMethodIdentityProve, 0,
                rpc::IdentityProve{"conn-1", Base64Of(66, 'h')}, &prove);
  steps.push_back(CodeText(st));
  if (st) AppendLine(log_file, "proof " + prove.proof);

  rpc::CheckPeer check;
  check.connection_id = "conn-1";
  check.direction = "incoming";
  check.hello = rpc::PeerWire{1, "Phone", "addr-phone"};
  check.peer_proof = Base64Of(64, 'p');
  rpc::PeerDecision decision;
  st = CallHost(ctx, conn, rpc::kMethodCheckPeer, 0, check, &decision);
  steps.push_back(CodeText(st));
  if (st) AppendLine(log_file, "decision " + decision.decision + " " + decision.peer_id);

  rpc::PeerEvent event{"conn-1", token, rpc::U64{1}, "connected", true};
  steps.push_back(CodeText(CallHost(ctx, conn, rpc::kMethodPeerEvent, 0, event)));
  event.sequence.value = 0;  // never valid
  steps.push_back(CodeText(CallHost(ctx, conn, rpc::kMethodPeerEvent, 0, event)));

  rpc::Introduce intro{"conn-1", token,
                       std::vector<rpc::Candidate>{{"device-2", "Tablet", "addr-tablet"}}};
  steps.push_back(CodeText(CallHost(ctx, conn, rpc::kMethodIntroduce, 0, intro)));

  std::string out;
  for (const std::string& s : steps) out += (out.empty() ? "" : ".") + s;
  return out;
}

}  // namespace zuvi::testplugin
