// The synchronisation engine: the one object through which a host drives it.
//
// Engine is a small facade; each family of operations lives in its own component (lifecycle.h for
// start/stop/close and runtime state, events.h for subscriptions, settings.h for settings records,
// error.h for errors, dir_lock.h for directory ownership). New builds the engine in a fixed order
// and either returns a complete engine or releases everything it opened.
//
// Two modes: full mode (the background service) can start; migration mode (the desktop program's
// profile probe and previous-version import, with only data_dir and migration_mode set) opens the
// lock, database, identity and history, loads no plugins and refuses to start.
//
// Thread safety: every public method may be called from any thread at once. Every call except New,
// Stop and Close passes the entry guard: after Close began, calls fail with the shared closed
// error. The host owns the engine and must Close it; destroying an engine that was not closed
// closes it first.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "engine/core.h"
#include "engine/error.h"
#include "engine/events.h"
#include "engine/lifecycle.h"
#include "engine/options.h"
#include "engine/settings.h"
#include "engine/state.h"

namespace zuvi::engine {

class Engine {
 public:
  // Every failure is an engine error (error.h) with its fixed code and words.
  static base::Result<std::unique_ptr<Engine>> New(const base::Context& ctx, Options options);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // 16 lower-case hex digits, drawn anew by every New.
  const std::string& InstanceID() const { return core_->instance_id; }

  // ---- lifecycle (lifecycle.h) ----
  base::Status Start(const base::Context& ctx) { return life_->Start(ctx); }
  base::Status Stop(const base::Context& ctx) { return life_->Stop(ctx); }
  base::Status Close(const base::Context& ctx) { return life_->Close(ctx); }
  base::Status SetRuntimeState(const base::Context& ctx, std::string_view state) {
    return life_->SetRuntimeState(ctx, state);
  }
  base::Status NotifyNetworkChanged(const base::Context& ctx) {
    return life_->NotifyNetworkChanged(ctx);
  }

  // ---- state and events (events.h) ----
  // The engine core's part of the state snapshot.
  base::Result<State> GetState(const base::Context& ctx);
  // A subscription whose snapshot and later events line up exactly (events.h).
  base::Result<std::shared_ptr<Subscription>> SubscribeEvents(const base::Context& ctx);

  // ---- for the engine's own components ----
  Core& core() { return *core_; }
  LifecycleController& lifecycle() { return *life_; }

 private:
  Engine() = default;
  // REQUIRES: core_->mu() held.
  State StateLocked() const;

  std::unique_ptr<Core> core_;  // destroyed after life_
  std::unique_ptr<LifecycleController> life_;
};

}  // namespace zuvi::engine
