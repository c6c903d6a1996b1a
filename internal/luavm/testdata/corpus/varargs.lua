local function count(...) return select('#', ...) end
print(count(), count(nil), count(1, nil, nil))
local function pass(...) return ... end
print(pass(1, 2, 3))
print((pass(1, 2, 3)))
local function tail(...) local a, b = ... ; return b, a end
print(tail("x", "y", "z"))
local t = {pass(4, 5, 6)}
print(#t, t[1], t[3])
local u = {pass(4, 5, 6), 7}
print(#u, u[1], u[2])
print(select(-1, "a", "b", "c"))
print(select(2, "a", "b", "c"))
local function old(...) return arg and arg.n end
print(old(1, 2, 3))
print(unpack({1, 2, 3}, 2))
print(unpack({1, 2, 3}, 2, 3))
local function many() return 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 end
print(many())
