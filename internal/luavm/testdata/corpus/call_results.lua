-- How many values a call hands on, and which, in every position a call can stand in: each case
-- prints its name, the count and the values.
local function show(name, ...)
  local parts = {}
  for i = 1, select('#', ...) do parts[#parts + 1] = tostring((select(i, ...))) end
  print(name, select('#', ...), table.concat(parts, ","))
end

local function id(...) return ... end
local function none() end
local function three() return 1, 2, 3 end
local function nils() return nil, nil end

-- A parenthesised call in a return keeps its first value only.
local cases = {
  {"paren lua", function() return (id("a", "b", "c")) end},
  {"paren host", function() return (string.upper("x")) end},
  {"paren twice", function() return ((three())) end},
  {"paren select", function() return (select(2, "a", "b", "c")) end},
  {"paren pcall", function() return (pcall(error, "e")) end},
  {"paren none", function() return (none()) end},
  {"paren gsub", function() return (("  y"):gsub("^%s+", "")) end},
  {"paren find", function() return (string.find("hello", "l")) end},
  {"paren unpack", function() return (unpack({7, 8, 9})) end},
  {"paren nils", function() return (nils()) end},
  {"paren vararg", function(...) return (...) end},
  {"paren method", function()
    local o = {f = function(self, a) return a, a, a end}
    return (o:f(5))
  end},
  -- The same after other values.
  {"after values", function() return 1, (three()) end},
  {"after values open", function() return 1, three() end},
  {"middle", function() return three(), 4 end},
  -- Open calls hand on everything.
  {"open lua", function() return id("a", "b", "c") end},
  {"open host", function() return string.find("hello", "l") end},
  {"open none", function() return none() end},
  {"open nils", function() return nils() end},
  -- Tail calls, open and closed.
  {"tail of paren", function() return id((three())) end},
  {"tail of open", function() return id(three()) end},
  {"tail host", function() return select(2, three()) end},
}
for _, c in ipairs(cases) do show(c[1], c[2]("p", "q")) end

-- A call that keeps one result, then a call with the rest open.
local function trim(s) return (s:gsub("^%s+", "")) end
local t = {}
table.insert(t, trim("  y"))
table.insert(t, trim("z"))
show("insert trimmed", unpack(t))
show("last argument", id(1, trim("  w")))
show("last argument open", id(1, three()))
show("first argument", id(three(), 9))

-- Table constructors.
show("ctor paren", unpack({(three())}))
show("ctor open", unpack({three()}))
show("ctor middle", unpack({three(), 10}))
show("ctor trimmed", unpack({trim("  v")}))
show("ctor none", unpack({none()}))
print("ctor count", #{three(), three()}, #{(three()), (three())})

-- Multiple assignment and locals.
local a, b, c = (three())
show("local paren", a, b, c)
local d, e, f, g = three()
show("local open", d, e, f, g)
local h, i = three(), 7
show("local middle", h, i)
local j, k
j, k = trim("  u"), trim("  s")
show("assign", j, k)
local x1, x2, x3 = id(nils())
show("local nils", x1, x2, x3)

-- Varargs passed on.
local function va(...) return ... end
local function va_paren(...) return (va(...)) end
local function va_count(...) return select('#', ...) end
show("vararg open", va(1, nil, 3))
show("vararg paren", va_paren(1, 2, 3))
show("vararg count", va_count(va(nil, nil)))
show("vararg trailing", va(three()))

-- Metamethods that are functions returning several values keep one.
local mt = {
  __index = function(_, key) return key .. "!", "extra" end,
  __call = function(_, a1) return a1, a1 .. a1 end,
  __concat = function() return "cat", "extra" end,
  __add = function() return 42, 43 end,
  __unm = function() return -1, -2 end,
}
local obj = setmetatable({}, mt)
show("index", obj.key)
show("index in call", id(obj.key))
show("call open", obj("c"))
show("call paren", (obj("c")))
show("call in return", (function() return obj("d") end)())
show("call paren in return", (function() return (obj("d")) end)())
show("concat", obj .. "x")
show("add", obj + 1)
show("unm", -obj)

-- Protected calls.
show("pcall ok", pcall(three))
show("pcall paren", (pcall(three)))
show("pcall fail", pcall(error, "boom", 0))
show("pcall nested", pcall(pcall, error, "x", 0))
show("xpcall", xpcall(function() return (three()) end, print))

-- Generic for over a function returning more than it needs.
local sum = 0
for n, m in function(_, prev)
  if prev >= 3 then return nil end
  return prev + 1, prev * 10, "ignored"
end, nil, 0 do
  sum = sum + n + m
end
show("generic for", sum)

-- Loops that call with fixed results, then return everything.
local function loop_then_open()
  local acc = 0
  for n = 1, 3 do acc = acc + (select(n, 10, 20, 30)) end
  return acc, id(acc)
end
show("loop then open", loop_then_open())
local function strings_then_open(s)
  local first = (s:find("b"))
  local rest = (s:gsub("b", "B"))
  return first, rest, s:find("c")
end
show("strings then open", strings_then_open("abcabc"))
