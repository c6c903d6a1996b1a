// Validators of the relay bridge messages: identifiers, bounded texts and sizes. What the texts
// say (origins, tokens, signatures, envelopes, bitmaps) is the engine's to check.

#include "plugin/rpc/messages_relay.h"

#include "plugin/rpc/message_rules.h"

namespace zuvi::plugin::rpc {
namespace {

bool Transfer(std::string_view id) { return TextLen(id, 1, 128); }
bool Bitmap(std::string_view b) { return TextLen(b, 0, kMaxRelayBitmapBytes); }
bool Reason(std::string_view r) { return TextLen(r, 0, 64); }
bool Index(int64_t i) { return i >= 0 && i < (int64_t{1} << 20); }

base::Status Check(bool ok) { return ok ? base::Status{} : InvalidRecord(); }

}  // namespace

base::Status Validate(const RelayProfile& p) {
  return Check(TextLen(p.relay_origin, 0, kMaxRelayProfileText) &&
               TextLen(p.mailbox_id, 0, kMaxRelayProfileText) &&
               TextLen(p.delivery_token, 0, kMaxRelayProfileText) &&
               TextLen(p.signature, 0, kMaxRelayProfileText) && p.max_bytes >= 0);
}

base::Status Validate(const RelayHandoffOffer& o) {
  return Check(Transfer(o.transfer_id) && !o.envelope_json.empty() &&
               o.envelope_json.size() <= kMaxRelayEnvelopeBytes && Bitmap(o.relay_uploaded_bitmap));
}

base::Status Validate(const RelayHandoffAck& a) {
  return Check(Transfer(a.transfer_id) && Reason(a.reason) && Bitmap(a.have_bitmap) &&
               Bitmap(a.want_p2p_bitmap));
}

base::Status Validate(const RelayChunkAck& a) {
  return Check(Transfer(a.transfer_id) && Index(a.index) && TextLen(a.status, 1, 64) &&
               Bitmap(a.have_bitmap) && a.bytes_received >= 0);
}

base::Status Validate(const RelaySessionMsg& m) {
  if (!ValidConn(m.peer_id) || m.sequence.value == 0) return InvalidRecord();
  if (m.session_id.empty()) {
    const RelayFlags& f = m.flags;
    return Check(!f.first && !f.second && !f.third && !f.fourth);
  }
  return Check(ValidConn(m.session_id));
}

base::Status Validate(const RelayProvideMsg& m) { return Check(ValidConn(m.peer_id)); }

base::Status Validate(const RelayProvideResult& r) {
  if (r.found != r.profile.has_value()) return InvalidRecord();
  return r.profile ? Validate(*r.profile) : base::Status{};
}

base::Status Validate(const RelayProfileMsg& m) {
  if (!ValidConn(m.peer_id)) return InvalidRecord();
  return Validate(m.profile);
}

base::Status Validate(const RelayOfferMsg& m) {
  if (!ValidConn(m.peer_id) || !ValidConn(m.session_id)) return InvalidRecord();
  return Validate(m.offer);
}

base::Status Validate(const RelayChunkMsg& m) {
  return Check(ValidConn(m.peer_id) && ValidConn(m.session_id) && Transfer(m.transfer_id) &&
               Index(m.index) && m.stream.purpose == kPurposeRelayChunk &&
               m.stream.size.value > 0 && m.stream.size.value <= kMaxRelayChunkBytes &&
               m.stream.stream_id.value != 0 && m.duration_ns.value_or(0) >= 0);
}

base::Status Validate(const RelayChunkAckMsg& m) {
  if (!ValidConn(m.peer_id) || !ValidConn(m.session_id)) return InvalidRecord();
  return Validate(m.ack);
}

base::Status Validate(const RelayClipAckMsg& m) {
  return Check(ValidConn(m.peer_id) && (m.session_id.empty() || ValidConn(m.session_id)) &&
               Transfer(m.transfer_id) && TextLen(m.status, 1, 64));
}

base::Status Validate(const RelayPeerMsg& m) { return Check(ValidConn(m.peer_id)); }

}  // namespace zuvi::plugin::rpc
