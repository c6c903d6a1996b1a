#include "internal/luaplugin/convert.h"

#include <string_view>

namespace zuvi::luaplugin {

using luavm::LState;
using luavm::LString;
using luavm::LTable;
using luavm::LValue;

namespace {

bool IsIntegerLiteral(std::string_view text) {
  return text.find_first_of(".eE") == std::string_view::npos;
}

base::Result<LValue> NumberToLua(const base::json::Value& value) {
  if (IsIntegerLiteral(value.number_text())) {
    // Integers beyond the signed 64-bit range (unsigned or wider ones) have no kind here.
    base::Result<int64_t> n = value.ToInt64();
    if (!n) return base::Err(kErrUnsupportedConfigValue);
    return LValue::Number(static_cast<double>(*n));
  }
  base::Result<double> d = value.ToDouble();
  if (!d) return base::Err(kErrUnsupportedConfigValue);
  return LValue::Number(*d);
}

LTable* StringList(LState* L, const std::vector<std::string>& items) {
  LTable* t = L->NewTable(static_cast<int>(items.size()), 0);
  for (const std::string& s : items) t->Append(L->NewString(s));
  return t;
}

}  // namespace

void SetField(LState* L, LTable* t, std::string_view key, const LValue& value) {
  t->RawSetString(L->NewString(key).AsString(), value);
}

base::Result<LValue> ToLua(LState* L, const base::json::Value& value, int depth) {
  if (depth > kMaxConfigDepth) return base::Err(kErrConfigTooDeep);
  using Kind = base::json::Value::Kind;
  switch (value.kind()) {
    case Kind::kNull:
      return luavm::kNil;
    case Kind::kBool:
      return LValue::Bool(value.bool_value());
    case Kind::kNumber:
      return NumberToLua(value);
    case Kind::kString:
      return L->NewString(value.string_value());
    case Kind::kArray: {
      LTable* t = L->NewTable(static_cast<int>(value.items().size()), 0);
      for (const base::json::Value& item : value.items()) {
        ZUVI_ASSIGN_OR_RETURN(LValue v, ToLua(L, item, depth + 1));
        if (!v.IsNil()) t->Append(v);
      }
      return LValue::Table(t);
    }
    case Kind::kObject: {
      LTable* t = L->NewTable(0, static_cast<int>(value.members().size()));
      for (const base::json::Value::Member& m : value.members()) {
        ZUVI_ASSIGN_OR_RETURN(LValue v, ToLua(L, m.value, depth + 1));
        LString* key = L->NewString(m.key).AsString();
        // A later duplicate member replaces an earlier one, also when it is null.
        if (!v.IsNil() || !t->RawGetString(key).IsNil()) t->RawSetString(key, v);
      }
      return LValue::Table(t);
    }
  }
  return base::Err(kErrUnsupportedConfigValue);
}

base::Result<LTable*> ConfigTable(LState* L, const plugin::Config& config) {
  LTable* t = L->NewTable(0, static_cast<int>(config.size()));
  for (const auto& [key, value] : config) {
    ZUVI_ASSIGN_OR_RETURN(LValue v, ToLua(L, value, 1));
    if (!v.IsNil()) SetField(L, t, key, v);
  }
  return t;
}

LTable* ItemTable(LState* L, const plugin::Item& item) {
  LTable* t = L->NewTable(0, 6);
  SetField(L, t, "id", L->NewString(item.id));
  SetField(L, t, "type", L->NewString(item.type));
  SetField(L, t, "text", L->NewString(item.text));
  LTable* formats = StringList(L, item.formats);
  LTable* files = L->NewTable(static_cast<int>(item.files.size()), 0);
  for (const plugin::File& f : item.files) {
    LTable* file = L->NewTable(0, 2);
    SetField(L, file, "name", L->NewString(f.name));
    SetField(L, file, "size", LValue::Number(static_cast<double>(f.size)));
    files->Append(LValue::Table(file));
  }
  LTable* origin = L->NewTable(0, 3);
  SetField(L, origin, "kind", L->NewString(item.origin.kind));
  SetField(L, origin, "device_id", L->NewString(item.origin.device_id));
  SetField(L, origin, "plugin_id", L->NewString(item.origin.plugin_id));
  SetField(L, t, "formats", LValue::Table(formats));
  SetField(L, t, "files", LValue::Table(files));
  SetField(L, t, "origin", LValue::Table(origin));
  return t;
}

LTable* PolicyTable(LState* L, const plugin::Policy& policy) {
  LTable* t = L->NewTable(0, 4);
  SetField(L, t, "persist", LValue::Bool(policy.persist));
  SetField(L, t, "sync", LValue::Bool(policy.sync));
  SetField(L, t, "tags", LValue::Table(StringList(L, policy.tags)));
  const int64_t ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(policy.expire_after).count();
  SetField(L, t, "expire_ms", LValue::Number(static_cast<double>(ms)));
  return t;
}

LTable* EventTable(LState* L, const plugin::Event& event) {
  LTable* t = L->NewTable(0, 3);
  SetField(L, t, "kind", L->NewString(event.kind));
  SetField(L, t, "item_id", L->NewString(event.item_id));
  SetField(L, t, "at_ms", LValue::Number(static_cast<double>(event.at_ms)));
  return t;
}

}  // namespace zuvi::luaplugin
