// Small in-memory content for the relay's sending-side tests.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/random.h"
#include "engine/content/content_store.h"
#include "engine/content/content_types.h"
#include "engine/sync/backend.h"
#include "engine/sync/send_set.h"

namespace zuvi::engine::relay::testing {

struct PartSpec {
  std::string mime;
  int64_t size = 4;
  bool file = false;
  std::string data;  // empty: size bytes of 'a'
};

inline std::shared_ptr<ContentObj> Content(const std::vector<PartSpec>& specs) {
  auto c = std::make_shared<ContentObj>();
  int n = 0;
  for (const PartSpec& s : specs) {
    PartRec p;
    p.desc.id = "p" + std::to_string(++n);
    p.desc.kind = std::string(s.file ? part_kinds::kFile : part_kinds::kRepresentation);
    p.desc.mime = s.mime;
    p.desc.name = s.file ? "file-" + std::to_string(n) : "";
    p.desc.size = s.data.empty() ? s.size : static_cast<int64_t>(s.data.size());
    p.data = s.data.empty() ? std::vector<uint8_t>(static_cast<size_t>(s.size), 'a')
                            : std::vector<uint8_t>(s.data.begin(), s.data.end());
    c->total += p.desc.size;
    c->parts.push_back(std::move(p));
  }
  return c;
}

inline sync::BackendView ViewOf(const std::vector<PartSpec>& specs, bool manual = true) {
  sync::BackendView v;
  v.set = sync::BuildBackendSendSet(Content(specs), true, true, true, true);
  v.id = base::RandomHex(16);
  v.ts_ms = 1000;
  v.manual = manual;
  v.policy = BackendSyncPolicy{true, true, true, 0};
  return v;
}

}  // namespace zuvi::engine::relay::testing
