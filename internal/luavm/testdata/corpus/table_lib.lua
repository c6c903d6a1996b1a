-- The table library on the cases where it behaves as the reference interpreter does.
local function show(t)
  local parts = {}
  for i = 1, #t do parts[#parts + 1] = tostring(t[i]) end
  return "{" .. table.concat(parts, " ") .. "}"
end

-- concat
local t = {1, 2, 3}
print(table.concat(t))
print(table.concat(t, ", "))
print(table.concat(t, ",", 2))
print(table.concat(t, ",", 2, 3))
print(table.concat(t, ",", 3, 1) == "")
print(table.concat({}, "x") == "")
print(table.concat({"a", 1.5, "b", -2}, "-"))
print(pcall(table.concat, {1, {}, 3}) == false)

-- getn and maxn
print(table.getn({}), table.getn({1, 2, 3}), table.maxn({5, 6, 7, 8}))
local g = {1, 2, 3}
g[3] = nil
print(table.getn(g), table.maxn(g))

-- insert
local ins = {}
table.insert(ins, "a")
table.insert(ins, "c")
table.insert(ins, 2, "b")
table.insert(ins, 1, "z")
print(show(ins), #ins)
table.insert(ins, #ins + 1, "end")
print(show(ins))

-- remove
local rem = {10, 20, 30, 40, 50}
print(table.remove(rem), show(rem))
print(table.remove(rem, 1), show(rem))
print(table.remove(rem, 2), show(rem))
print(table.remove(rem, #rem), show(rem))
print((table.remove({})))

-- sort
local s = {5, 3, 8, 1, 9, 2, 7, 4, 6, 10}
table.sort(s)
print(show(s))
table.sort(s, function(a, b) return a > b end)
print(show(s))
local words = {"pear", "apple", "fig", "banana", "cherry"}
table.sort(words)
print(table.concat(words, " "))
table.sort(words, function(a, b) return #a < #b or (#a == #b and a < b) end)
print(table.concat(words, " "))
local big = {}
for i = 1, 300 do big[i] = (i * 7919) % 311 end
table.sort(big)
local ordered = true
for i = 2, #big do if big[i - 1] > big[i] then ordered = false end end
print(ordered, #big, big[1], big[#big])
local mt = {__lt = function(a, b) return a.k < b.k end}
local objs = {}
for i, k in ipairs({4, 2, 5, 1, 3}) do objs[i] = setmetatable({k = k}, mt) end
table.sort(objs)
local keys = {}
for i = 1, #objs do keys[i] = objs[i].k end
print(table.concat(keys, " "))
print(pcall(table.sort, {3, "a", 1}) == false)
print(pcall(table.sort, {3, 1, 2}, function(a, b) error("stop") end) == false)
local one = {42}
table.sort(one)
print(show(one))
