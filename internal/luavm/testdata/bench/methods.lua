-- Objects with methods found through a chain of __index tables, and closures made and called.
local Base = {}
Base.__index = Base
function Base.new(x) return setmetatable({x = x, n = 0}, Base) end
function Base:get() return self.x end
function Base:bump(d) self.n = self.n + d return self end

local Mid = setmetatable({}, Base)
Mid.__index = Mid
function Mid.new(x) return setmetatable({x = x, n = 0}, Mid) end
function Mid:twice() return self:get() * 2 end

local Leaf = setmetatable({}, Mid)
Leaf.__index = Leaf
function Leaf.new(x) return setmetatable({x = x, n = 0}, Leaf) end
function Leaf:sum(o) return self:twice() + o:get() end

local objs = {}
for i = 1, 64 do
  if i % 3 == 0 then objs[i] = Base.new(i)
  elseif i % 3 == 1 then objs[i] = Mid.new(i)
  else objs[i] = Leaf.new(i) end
end
local leaf = Leaf.new(7)

local total = 0
for round = 1, 40000 do
  for i = 1, #objs do
    local o = objs[i]
    o:bump(1)
    total = total + o:get()
  end
  total = total + leaf:sum(objs[round % 64 + 1])
end

local function counter(start)
  local n = start
  return function(d) n = n + d return n end
end
local function compose(f, g) return function(x) return f(g(x)) end end

local acc = 0
for i = 1, 300000 do
  local c = counter(i)
  c(1)
  acc = acc + c(2)
  local h = compose(function(x) return x + 1 end, function(x) return x * 2 end)
  acc = acc + h(i)
end
print(total, acc, leaf.n)
