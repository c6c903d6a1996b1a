// The host side of a plugin's item capabilities over one connection: plugin.init, plugin.start,
// plugin.close, plugin.process (applying the returned Patch), plugin.run_action (accepting the
// result for the action's effect), plugin.enrich (collecting asset streams) and plugin.on_event,
// and the handlers of the methods a plugin calls back while it serves them: host.notify,
// stream.open, action.open_part / action.close_part and enrich.open_part / enrich.close_part.
//
// One generation counter is shared by plugin.process, plugin.run_action and plugin.enrich and
// survives reconnects (the object outlives any one connection). At most one plugin.process,
// plugin.run_action or plugin.on_event request is in flight at a time; plugin.enrich overlaps.
//
//   CapabilityHost caps({.host = &engine_host});
//   Router router; caps.AddHandlers(router);
//   auto conn = Conn::New(stream, {.role = Role::kHost, .limits = agreed,
//                                  .handler = router.AsHandler()});
//   caps.Process(ctx, *conn, pc, kDefaultProcessLimitMs);
//
// Thread safety: every method may be called from any thread; the call registry is guarded by an
// internal lock, which is never held while calling out to contexts, the Host or the connection.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "plugin/plugin.h"
#include "plugin/rpc/conn.h"
#include "plugin/rpc/messages_plugin.h"
#include "plugin/rpc/router.h"

namespace zuvi::plugin::rpc {

struct CapabilityHostOptions {
  // Where notices go when on_notice is empty; may be nullptr (notices are then dropped).
  plugin::Host* host = nullptr;
  std::function<void(std::string_view message)> on_notice;
  base::Clock* clock = nullptr;                          // nullptr: the real clock
  uint64_t max_action_result = kDefaultMaxActionResult;  // 1 byte to 64 MiB
};

class CapabilityHost {
 public:
  explicit CapabilityHost(CapabilityHostOptions options);
  ~CapabilityHost();
  CapabilityHost(const CapabilityHost&) = delete;
  CapabilityHost& operator=(const CapabilityHost&) = delete;

  // Registers host.notify, stream.open and the four part methods. This object must outlive the
  // router's connection.
  void AddHandlers(Router& router);

  void SetHost(plugin::Host* host);

  base::Status Init(const base::Context& ctx, Conn& conn, const plugin::Config& config,
                    const std::vector<std::string>& events, int64_t timeout_ms);
  base::Status Start(const base::Context& ctx, Conn& conn, int64_t timeout_ms);
  // Sends plugin.close with half the stop limit; its outcome is returned for the caller to ignore.
  base::Status Close(const base::Context& ctx, Conn& conn, int64_t stop_limit_ms);

  // pc is used only during the call.
  base::Status Process(const base::Context& ctx, Conn& conn, plugin::ProcessContext& pc,
                       int64_t timeout_ms);
  // declared_effect is the action's effect in its spec (empty reads as "commit_text").
  base::Status RunAction(const base::Context& ctx, Conn& conn, plugin::ActionContext& ac,
                         std::string_view declared_effect, int64_t timeout_ms);
  base::Status Enrich(const base::Context& ctx, Conn& conn, plugin::EnrichContext& ec,
                      int64_t timeout_ms);
  base::Status OnEvent(const base::Context& ctx, Conn& conn, const plugin::Event& event,
                       int64_t timeout_ms);

  // The generation the next call will carry.
  uint64_t NextGeneration() const { return generation_.load() + 1; }
  // Runs and enrichments currently registered (for tests).
  size_t ActiveCalls() const;

  struct Run;

 private:
  Reply HandleNotify(const base::Context& ctx, const Call& call);
  Reply HandleStreamOpen(const base::Context& ctx, const Call& call);
  Reply HandleOpenPart(const base::Context& ctx, const Call& call, bool enrich);
  Reply HandleClosePart(const base::Context& ctx, const Call& call, bool enrich);

  std::shared_ptr<Run> Register(uint64_t id, bool enrich, plugin::ActionSource* source,
                                const base::Context& ctx);
  // Waits for the turn of an item call (process, run_action, on_event); the guard ends it.
  class ItemTurn;
  // A call whose plugin reads the item's text and parts (run_action, enrich).
  class PartsCall;
  base::Result<std::unique_ptr<ItemTurn>> TakeItemTurn(const base::Context& ctx);

  // Ends the call: nested methods are refused from now on, part transfers stop, streams rooted at
  // the call are released and every background task is joined.
  void Finish(Conn& conn, uint64_t id);

  CapabilityHostOptions opts_;
  base::Clock* clock_;
  std::atomic<uint64_t> generation_{0};

  mutable std::mutex mu_;
  std::condition_variable idle_;                   // a handler stopped using a call's source
  std::map<uint64_t, std::shared_ptr<Run>> runs_;  // by request ID; guarded by mu_
  std::deque<int64_t> notices_;                    // delivery times in the last second; mu_
  bool item_call_ = false;                         // an item call is in flight; mu_
};

}  // namespace zuvi::plugin::rpc
