-- Error values and protected calls; messages without positions agree everywhere.
print(pcall(error, "plain", 0))
local t = {}
local ok, e = pcall(error, t)
print(ok, e == t)
print(type(select(2, pcall(function() error({code = 7}) end))))
local ok2, e2 = pcall(function() error({code = 7}) end)
print(ok2, e2.code)
print(select('#', pcall(function() return 1, 2, 3 end)))
print(pcall(function(...) return ... end, "a", "b"))
print(xpcall(function() error("deep", 0) end, function(m) return "H:" .. m end))
print(xpcall(function() return "fine" end, print))
local ok3 = pcall(function() local x = nil; return x + 1 end)
print(ok3)
-- Nested protected calls keep the outer state intact.
local depth = 0
local function nest(n)
  if n == 0 then error("bottom", 0) end
  depth = depth + 1
  local ok4, msg = pcall(nest, n - 1)
  return msg
end
print(nest(5), depth)
-- Errors raised inside metamethods reach the protected call.
local bad = setmetatable({}, {__index = function() error("from index", 0) end})
print(pcall(function() return bad.x end))
local badadd = setmetatable({}, {__add = function() error({"tbl"}) end})
local ok5, e5 = pcall(function() return badadd + 1 end)
print(ok5, type(e5), e5[1])
-- assert passes its arguments through and raises its message.
print(assert(1, 2, 3))
print((pcall(assert, false, "custom")))
print((pcall(assert, nil)))
-- An upvalue of a frame outside the protected call stays open.
local shared = 0
local function bump() shared = shared + 1 end
pcall(function() bump(); error("x") end)
bump()
print(shared)
