// Test support: a text as a relay sender seals it, the clip header of the sending device followed
// by the text's bytes.
#pragma once

#include <cstdint>
#include <string>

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

// hedged marks the clip as a hedged send's relay copy.
inline TextPlaintext MakeTextPlaintext(const std::string& sender_id, const std::string& text,
                                       int64_t now_ms, bool hedged = false) {
  clip::Snapshot snap;
  clip::Part part;
  part.format = "text/plain";
  part.data.assign(text.begin(), text.end());
  snap.parts.push_back(part);
  wire::Clip c;
  c.t = "clip";
  c.id = base::RandomHex(16);
  c.origin = sender_id;
  c.ts = now_ms;
  c.hash = clip::Hash(snap);
  c.hedged = hedged;
  c.parts.push_back(wire::PartMeta{"fmt", "text/plain", static_cast<int64_t>(text.size()), 0});
  TextPlaintext out{c.id, relaycrypto::EncodePlaintextHeader(c).value()};
  out.plain.insert(out.plain.end(), text.begin(), text.end());
  return out;
}

}  // namespace zuvi::engine::relay::testing
