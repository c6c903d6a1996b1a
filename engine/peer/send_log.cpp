#include "engine/peer/send_log.h"

#include <string>

#include "engine/content/content_types.h"
#include "engine/sync/send_set.h"

namespace zuvi::engine::peer {

std::string_view DiagnosticBackend(std::string_view backend_id) {
  if (backend_id.empty()) return "none";
  if (backend_id == sync::kBuiltinP2P) return "vartel";
  return "external";
}

std::string DiagnosticContentKind(const sync::SendSet& set) {
  std::vector<const PartRec*> parts = set.parts;
  for (const PartRec& p : set.own_parts) parts.push_back(&p);
  return sync::ContentKind(parts);
}

void PeerSendLog::Queue(std::string_view result, int64_t duration_ms) {
  Record("queue", duration_ms, "result", result, {}, {});
}

void PeerSendLog::Route(std::string_view route, std::string_view reason) {
  Record("route", clock_->Now() - started_ms_, "route", route, "reason", reason);
}

void PeerSendLog::FirstProgress(std::string_view route, std::string_view reason) {
  if (progress_seen_) return;
  progress_seen_ = true;
  Record("first_progress", clock_->Now() - started_ms_, "route", route, "reason", reason);
}

void PeerSendLog::Record(std::string_view stage, int64_t duration_ms, std::string_view k1,
                         std::string_view v1, std::string_view k2, std::string_view v2) {
  if (hooks_ == nullptr || !hooks_->has_logger()) return;
  const std::string duration = std::to_string(duration_ms < 0 ? 0 : duration_ms);
  if (k2.empty()) {
    hooks_->Logf(base::LogLevel::kInfo, "sync.peer_send",
                 {{"stage", stage},
                  {"backend", backend_},
                  {"content_kind", kind_},
                  {"duration_ms", duration},
                  {k1, v1}});
    return;
  }
  hooks_->Logf(base::LogLevel::kInfo, "sync.peer_send",
               {{"stage", stage},
                {"backend", backend_},
                {"content_kind", kind_},
                {"duration_ms", duration},
                {k1, v1},
                {k2, v2}});
}

}  // namespace zuvi::engine::peer
