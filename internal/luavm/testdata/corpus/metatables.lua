local V = {}
V.__index = V
V.__add = function(a, b) return setmetatable({x = a.x + b.x}, V) end
V.__eq = function(a, b) return a.x == b.x end
V.__lt = function(a, b) return a.x < b.x end
V.__le = function(a, b) return a.x <= b.x end
V.__concat = function(a, b)
  local ax = type(a) == "table" and a.x or a
  local bx = type(b) == "table" and b.x or b
  return "V" .. ax .. "|" .. bx
end
V.__call = function(self, y) return self.x + y end
V.__unm = function(a) return setmetatable({x = -a.x}, V) end
V.__len = function(a) return 42 end
V.__tostring = function(a) return "V(" .. a.x .. ")" end
function V.new(x) return setmetatable({x = x}, V) end
function V:double() return V.new(self.x * 2) end

local a, b = V.new(1), V.new(2)
print((a + b).x, a == V.new(1), a ~= b, a < b, b <= a, a > b)
print(a .. b, a .. "s", 3 .. a)
print(a(10), (-a).x, a:double().x)
print(tostring(a))
print(a.missing, rawget(a, "double"))

local log = {}
local proxy = setmetatable({}, {
  __index = function(t, k) log[#log + 1] = "get " .. k; return k .. "?" end,
  __newindex = function(t, k, v) log[#log + 1] = "set " .. k; rawset(t, k, v) end,
})
print(proxy.a)
proxy.b = 1
proxy.b = 2
print(proxy.b, #log, log[1], log[2])

local chain = setmetatable({}, {__index = setmetatable({}, {__index = {deep = "found"}})})
print(chain.deep)
local protected = setmetatable({}, {__metatable = "locked"})
print(getmetatable(protected))
print((pcall(setmetatable, protected, {})))
