// Test support: a text (or a file) as a relay sender seals it, the clip header of the sending
// device followed by the text's bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/random.h"
#include "internal/clip/clip.h"
#include "internal/relaycrypto/frames.h"
#include "internal/relaycrypto/relaycrypto.h"
#include "internal/wire/wire.h"

namespace zuvi::engine::relay::testing {

struct TextPlaintext {
  std::string clip_id;  // a fresh one, also the transfer's ID
  relaycrypto::Bytes plain;
};

// The clip header of snap, whose parts are described by parts, followed by body (the parts'
// bodies end to end); hedged marks the clip as a hedged send's relay copy.
inline TextPlaintext MakePlaintext(const std::string& sender_id, const clip::Snapshot& snap,
                                   std::vector<wire::PartMeta> parts, std::string_view body,
                                   int64_t now_ms, bool hedged = false) {
  wire::Clip c;
  c.t = "clip";
  c.id = base::RandomHex(16);
  c.origin = sender_id;
  c.ts = now_ms;
  c.hash = clip::Hash(snap);
  c.hedged = hedged;
  c.parts = std::move(parts);
  TextPlaintext out{c.id, relaycrypto::EncodePlaintextHeader(c).value()};
  out.plain.insert(out.plain.end(), body.begin(), body.end());
  return out;
}

// hedged marks the clip as a hedged send's relay copy.
inline TextPlaintext MakeTextPlaintext(const std::string& sender_id, const std::string& text,
                                       int64_t now_ms, bool hedged = false) {
  clip::Snapshot snap;
  clip::Part part;
  part.format = "text/plain";
  part.data.assign(text.begin(), text.end());
  snap.parts.push_back(part);
  return MakePlaintext(sender_id, snap,
                       {wire::PartMeta{"fmt", "text/plain", static_cast<int64_t>(text.size()), 0}},
                       text, now_ms, hedged);
}

// One file named name holding bytes.
inline TextPlaintext MakeFilePlaintext(const std::string& sender_id, const std::string& name,
                                       const std::string& bytes, int64_t now_ms) {
  clip::Snapshot snap;
  const auto size = static_cast<int64_t>(bytes.size());
  snap.files.push_back(clip::File{name, "", size, false});
  return MakePlaintext(sender_id, snap, {wire::PartMeta{"file", name, size, 0}}, bytes, now_ms);
}

}  // namespace zuvi::engine::relay::testing
