-- Operators, their precedence and short-circuits, locals and blocks, as plugin code uses them.
print(2 ^ 3 ^ 2, -2 ^ 2, 2 * 3 + 4 * 5, (2 + 3) * 4, 7 % 3, -7 % 3, 7 % -3)
print(1 .. 2 .. 3, "a" .. "b" == "ab", not nil == true, not 0)
print(1 < 2 == true, "a" < "b", "abc" < "abd", "" < "a", "Z" < "a")
print(1 and 2, nil and 1, false or "x", nil or false, 1 or error("never"))
print(nil and error("never") or "short")
local calls = 0
local function count(v) calls = calls + 1; return v end
if count(false) and count(true) then print("no") end
if count(true) or count(true) then print("yes", calls) end

-- Nested blocks keep their own locals.
local x = 1
do
  local x = x + 1
  do local x = x * 10; print("inner", x) end
  print("middle", x)
end
print("outer", x)

-- Closures over loop variables see one fresh variable per iteration.
local fs = {}
for i = 1, 3 do fs[i] = function() return i end end
print(fs[1](), fs[2](), fs[3]())
local gs = {}
local j = 0
while j < 3 do
  j = j + 1
  local k = j
  gs[j] = function() k = k + 10; return k end
end
print(gs[1](), gs[1](), gs[2](), gs[3]())

-- repeat sees the body's locals in its condition.
local n = 0
repeat local done = n >= 2; n = n + 1 until done
print("repeat", n)

-- Numeric for with fractional and negative steps.
local acc = {}
for v = 1, 2, 0.25 do acc[#acc + 1] = v end
print(table.concat(acc, " "))
acc = {}
for v = 3, 1, -1 do acc[#acc + 1] = v end
print(table.concat(acc, " "))
for v = 1, 0 do print("never") end

-- Multiple assignment evaluates every expression before it assigns.
local a, b = 1, 2
a, b = b, a
print(a, b)
local t = {1, 2}
local i = 1
i, t[i] = i + 1, 20
print(i, t[1], t[2])

-- Sorting with and without a comparator, stable only where keys differ.
local words = {"pear", "fig", "apple", "kiwi", "banana"}
table.sort(words)
print(table.concat(words, ","))
table.sort(words, function(p, q) return #p < #q or (#p == #q and p < q) end)
print(table.concat(words, ","))
local nums = {5, 3, 9, 1, 7, 2, 8}
table.sort(nums, function(p, q) return p > q end)
print(table.concat(nums, ","))

-- next, pairs and ipairs over a table with holes and a hash part.
local mixed = {10, 20, 30, nil, 50, name = "n"}
local seen = 0
for _ in pairs(mixed) do seen = seen + 1 end
print("pairs", seen)
local run = {}
for k2, v2 in ipairs(mixed) do run[#run + 1] = k2 .. "=" .. v2 end
print("ipairs", table.concat(run, " "))
print("next empty", next({}))
print("select neg", select(-2, "a", "b", "c"))

-- String methods through the string metatable.
local s = "Hello, World"
print(s:len(), s:lower(), s:upper(), s:sub(-5), s:sub(2, 4), s:rep(2, nil))
print(("%5.2f|%-4d|%s"):format(3.14159, 42, "x"), ("x"):byte(), string.char(72, 105))
print(s:find("o", 1, true), s:find("o", 6, true), s:match("(%a+), (%a+)"))
print(("a,b,,c"):gsub(",", ";"), ("abc"):gsub("", "-"), ("hello"):gsub("l+", function(m) return #m end))
