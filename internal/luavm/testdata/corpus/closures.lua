-- Upvalues shared between closures, closed at block exit and loop iteration.
local function counter()
  local n = 0
  return function() n = n + 1; return n end, function() return n end
end
local inc, get = counter()
inc(); inc()
print(get())

local fns = {}
for i = 1, 3 do fns[i] = function() return i end end
print(fns[1](), fns[2](), fns[3]())

local acc = {}
local j = 0
while j < 3 do
  j = j + 1
  local k = j * 10
  acc[j] = function() return k end
end
print(acc[1](), acc[2](), acc[3]())

local function outer()
  local x = 1
  local function mid()
    local function inner() x = x + 1; return x end
    return inner
  end
  return mid(), function() return x end
end
local bump, read = outer()
bump(); bump()
print(read())

-- Recursion through a local function and tail calls.
local function sum(n, acc2) if n == 0 then return acc2 end return sum(n - 1, acc2 + n) end
print(sum(10000, 0))
