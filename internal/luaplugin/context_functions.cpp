// The host functions a script is given: `notify` of the host table, and the change and result
// functions of the processor and action context tables. Each reads its value from argument 2
// (scripts call them with method syntax) and returns nothing. An engine refusal is raised in the
// script as "context call failed" without the engine's text.
#include <limits>
#include <string>

#include "internal/luaplugin/convert.h"
#include "internal/luaplugin/core.h"

namespace zuvi::luaplugin {

using luavm::LState;
using luavm::LTable;
using luavm::LValue;
using luavm::UpvalueIndex;

namespace {

constexpr std::string_view kContextCallFailed = "context call failed";
constexpr int64_t kNanosPerMilli = 1'000'000;

Bridge& BridgeOf(LState* L) {
  return *static_cast<Bridge*>(L->Get(UpvalueIndex(1)).AsUserData()->Value);
}

// True while the role call whose functions these are is still running.
bool CallRunning(LState* L, const Bridge& bridge) {
  return bridge.in_call && L->Get(UpvalueIndex(2)).AsNumber() == static_cast<double>(bridge.serial);
}

void Notify(Bridge& bridge, const base::Context& ctx, std::string_view message) {
  if (bridge.host != nullptr && message.size() <= kMaxNotifyBytes) {
    bridge.host->Notify(ctx, message);
  }
}

void RaiseIfFailed(LState* L, const base::Status& st) {
  if (!st) L->RaiseError(kContextCallFailed);
}

// The running call's processor context; a function kept past its call raises as the engine's
// ended context would.
plugin::ProcessContext& ProcessContextOf(LState* L) {
  Bridge& bridge = BridgeOf(L);
  if (!CallRunning(L, bridge) || bridge.pc == nullptr) L->RaiseError(kContextCallFailed);
  return *bridge.pc;
}

plugin::ActionContext& ActionContextOf(LState* L) {
  Bridge& bridge = BridgeOf(L);
  if (!CallRunning(L, bridge) || bridge.ac == nullptr) L->RaiseError(kContextCallFailed);
  return *bridge.ac;
}

int HostNotify(LState* L) {
  luavm::LString* message = L->CheckString(2);
  Notify(BridgeOf(L), base::Context::Background(), message->view());
  return 0;
}

// notify of an action context: the run's own context while it lasts.
int ActionNotify(LState* L) {
  luavm::LString* message = L->CheckString(2);
  Bridge& bridge = BridgeOf(L);
  if (CallRunning(L, bridge) && bridge.ctx != nullptr) {
    Notify(bridge, *bridge.ctx, message->view());
  } else {
    Notify(bridge, base::Context::Background(), message->view());
  }
  return 0;
}

int AddTag(LState* L) {
  luavm::LString* tag = L->CheckString(2);
  RaiseIfFailed(L, ProcessContextOf(L).AddTag(tag->view()));
  return 0;
}

int RemoveTag(LState* L) {
  luavm::LString* tag = L->CheckString(2);
  RaiseIfFailed(L, ProcessContextOf(L).RemoveTag(tag->view()));
  return 0;
}

int SetPersist(LState* L) {
  bool persist = L->CheckBool(2);
  RaiseIfFailed(L, ProcessContextOf(L).SetPersist(persist));
  return 0;
}

int SetSync(LState* L) {
  bool sync = L->CheckBool(2);
  RaiseIfFailed(L, ProcessContextOf(L).SetSync(sync));
  return 0;
}

int SetExpire(LState* L) {
  const int64_t ms = L->CheckInt64(2);
  plugin::ProcessContext& pc = ProcessContextOf(L);
  // A count whose nanoseconds overflow (or that saturated) has no duration; it must not wrap
  // into one the engine would take.
  if (ms > std::numeric_limits<int64_t>::max() / kNanosPerMilli ||
      ms < std::numeric_limits<int64_t>::min() / kNanosPerMilli) {
    L->RaiseError(kContextCallFailed);
  }
  RaiseIfFailed(L, pc.SetExpire(std::chrono::nanoseconds(ms * kNanosPerMilli)));
  return 0;
}

int SetText(LState* L) {
  luavm::LString* text = L->CheckString(2);
  RaiseIfFailed(L, ActionContextOf(L).SetText(text->data));
  return 0;
}

int OpenURL(LState* L) {
  luavm::LString* url = L->CheckString(2);
  RaiseIfFailed(L, ActionContextOf(L).OpenURL(url->view()));
  return 0;
}

int SetNotice(LState* L) {
  luavm::LString* notice = L->CheckString(2);
  RaiseIfFailed(L, ActionContextOf(L).SetNotice(notice->view()));
  return 0;
}

LValue CallFunction(LState* L, luavm::LGFunction fn, const LValue& bridge_ud, uint64_t serial) {
  return LValue::Function(
      L->NewFunction(fn, {bridge_ud, LValue::Number(static_cast<double>(serial))}));
}

}  // namespace

LTable* HostTable(LState* L, const LValue& bridge_ud) {
  LTable* t = L->NewTable(0, 1);
  SetField(L, t, "notify", LValue::Function(L->NewFunction(HostNotify, {bridge_ud})));
  return t;
}

LTable* ProcessTable(LState* L, const LValue& bridge_ud, uint64_t serial,
                     plugin::ProcessContext& pc) {
  LTable* t = L->NewTable(0, 8);
  SetField(L, t, "event", L->NewString(pc.Event()));
  SetField(L, t, "item", LValue::Table(ItemTable(L, pc.Item())));
  SetField(L, t, "policy", LValue::Table(PolicyTable(L, pc.Policy())));
  SetField(L, t, "add_tag", CallFunction(L, AddTag, bridge_ud, serial));
  SetField(L, t, "remove_tag", CallFunction(L, RemoveTag, bridge_ud, serial));
  SetField(L, t, "set_persist", CallFunction(L, SetPersist, bridge_ud, serial));
  SetField(L, t, "set_sync", CallFunction(L, SetSync, bridge_ud, serial));
  SetField(L, t, "set_expire", CallFunction(L, SetExpire, bridge_ud, serial));
  return t;
}

LTable* ActionTable(LState* L, const LValue& bridge_ud, uint64_t serial,
                    plugin::ActionContext& ac) {
  LTable* t = L->NewTable(0, 6);
  SetField(L, t, "action", L->NewString(ac.Action()));
  SetField(L, t, "item", LValue::Table(ItemTable(L, ac.Item())));
  SetField(L, t, "set_text", CallFunction(L, SetText, bridge_ud, serial));
  SetField(L, t, "open_url", CallFunction(L, OpenURL, bridge_ud, serial));
  SetField(L, t, "set_notice", CallFunction(L, SetNotice, bridge_ud, serial));
  SetField(L, t, "notify", CallFunction(L, ActionNotify, bridge_ud, serial));
  return t;
}

}  // namespace zuvi::luaplugin
