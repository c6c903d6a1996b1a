#include "app/service/internal/daemon/events.h"

#include <iterator>
#include <string_view>
#include <utility>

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
  if (event.kind != engine::event_kinds::kHistory) return {out};
  // budget: what a line leaves for info once escaped; used: what the IDs in info take of it.
  const size_t budget =
      kMaxEventLine - (EventLine(api::Event{out.kind, "", "x", out.time}).size() - 1);
  std::vector<api::Event> lines;
  size_t used = 0;
  std::string escaped;
  for (const engine::ObjectRef& ref : event.objects) {
    if (ref.type != "history") continue;
    escaped.clear();
    base::json::AppendString(escaped, ref.id);
    if (!out.info.empty() && used + 1 + escaped.size() - 2 > budget) {
      lines.push_back(out);
      out.info.clear();
      used = 0;
    }
    if (!out.info.empty()) {
      out.info += ",";
      ++used;
    }
    out.info += ref.id;
    used += escaped.size() - 2;
  }
  lines.push_back(std::move(out));
  return lines;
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

std::vector<api::Event> EventFeed::Reader::Take() {
  std::lock_guard lock(mu_);
  std::vector<api::Event> out(std::make_move_iterator(queue_.begin()),
                              std::make_move_iterator(queue_.end()));
  queue_.clear();
  return out;
}

void EventFeed::Reader::WakeOnEvent(std::function<void()> wake) {
  std::unique_lock lock(mu_);
  if (wake && !queue_.empty()) {
    lock.unlock();
    wake();
    return;
  }
  wake_ = std::move(wake);
}

void EventFeed::Reader::Deliver(const api::Event& event) {
  std::function<void()> wake;
  {
    std::lock_guard lock(mu_);
    if (queue_.size() >= kFeedBacklog) queue_.pop_front();
    queue_.push_back(event);
    wake = std::exchange(wake_, nullptr);
  }
  if (wake) wake();
}

std::shared_ptr<EventFeed::Reader> EventFeed::Subscribe() {
  auto reader = std::make_shared<Reader>();
  std::lock_guard lock(mu_);
  std::erase_if(readers_, [](const std::weak_ptr<Reader>& r) { return r.expired(); });
  readers_.push_back(reader);
  return reader;
}

void EventFeed::Publish(const api::Event& event) {
  std::lock_guard lock(mu_);
  std::erase_if(readers_, [](const std::weak_ptr<Reader>& r) { return r.expired(); });
  // Delivering under mu_ keeps every reader's order that of the publishers.
  for (const std::weak_ptr<Reader>& weak : readers_) {
    if (std::shared_ptr<Reader> r = weak.lock()) r->Deliver(event);
  }
}

}  // namespace zuvi::daemon
