// Test support: a state with the base library, a chunk evaluator, and a text form of Lua values
// that shows table keys in traversal order (the order pairs visits them).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "internal/luavm/state.h"

namespace zuvi::luaplugin {

// {1,2,k=v} with the array part first, then string keys bare and other keys in brackets.
inline std::string Dump(const luavm::LValue& v, int depth = 0) {
  using luavm::LValueType;
  switch (v.Type()) {
    case LValueType::kString:
      return "\"" + std::string(v.AsString()->view()) + "\"";
    case LValueType::kTable: {
      if (depth > 20) return "{...}";
      std::string out = "{";
      bool first = true;
      v.AsTable()->ForEach([&](const luavm::LValue& k, const luavm::LValue& val) {
        if (!first) out += ",";
        first = false;
        if (k.IsString()) {
          out += std::string(k.AsString()->view()) + "=";
        } else if (!k.IsNumber()) {
          out += "[" + Dump(k, depth + 1) + "]=";
        }
        out += Dump(val, depth + 1);
      });
      return out + "}";
    }
    default:
      return luavm::ValueText(v);
  }
}

class LuaStateTest : public ::testing::Test {
 protected:
  LuaStateTest() {
    luavm::OpenBase(L.get());
    L->SetTop(0);
  }

  // Runs the chunk and returns its first result, left on the stack so that it stays reachable.
  luavm::LValue Eval(std::string_view src) {
    auto fn = L->Load(src, "=t");
    if (!fn) {
      ADD_FAILURE() << fn.error().message();
      return luavm::kNil;
    }
    L->Push(luavm::LValue::Function(*fn));
    auto st = L->PCall(0, 1, nullptr);
    if (!st) {
      ADD_FAILURE() << st.error().message();
      return luavm::kNil;
    }
    return L->Get(-1);
  }

  std::unique_ptr<luavm::LState, void (*)(luavm::LState*)> L = luavm::LState::New();
};

}  // namespace zuvi::luaplugin
