-- Small programs: classes with inheritance, a sort written in Lua, memoisation, queues.
local Animal = {}
Animal.__index = Animal
function Animal.new(name, sound)
  local self = setmetatable({}, Animal)
  self.name, self.sound = name, sound
  return self
end
function Animal:speak() return self.name .. " says " .. self.sound end
local Dog = setmetatable({}, {__index = Animal})
Dog.__index = Dog
function Dog.new(name) local d = Animal.new(name, "woof") return setmetatable(d, Dog) end
function Dog:fetch() return self.name .. " fetches" end
local d = Dog.new("rex")
print(d:speak(), d:fetch(), getmetatable(d) == Dog)

local function quicksort(t, lo, hi)
  lo, hi = lo or 1, hi or #t
  if lo >= hi then return t end
  local p, i = t[hi], lo - 1
  for j = lo, hi - 1 do
    if t[j] <= p then i = i + 1; t[i], t[j] = t[j], t[i] end
  end
  t[i + 1], t[hi] = t[hi], t[i + 1]
  quicksort(t, lo, i)
  quicksort(t, i + 2, hi)
  return t
end
local data, seed = {}, 42
for i = 1, 200 do seed = (seed * 1103515245 + 12345) % 2147483648; data[i] = seed % 1000 end
quicksort(data)
local sorted = true
for i = 2, #data do if data[i - 1] > data[i] then sorted = false end end
print(sorted, data[1], data[200])

local memo = {}
local function fibm(n)
  if n <= 2 then return 1 end
  local v = memo[n]
  if v then return v end
  v = fibm(n - 1) + fibm(n - 2)
  memo[n] = v
  return v
end
print(fibm(60))

local queue = {first = 1, last = 0, items = {}}
local function push(q, v) q.last = q.last + 1; q.items[q.last] = v end
local function pop(q) local v = q.items[q.first]; q.items[q.first] = nil; q.first = q.first + 1; return v end
for i = 1, 5 do push(queue, i * i) end
print(pop(queue), pop(queue), queue.last - queue.first + 1)

local a, b, c = (function() return 1, 2, 3 end)()
a, b = b, a
print(a, b, c)
local t = {n = 0}
function t:add(...) for _, v in ipairs({...}) do self.n = self.n + v end return self end
print(t:add(1, 2):add(3).n)
local words = {}
for w in (function() local i = 0 local list = {"x", "y", "z"} return function() i = i + 1 return list[i] end end)() do
  words[#words + 1] = w
end
print(#words, words[1] .. words[2] .. words[3])
local s = 0
for i = 1, 10 do
  if i % 2 == 0 then s = s + i elseif i % 3 == 0 then s = s - i else s = s + 1 end
end
print(s)
local env = {print = print}
local f = loadstring("x = 10 print(x)")
setfenv(f, env)
f()
print(x, env.x)
