// How the main window's workspaces own their state and reach each other.
//
// Each workspace keeps its state in a record of its own type, declared in its folder and held by
// the view's WorkspaceStates; only the owner names that type, so only the owner reads or writes
// it. What other workspaces, the live model and the host may ask of a workspace is a command: a
// tag type naming one signature, whose handler the owner registers in the view's
// WorkspaceCommands ("open the first pending device", "clear all history"). A query is a command
// that returns a value and changes nothing.
//
//   struct OpenPendingDevice : Command<void(ViewState&)> {};     // the tag, in a shared header
//   v.commands.Handle<OpenPendingDevice>(OpenFirstPending);       // the owner, once
//   v.commands.Run<OpenPendingDevice>(v);                         // anyone
//
// A worker job started by a workspace hands its result to that workspace's state: ApplyTo wraps
// an apply function taking the owner's state type into the live model's Apply.
//
// Thread safety: UI thread only.
#pragma once

#include <functional>
#include <memory>
#include <typeindex>
#include <unordered_map>
#include <utility>

namespace zuvi::desktopui {

struct ViewState;

// The tag of a command: derive an empty struct from it, naming the handler's signature.
template <typename Signature>
struct Command {
  using Function = std::function<Signature>;
};

// The registered handlers, one per command tag.
class WorkspaceCommands {
 public:
  // Installs the handler of command C, replacing the one before; an empty function removes it.
  template <typename C>
  void Handle(typename C::Function fn) {
    if (!fn) {
      handlers_.erase(typeid(C));
      return;
    }
    handlers_[typeid(C)] = std::make_shared<typename C::Function>(std::move(fn));
  }

  // The handler of command C; an empty function when none is registered.
  template <typename C>
  const typename C::Function& Get() const {
    static const typename C::Function kNone;
    auto it = handlers_.find(typeid(C));
    if (it == handlers_.end()) return kNone;
    return *static_cast<const typename C::Function*>(it->second.get());
  }

  // Runs command C when it is registered; false when it is not.
  template <typename C, typename... A>
  bool Run(A&&... args) const {
    const typename C::Function& fn = Get<C>();
    if (!fn) return false;
    fn(std::forward<A>(args)...);
    return true;
  }

  // The answer of query C; fallback when it is not registered.
  template <typename C, typename R, typename... A>
  R Ask(R fallback, A&&... args) const {
    const typename C::Function& fn = Get<C>();
    return fn ? fn(std::forward<A>(args)...) : fallback;
  }

  template <typename C>
  bool Has() const {
    return handlers_.contains(typeid(C));
  }

 private:
  std::unordered_map<std::type_index, std::shared_ptr<const void>> handlers_;
};

// Each workspace's state, one record per state type, made on first use.
class WorkspaceStates {
 public:
  template <typename S>
  S& Of() {
    std::shared_ptr<void>& slot = states_[typeid(S)];
    if (!slot) slot = std::make_shared<S>();
    return *static_cast<S*>(slot.get());
  }

  // Null while the record was never made.
  template <typename S>
  const S* Find() const {
    auto it = states_.find(typeid(S));
    return it == states_.end() ? nullptr : static_cast<const S*>(it->second.get());
  }

  // The record, or a default one while it was never made (read-only callers make none).
  template <typename S>
  const S& Read() const {
    static const S kNone;
    const S* s = Find<S>();
    return s ? *s : kNone;
  }

 private:
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace zuvi::desktopui
