// Builders of processed content for the tests that persist items through the history writer.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/content/content_store.h"
#include "engine/history/persist.h"

namespace zuvi::engine::testing {

// A part held in memory.
inline PartRec MemPart(std::string kind, std::string mime, std::string bytes,
                       std::string name = "") {
  PartRec p;
  p.desc.kind = std::move(kind);
  p.desc.mime = std::move(mime);
  p.desc.name = std::move(name);
  p.desc.size = static_cast<int64_t>(bytes.size());
  p.data = std::vector<uint8_t>(bytes.begin(), bytes.end());
  return p;
}

inline std::shared_ptr<ContentObj> Obj(std::vector<PartRec> parts) {
  auto c = std::make_shared<ContentObj>();
  c->id = "0123456789abcdef-0000000000000001";
  for (size_t i = 0; i < parts.size(); ++i) {
    parts[i].desc.id = "p" + std::to_string(i + 1);
    c->total += parts[i].desc.size;
  }
  c->parts = std::move(parts);
  c->refs = 1;
  return c;
}

inline ProcessedContent Processed(std::shared_ptr<ContentObj> c, std::string type = "text") {
  return {std::move(c), {std::move(type), {"local_system", "", ""}}, {}};
}

}  // namespace zuvi::engine::testing
