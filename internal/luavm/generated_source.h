// A generated Lua chunk for measuring and stress-testing the compiler: a realistic mix of
// statements with many distinct constants, grown to at least the given size. Shared by the
// compiler's tests and its benchmark.
#pragma once

#include <cstddef>
#include <string>

namespace zuvi::luavm {

inline std::string GeneratedSource(size_t size) {
  std::string src;
  for (int i = 0; src.size() < size; ++i) {
    std::string n = std::to_string(i);
    src += "do local function f" + n +
           "(a, b, ...)\n"
           "  local t = {a, b, \"s" +
           n + "\", " + n + ".5, x = a + " + n +
           ", [b] = \"k\"}\n"
           "  for j = 1, #t do\n"
           "    if t[j] == nil or (a < b and b ~= " +
           n +
           ") then t[j] = j * 2 else t.x = t.x .. j end\n"
           "  end\n"
           "  for k, v in pairs(t) do print(k, v) end\n"
           "  while a > 0 do a = a - 1 if a == 3 then break end end\n"
           "  repeat b = b + 1 until b >= 10\n"
           "  return f" +
           n +
           ", t:method(a, ...), select(\"#\", ...)\n"
           "end end\n"
           "g" +
           n + " = \"c" + n + "\"\n";
  }
  return src;
}

}  // namespace zuvi::luavm
