#include "internal/rendezvous/ticket.h"

#include "base/encoding.h"
#include "base/io.h"
#include "base/json.h"
#include "base/text.h"

namespace zuvi::rendezvous {

namespace {

// The JSON form of a ticket; byte fields already encoded.
struct TicketJSON {
  int64_t v = 0;
  std::string kind;
  std::string tp;
  std::string be;
  std::string dev;
  std::string acc;
  std::string tok;
};

}  // namespace
}  // namespace zuvi::rendezvous

namespace zuvi::base::json {
template <>
struct Fields<rendezvous::TicketJSON> {
  using T = rendezvous::TicketJSON;
  static constexpr auto kList = FieldList{
      Field("v", &T::v),     Field("kind", &T::kind), Field("tp", &T::tp),   Field("be", &T::be),
      Field("dev", &T::dev), Field("acc", &T::acc),   Field("tok", &T::tok),
  };
};
}  // namespace zuvi::base::json

namespace zuvi::rendezvous {

namespace {

constexpr const base::Base64Encoding& kEnc = base::kBase64RawUrl;

std::optional<std::vector<uint8_t>> DecodeField(std::string_view s) {
  auto bytes = base::DecodeBase64(s, kEnc, base::DecodeMode::kStrict);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

}  // namespace

std::string Encode(const Ticket& ticket) {
  TicketJSON j;
  j.v = 1;
  j.kind = kTicketKind;
  j.tp = ticket.transport;
  j.be = ticket.backend;
  j.dev = base::EncodeBase64(ticket.device, kEnc);
  j.acc = base::EncodeBase64(ticket.access, kEnc);
  j.tok = base::EncodeBase64(ticket.token, kEnc);
  // Strings and one integer: writing cannot fail.
  return base::json::Marshal(j).value_or("");
}

std::string Text(const Ticket& ticket) {
  std::string out(kTicketPrefix);
  base::AppendBase64(out, base::AsBytes(Encode(ticket)), kEnc);
  return out;
}

std::optional<Ticket> ParseTicket(std::string_view json) {
  if (json.size() > kMaxTicketJSONBytes) return std::nullopt;
  auto j = base::json::Unmarshal<TicketJSON>(json);
  if (!j) return std::nullopt;
  if (j->v != 1 || j->kind != kTicketKind) return std::nullopt;
  if (j->tp != "peer_sessions" && j->tp != "object_store") return std::nullopt;
  if (j->be.empty() || j->be.size() > 128 || !base::ValidUTF8(j->be)) return std::nullopt;
  auto dev = DecodeField(j->dev);
  auto acc = DecodeField(j->acc);
  auto tok = DecodeField(j->tok);
  if (!dev || dev->size() != 32 || !tok || tok->size() != 16 || !acc || acc->empty() ||
      acc->size() > 1024) {
    return std::nullopt;
  }
  Ticket t;
  t.transport = std::move(j->tp);
  t.backend = std::move(j->be);
  t.device = std::move(*dev);
  t.access = std::move(*acc);
  t.token = std::move(*tok);
  return t;
}

std::optional<Ticket> ParseText(std::string_view text) {
  std::string compact;
  compact.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const auto [rune, size] = base::DecodeRune(text.substr(i));
    if (!base::IsSpace(rune)) compact.append(text.substr(i, size));
    i += size;
  }
  if (!compact.starts_with(kTicketPrefix) || compact.size() > kMaxTicketTextBytes) {
    return std::nullopt;
  }
  auto json = DecodeField(std::string_view(compact).substr(kTicketPrefix.size()));
  if (!json) return std::nullopt;
  return ParseTicket(base::AsText(*json));
}

std::string Code::Display() const {
  std::string out = code;
  if (const size_t dash = out.find('-'); dash != std::string::npos) out[dash] = ' ';
  return out;
}

std::optional<std::string> NormalizeCode(std::string_view typed) {
  const std::string text = base::NFKC(typed);
  std::string digits;
  for (size_t i = 0; i < text.size();) {
    const auto [rune, size] = base::DecodeRune(std::string_view(text).substr(i));
    i += size;
    if (rune >= '0' && rune <= '9') {
      digits.push_back(static_cast<char>(rune));
      if (digits.size() > 6) return std::nullopt;
    } else if (!(base::IsSpace(rune) || rune == '-' || (rune >= 0x2010 && rune <= 0x2015))) {
      return std::nullopt;
    }
  }
  if (digits.size() != 6) return std::nullopt;
  return digits.substr(0, 3) + "-" + digits.substr(3);
}

}  // namespace zuvi::rendezvous
