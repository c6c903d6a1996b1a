-- byte, char, len, rep, reverse, sub, upper, lower and method calls on strings.
local function show(...)
  local out = ""
  for i = 1, select("#", ...) do
    out = out .. tostring((select(i, ...))) .. "|"
  end
  print(select("#", ...), out)
end

show(string.byte("abc", 1))
show(string.byte("abc", 0))
show(string.byte("abc", -1))
show(string.byte("abc", -10, 2))
show(string.byte("abc", 2, 10))
show(string.byte(""))
show(("hello"):byte(1, -1))
show(string.char(72, 105))
show(string.char())
show(string.char(0, 255):byte(1, 2))
show(string.len(""), string.len("abc"), #"\0\0", ("xyz"):len())
show(string.rep("ab", 3), string.rep("ab", 0), string.rep("ab", -1), string.rep("", 5))
show(string.reverse("abc"), string.reverse(""), ("racecar"):reverse())
for _, args in ipairs({{2, 3}, {-3}, {0}, {10}, {3, 1}, {-100, 2}, {2, -2}, {1, 0}, {-2, -1}}) do
  show(("hello"):sub(args[1], args[2]))
end
show(string.upper("Hello, World 123"), string.lower("Hello, World 123"))
show(string.len(12345), string.rep(7, 3), string.sub(3.5, 2))
local s = "method"
show(s:upper(), s:sub(2, 3), ("%d"):rep(2))
show(type(getmetatable("").__index), getmetatable("").__index == string)
