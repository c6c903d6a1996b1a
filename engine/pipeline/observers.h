// Observer plugins: each has a bounded queue (64 events) and a delivery task of its own that calls
// the plugin once per event with 200 ms. Reporting never blocks: an event for a full queue is
// dropped for that observer. Close stops the task, which first drains what is queued for at most
// 1 s; Close waits for it at most 2.2 s.
//
// The delivery task shares ownership of the observer's state and of its plugin, so a task still
// running after Close gave up waiting never touches a destroyed plugin.
//
// Thread safety: Notify and Close may be called from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "plugin/plugin.h"

namespace zuvi::engine::pipeline {

inline constexpr size_t kObserverQueue = 64;
inline constexpr int64_t kObserverCallMs = 200;
inline constexpr int64_t kObserverDrainMs = 1000;
inline constexpr int64_t kObserverCloseWaitMs = 2200;

// The seven observer events, in their fixed order.
const std::vector<std::string>& ObserverEvents();

class PipelineObserver {
 public:
  // Starts the delivery task. clock must outlive every task; close_wait_ms bounds Close.
  PipelineObserver(std::string id, std::vector<std::string> events,
                   std::shared_ptr<plugin::Observer> plugin, base::Clock& clock,
                   int64_t close_wait_ms = kObserverCloseWaitMs);
  ~PipelineObserver();
  PipelineObserver(const PipelineObserver&) = delete;
  PipelineObserver& operator=(const PipelineObserver&) = delete;

  const std::string& id() const;
  bool Subscribed(std::string_view kind) const;
  // Queues one event without waiting; false when it was dropped (full or closed).
  bool Offer(const plugin::Event& event);
  // Stops the task and waits for it at most close_wait_ms. Safe to call more than once.
  void Close();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace zuvi::engine::pipeline
