-- find, match, gmatch and gsub over the pattern matcher.
local function show(...)
  local out = ""
  for i = 1, select("#", ...) do
    out = out .. tostring((select(i, ...))) .. "|"
  end
  print(select("#", ...), out)
end

show(string.find("hello world", "o w"))
show(string.find("hello world", "l+"))
show(string.find("hello", "l", 4))
show(string.find("hello", "l", -2))
show(string.find("hello", "xyz"))
show(string.find("a.b", "."))
show(string.find("a.b", ".", 1, true))
show(string.find("a+b", "+", 1, true))
show(string.find("key=val", "(%w+)=(%w+)"))
show(string.find("hello", "()ll()"))
show(string.find("  trim  ", "^%s*(.-)%s*$"))
show(string.find("abc", "[b-c]+"))
show(string.find("THE (quick) fox", "%((%a+)%)"))
show(string.find("f(a(b)c)d", "%b()"))
show(string.find("hello", "^h"), string.find("hello", "^e"))

show(string.match("key=val", "(%w+)=(%w+)"))
show(string.match("hello", "()ll()"))
show(string.match("abc", "z"))
show(string.match("2024-01-15", "(%d+)-(%d+)-(%d+)"))
show(string.match("hello world", "%a+", 6))
show(string.match("hello", ".-l"))
show(string.match("x = 10", "^(%w+)%s*=%s*(%d+)$"))
show(string.match("abc", "b*"))
show(string.match("aaa", "a-b"))

local words = ""
for w in string.gmatch("one two  three", "%a+") do words = words .. w .. ";" end
print(words)
local pairs_text = ""
for k, v in string.gmatch("a=1, b=2, c=3", "(%w+)=(%w+)") do pairs_text = pairs_text .. k .. "->" .. v .. ";" end
print(pairs_text)
local positions = ""
for p in string.gmatch("abc", "()") do positions = positions .. p .. "," end
print(positions)

show(string.gsub("hello world", "o", "0"))
show(string.gsub("hello world", "o", "0", 1))
show(string.gsub("hello world", "o", "0", 0))
show(string.gsub("hello world", "(o)", "[%1%%]"))
show(string.gsub("abc", "%w", "%0%0"))
show(string.gsub("abc", "%w", "%1-"))
show(string.gsub("hello world", "(%w+) (%w+)", "%2 %1"))
show(string.gsub("$name is $age", "%$(%w+)", {name = "bob", age = 3}))
show(string.gsub("$name is $missing", "%$(%w+)", {name = "bob"}))
show(string.gsub("a b c", "%a", {a = false, b = 2}))
show(string.gsub("abc", "%w", function(c) return c:upper() .. "." end))
show(string.gsub("abc", "%w", function(c) if c == "b" then return nil end return "#" end))
show(string.gsub("abc", "", "-"))
show(string.gsub("  x  ", "^%s+", ""))
show(string.gsub("hello", "l*", "L"))
local mt_table = setmetatable({}, {__index = function(_, k) return k .. k end})
show(string.gsub("ab", "%a", mt_table))

