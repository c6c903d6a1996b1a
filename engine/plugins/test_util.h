// Test support for the plugin host: in-process plugins with chosen capabilities, a recording
// dispatch host and a recording tracer.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/error.h"
#include "engine/core/hooks.h"
#include "engine/plugins/instance.h"
#include "engine/sync/backend.h"
#include "plugin/plugin.h"
#include "plugin/rpc/error.h"

namespace zuvi::engine::plugins::testing {

using Strings = std::vector<std::string>;

// A Lua plugin with the given capabilities whose script declares them and then runs body.
inline LuaPluginSpec LuaSpec(std::string id, Strings caps, std::string body) {
  LuaPluginSpec d;
  d.id = id;
  d.version = "1";
  d.api_version = 1;
  d.capabilities = caps;
  std::string list;
  for (const std::string& c : caps) list += (list.empty() ? "'" : ", '") + c + "'";
  d.source = "local P = {id='" + id + "', version='1', api_version=1, capabilities={" + list +
             "}}\n" + body + "\nreturn P\n";
  return d;
}

// A declaration with the given capabilities and whatever they need declared.
inline plugin::Spec SpecOf(std::string id, Strings caps) {
  plugin::Spec s;
  s.id = std::move(id);
  s.version = "1";
  s.api_version = 1;
  s.capabilities = std::move(caps);
  for (const std::string& c : s.capabilities) {
    if (c == "action") {
      plugin::ActionSpec a;
      a.id = "go";
      a.title = "Go";
      a.accepts = {"text"};
      a.placements = {"quick_panel"};
      a.post_actions = {"copy"};
      s.actions.push_back(a);
    } else if (c == "enricher") {
      s.enricher = plugin::EnricherSpec{{"text"}, {}, {"on_commit"}, {}, 0};
    } else if (c == "sync_backend") {
      s.transport_kind = "object_store";
    }
  }
  return s;
}

// Records what happens to every plugin it makes, in order.
struct Journal {
  std::mutex mu;
  Strings lines;
  void Add(std::string line) {
    std::lock_guard lock(mu);
    lines.push_back(std::move(line));
  }
  Strings Take() {
    std::lock_guard lock(mu);
    return std::exchange(lines, {});
  }
};

// A plugin whose Init and Start can be made to fail; logs "init id", "start id", "close id".
class BasePlugin : public virtual plugin::Plugin {
 public:
  BasePlugin(plugin::Spec spec, Journal* journal) : spec_(std::move(spec)), journal_(journal) {}
  base::Status Init(const base::Context&, plugin::Host& host, const plugin::Config& c) override {
    Log("init");
    host_ = &host;
    config = c;
    if (fail_init) return base::Err("init refused");
    return {};
  }
  base::Status Start(const base::Context&) override {
    Log("start");
    if (fail_start) return base::Err("start refused");
    return {};
  }
  plugin::Spec Spec() const override { return spec_; }
  base::Status Close(const base::Context&) override {
    Log("close");
    return {};
  }
  plugin::Host* host() const { return host_; }
  bool fail_init = false;
  bool fail_start = false;
  plugin::Config config;

 private:
  void Log(std::string_view what) {
    if (journal_ != nullptr) journal_->Add(std::string(what) + " " + spec_.id);
  }
  plugin::Spec spec_;
  Journal* journal_;
  plugin::Host* host_ = nullptr;
};

class ProcessorPlugin final : public BasePlugin, public plugin::Processor {
 public:
  using Fn = std::function<base::Status(plugin::ProcessContext&)>;
  ProcessorPlugin(plugin::Spec spec, Journal* journal, Fn fn = nullptr)
      : BasePlugin(std::move(spec), journal), fn_(std::move(fn)) {}
  base::Status Process(const base::Context&, plugin::ProcessContext& pc) override {
    return fn_ ? fn_(pc) : base::Status();
  }

 private:
  Fn fn_;
};

class ActionPlugin final : public BasePlugin, public plugin::Actor {
 public:
  using BasePlugin::BasePlugin;
  base::Status Run(const base::Context&, plugin::ActionContext& ac) override {
    return ac.SetText("ran");
  }
};

class ObserverPlugin final : public BasePlugin, public plugin::Observer {
 public:
  using BasePlugin::BasePlugin;
  base::Status OnEvent(const base::Context&, const plugin::Event&) override { return {}; }
};

class EnricherPlugin final : public BasePlugin, public plugin::Enricher {
 public:
  using BasePlugin::BasePlugin;
  base::Status Enrich(const base::Context&, plugin::EnrichContext&) override { return {}; }
};

// A sync backend whose Submit runs the test's function.
class BackendPlugin final : public BasePlugin, public plugin::SyncBackend {
 public:
  using Fn = std::function<base::Result<bool>(const plugin::SyncView&, plugin::SyncHost& host)>;
  BackendPlugin(plugin::Spec spec, Journal* journal, Fn fn = nullptr)
      : BasePlugin(std::move(spec), journal), fn_(std::move(fn)) {}
  base::Result<bool> Submit(const base::Context&, const plugin::SyncView& view,
                            plugin::SyncHost& host) override {
    ++submits;
    return fn_ ? fn_(view, host) : base::Result<bool>(true);
  }
  int submits = 0;

