#include "app/service/internal/daemon/events.h"

#include <string_view>

#include "base/json.h"

namespace zuvi::daemon {
namespace {

std::string_view StreamKind(std::string_view kind) {
  namespace k = engine::event_kinds;
  if (kind == k::kDevices) return "peers";
  if (kind == k::kPairingCode) return "code";
  if (kind == k::kSettings) return "config";
  return kind;
}

}  // namespace

std::vector<api::Event> BridgeEvent(const engine::Event& event) {
  api::Event out;
  out.kind = std::string(StreamKind(event.kind));
  out.time = event.at_ms;
  if (event.kind == engine::event_kinds::kHistory) {
    for (const engine::ObjectRef& ref : event.objects) {
      if (ref.type != "history") continue;
      if (!out.info.empty()) out.info += ",";
      out.info += ref.id;
    }
  }
  return {out};
}

std::vector<api::Event> ResyncEvents(int64_t now_ms) {
  std::vector<api::Event> out;
  for (std::string_view kind :
       {"history", "operations", "received", "peers", "candidates", "config", "audit"}) {
    out.push_back(api::Event{std::string(kind), "", "", now_ms});
  }
  return out;
}

std::string EventLine(const api::Event& event) {
  base::Result<std::string> text = base::json::Marshal(event);
  return "data: " + (text ? *text : std::string(R"({"kind":"resync"})")) + "\n";
}

}  // namespace zuvi::daemon
