-- Cycles, closures and strings dropped in loops; a finished run prints only the checksums.
local sum = 0
for i = 1, 30000 do
  local a = {}
  local b = {a = a, n = i}
  a.b = b
  a.f = function() return b.n end
  sum = sum + a.f()
end
print(sum)
local keep = {}
for i = 1, 30000 do
  local s = tostring(i) .. "-" .. i
  if i % 1000 == 0 then keep[#keep + 1] = s end
end
collectgarbage()
print(#keep, keep[1], keep[30])
local mt = {__concat = function(x, y)
  local t = {}
  for k = 1, 10 do t[k] = {} end
  return (type(x) == "table" and "T" or x) .. (type(y) == "table" and "T" or y)
end}
local obj = setmetatable({}, mt)
local out
for i = 1, 2000 do out = "a" .. i .. obj .. "b" .. obj end
print(out)
