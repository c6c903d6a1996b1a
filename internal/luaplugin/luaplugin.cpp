// The plugin object: the base that answers the lifecycle calls, combined with exactly the role
// interfaces the declared capabilities name.
#include "internal/luaplugin/luaplugin.h"

#include <type_traits>
#include <utility>

#include "internal/luaplugin/core.h"

namespace zuvi::luaplugin {

namespace {

class ProcessorRole : public plugin::Processor {
 public:
  explicit ProcessorRole(Core& b) : b_(b) {}
  base::Status Process(const base::Context& ctx, plugin::ProcessContext& pc) override {
    return b_.Process(ctx, pc);
  }

 private:
  Core& b_;
};

class ActorRole : public plugin::Actor {
 public:
  explicit ActorRole(Core& b) : b_(b) {}
  base::Status Run(const base::Context& ctx, plugin::ActionContext& ac) override {
    return b_.Run(ctx, ac);
  }

 private:
  Core& b_;
};

class ObserverRole : public plugin::Observer {
 public:
  explicit ObserverRole(Core& b) : b_(b) {}
  base::Status OnEvent(const base::Context& ctx, const plugin::Event& event) override {
    return b_.OnEvent(ctx, event);
  }

 private:
  Core& b_;
};

// Stands in for a role that is not declared; distinct per slot so the bases stay distinct.
template <int kSlot>
struct NoRole {
  explicit NoRole(Core&) {}
};

template <bool kProcessor, bool kActor, bool kObserver>
class Combined final : public Plugin,
                       public std::conditional_t<kProcessor, ProcessorRole, NoRole<0>>,
                       public std::conditional_t<kActor, ActorRole, NoRole<1>>,
                       public std::conditional_t<kObserver, ObserverRole, NoRole<2>> {
 public:
  explicit Combined(std::unique_ptr<Core> core)
      : Plugin(std::move(core)),
        std::conditional_t<kProcessor, ProcessorRole, NoRole<0>>(this->core()),
        std::conditional_t<kActor, ActorRole, NoRole<1>>(this->core()),
        std::conditional_t<kObserver, ObserverRole, NoRole<2>>(this->core()) {}
};

template <bool kProcessor, bool kActor, bool kObserver>
std::unique_ptr<Plugin> Make(std::unique_ptr<Core> core) {
  return std::make_unique<Combined<kProcessor, kActor, kObserver>>(std::move(core));
}

}  // namespace

Plugin::Plugin(std::unique_ptr<Core> core) : core_(std::move(core)) {}

Plugin::~Plugin() = default;

base::Status Plugin::Init(const base::Context& ctx, plugin::Host& host,
                          const plugin::Config& config) {
  return core_->Init(ctx, host, config);
}

base::Status Plugin::Start(const base::Context& ctx) { return core_->Start(ctx); }

plugin::Spec Plugin::Spec() const { return core_->pspec(); }

base::Status Plugin::Close(const base::Context& ctx) { return core_->Close(ctx); }

base::Status Plugin::Reload(const base::Context& ctx, std::string_view source,
                            const plugin::Config& config, const CommitFunc& commit) {
  return core_->Reload(ctx, source, config, commit);
}

base::Result<std::unique_ptr<Plugin>> New(Spec spec) {
  ZUVI_ASSIGN_OR_RETURN(Loaded loaded, Load(base::Context::Background(), spec));
  auto core = std::make_unique<Core>(std::move(spec), std::move(loaded));
  const bool p = core->Declares("processor");
  const bool a = core->Declares("action");
  const bool o = core->Declares("observer");
  using MakeFn = std::unique_ptr<Plugin> (*)(std::unique_ptr<Core>);
  // Indexed by processor + 2 * actor + 4 * observer.
  static constexpr MakeFn kMakers[8] = {
      nullptr,
      Make<true, false, false>,
      Make<false, true, false>,
      Make<true, true, false>,
      Make<false, false, true>,
      Make<true, false, true>,
      Make<false, true, true>,
      Make<true, true, true>,
  };
  const MakeFn make = kMakers[(p ? 1 : 0) + (a ? 2 : 0) + (o ? 4 : 0)];
  if (make == nullptr) {
    (void)core->Close(base::Context::Background());
    return base::Err("lua plugin: needs processor, action or observer");
  }
  return make(std::move(core));
}

}  // namespace zuvi::luaplugin