 private:
  Fn fn_;
};

// A channel backend that keeps the receiver the host gives it ("receiver id" in the journal).
class ReceivingBackendPlugin final : public BasePlugin,
                                     public plugin::SyncBackend,
                                     public plugin::ReceiverAware {
 public:
  ReceivingBackendPlugin(plugin::Spec spec, Journal* journal)
      : BasePlugin(std::move(spec), journal), journal_(journal) {}
  base::Result<bool> Submit(const base::Context&, const plugin::SyncView&,
                            plugin::SyncHost&) override {
    return false;
  }
  void SetReceiver(plugin::Receiver* r) override {
    if (journal_ != nullptr) journal_->Add("receiver " + Spec().id);
    receiver = r;
  }
  plugin::Receiver* receiver = nullptr;

 private:
  Journal* journal_;
};

inline std::vector<uint8_t> Bytes(std::string_view s) { return {s.begin(), s.end()}; }

// A channel backend that pairs, leaves and sends as the test tells it, recording every call.
class ChannelPlugin final : public BasePlugin,
                            public plugin::SyncBackend,
                            public plugin::ReceiverAware,
                            public plugin::ChannelPairer,
                            public plugin::ChannelLeaver {
 public:
  explicit ChannelPlugin(plugin::Spec spec) : BasePlugin(std::move(spec), nullptr) {}

  base::Result<bool> Submit(const base::Context&, const plugin::SyncView& view,
                            plugin::SyncHost& host) override {
    {
      std::lock_guard lock(mu);
      offered.push_back(view.targets);
    }
    ZUVI_RETURN_IF_ERROR(host.Register(view.targets));
    for (const std::string& t : view.targets) host.Report(t, plugin::kSyncSent, std::nullopt);
    return true;
  }
  void SetReceiver(plugin::Receiver* r) override { receiver = r; }
  base::Result<plugin::ChannelPairing> PairChannel(const base::Context&,
                                                   std::string_view code) override {
    std::lock_guard lock(mu);
    calls.push_back("pair " + std::string(code));
    if (!pair_code.empty()) return base::Err(plugin::rpc::MakeError(pair_code));
    return plugin::ChannelPairing{Bytes("group:" + std::string(code)), "Team " + std::string(code)};
  }
  base::Status LeaveChannel(const base::Context&, std::string_view channel_id) override {
    std::lock_guard lock(mu);
    calls.push_back("leave " + std::string(channel_id));
    if (fail_leave) return base::Err(plugin::rpc::MakeError(plugin::rpc::kCodeUnavailable));
    return {};
  }
  Strings TakeCalls() {
    std::lock_guard lock(mu);
    return std::exchange(calls, {});
  }
  // PairChannel fails with this protocol error code from now on (empty: succeeds).
  void FailPairing(std::string code) {
    std::lock_guard lock(mu);
    pair_code = std::move(code);
  }
  void FailLeaving(bool fail) {
    std::lock_guard lock(mu);
    fail_leave = fail;
  }

  std::mutex mu;
  Strings calls;                         // guarded by mu
  std::vector<Strings> offered;          // the targets of every send; guarded by mu
  std::string pair_code;                 // guarded by mu
  bool fail_leave = false;               // guarded by mu
  plugin::Receiver* receiver = nullptr;  // set before Start
};

// The dispatch's host of one send, recording what the backend told it.
class RecordingBackendHost final : public sync::BackendHost {
 public:
  base::Status Register(const std::vector<sync::TargetKey>& keys) override {
    std::lock_guard lock(mu);
    registered.insert(registered.end(), keys.begin(), keys.end());
    return {};
  }
  void Report(const sync::TargetKey& key, std::string_view state, const base::Error* err) override {
    std::lock_guard lock(mu);
    reports.push_back(key.backend + " " + key.kind + " " + key.id +
                      (key.provider_owned_id ? " owned " : " engine ") + std::string(state) +
                      (err != nullptr ? " " + ErrorOf(*err).code : ""));
  }
  void ReportReceipt(const sync::TargetKey& key, std::string_view state, std::string_view,
                     const base::Error* err) override {
    Report(key, state, err);
  }
  void ReportProgress(const sync::TargetKey&, std::string_view, int64_t, int64_t, int64_t,
                      int64_t) override {}
  void ReportRoute(const sync::TargetKey&, std::string_view) override {}
  std::mutex mu;
  std::vector<sync::TargetKey> registered;
  Strings reports;
};

// A tracer that records each span's start and end.
class RecordingTracer final : public Tracer {
 public:
  std::optional<base::Context> InheritTrace(const base::Context&, const base::Context&) override {
    return std::nullopt;
  }
  SpanStart StartSpan(const base::Context&, const TraceSpanSpec& spec) override {
    std::lock_guard lock(mu);
    const int n = static_cast<int>(lines.size());
    lines.push_back("start " + spec.name + " " + spec.kind + " " + spec.backend + " " +
                    spec.content_kind);
    SpanStart s;
    s.end = [this, n](const TraceSpanFinish& f) {
      std::lock_guard lock(mu);
      lines.push_back("end " + std::to_string(n) + " " + f.result + " " + f.code + " " + f.backend +
                      " " + f.content_kind);
    };
    return s;
  }
  std::string TraceParent(const base::Context&) override { return ""; }
  std::mutex mu;
  Strings lines;
};

}  // namespace zuvi::engine::plugins::testing
