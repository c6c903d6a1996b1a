-- Methods found through chains of __index tables and functions, field writes with and without
-- __newindex, and closures with many upvalues.
local Base = {}
Base.__index = Base
function Base.new(x) return setmetatable({x = x}, Base) end
function Base:get() return self.x end
function Base:name() return "base" end

local Mid = setmetatable({}, Base)
Mid.__index = Mid
function Mid:name() return "mid" end

local Leaf = setmetatable({}, Mid)
Leaf.__index = Leaf
local leaf = setmetatable({x = 3}, Leaf)
print(leaf:get(), leaf:name(), leaf.missing, Leaf.get == Base.get)

-- A function in the middle of the chain decides from there on.
local calls = 0
local Dyn = setmetatable({}, {__index = function(t, k) calls = calls + 1 return k .. "!" end})
Dyn.__index = Dyn
local d = setmetatable({}, Dyn)
print(d.foo, d.bar, calls, rawget(d, "foo"))

-- A metatable whose __index is absent, or false.
local plain = setmetatable({a = 1}, {})
print(plain.a, plain.b)
local falsy = setmetatable({}, {__index = false})
print((pcall(function() return falsy.x end)))

-- String methods go through the string metatable.
print(("abc"):upper(), ("x"):rep(3), #("hello"):sub(2))

-- Writes: a present key is assigned in place even with __newindex; an absent one goes to it.
local log = {}
local guarded = setmetatable({present = 1}, {__newindex = function(t, k, v) log[#log + 1] = k rawset(t, k, v) end})
guarded.present = 2
guarded.absent = 3
guarded.absent = 4
print(guarded.present, guarded.absent, table.concat(log, ","))
local proxy_store = {}
local proxy = setmetatable({}, {__index = proxy_store, __newindex = proxy_store})
proxy.k = "v"
print(rawget(proxy, "k"), proxy.k, proxy_store.k)
-- A key set to nil is absent again.
guarded.present = nil
guarded.present = 5
print(table.concat(log, ","))

-- Self calls on objects that are not tables.
print(pcall(function() local n = nil return n:method() end) == false)

-- Closures with many upvalues, shared between siblings and across loop iterations.
local function make(a, b, c, d, e)
  local function sum() return a + b + c + d + e end
  local function bump() a, e = a + 1, e * 2 end
  return sum, bump
end
local sum, bump = make(1, 2, 3, 4, 5)
print(sum()) bump() print(sum()) bump() print(sum())
local fs = {}
for i = 1, 5 do
  local j = i * 10
  fs[i] = function(k) return i + j + (k or 0) end
end
print(fs[1](), fs[3](1), fs[5](2))
local function counter()
  local n = 0
  return function() n = n + 1 return n end, function() return n end
end
local inc, get = counter()
for _ = 1, 1000 do inc() end
print(get())
local adders = {}
for i = 1, 2000 do adders[i] = function(x) return x + i end end
collectgarbage()
local total = 0
for i = 1, #adders do total = total + adders[i](1) end
print(total)
