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
// Run and Call are for what the caller needs done: a command nobody registered there is a part
// that is missing, which is reported (ReportMissingCommand: logged once in the product, a failure
// in tests). RunIfHandled, Ask and Has are for a part the caller may do without (a window with
// fewer pages, as the quick panel's).
//
// A worker job started by a workspace hands its result to that workspace's state: ApplyTo wraps
// an apply function taking the owner's state type into the live model's Apply.
//
// Thread safety: UI thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zuvi::desktopui {

struct ViewState;

// A command was run where it is needed and nobody registered it: the reporter in force is told
// (by default the product's log, once per command).
void ReportMissingCommand(const std::type_info& command);
// Tests make a missing command their failure; nullptr puts the log back.
using MissingCommandReporter = void (*)(std::string_view command);
void SetMissingCommandReporter(MissingCommandReporter reporter);
// The command's name as the code spells it ("zuvi::desktopui::cmd::HostOpen").
std::string CommandName(std::type_index command);
// Every command that code linked into this program runs or calls where it is needed, noted at
// start-up (each such use of a tag instantiates its note): what a whole window must handle.
std::vector<std::type_index> NeededCommands();

namespace internal {
bool NoteNeededCommand(const std::type_info& command);
template <typename C>
inline const bool kNeeded = NoteNeededCommand(typeid(C));
}  // namespace internal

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

  // Runs command C, which the caller needs: false, and reported, when nobody registered it.
  template <typename C, typename... A>
  bool Run(A&&... args) const {
    (void)internal::kNeeded<C>;
    if (RunIfHandled<C>(std::forward<A>(args)...)) return true;
    ReportMissingCommand(typeid(C));
    return false;
  }

  // Runs command C when it is registered; false when it is not (the caller does without it).
  template <typename C, typename... A>
  bool RunIfHandled(A&&... args) const {
    const typename C::Function& fn = Get<C>();
    if (!fn) return false;
    fn(std::forward<A>(args)...);
    return true;
  }

  // The answer of command C, which the caller needs; reported, and fallback, when nobody
  // registered it.
  template <typename C, typename R, typename... A>
  R Call(R fallback, A&&... args) const {
    (void)internal::kNeeded<C>;
    const typename C::Function& fn = Get<C>();
    if (fn) return fn(std::forward<A>(args)...);
    ReportMissingCommand(typeid(C));
    return fallback;
  }

  // The answer of query C; fallback when it is not registered (the caller does without it).
  template <typename C, typename R, typename... A>
  R Ask(R fallback, A&&... args) const {
    const typename C::Function& fn = Get<C>();
    return fn ? fn(std::forward<A>(args)...) : fallback;
  }

  template <typename C>
  bool Has() const {
    return handlers_.contains(typeid(C));
  }
  bool Has(std::type_index command) const { return handlers_.contains(command); }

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
