for i = 10, 1, -3 do io = nil; print(i) end
for i = 1, 0 do print("never") end
for i = 1, 2, 0.5 do print(i * 2) end
local x = 0
repeat x = x + 1 until x >= 5
print(x)
while true do x = x + 1; if x > 8 then break end end
print(x)
local function classify(n)
  if n < 0 then return "neg" elseif n == 0 then return "zero" else return "pos" end
end
print(classify(-1), classify(0), classify(1))
print(1 and 2, nil and 1, false or "d", nil or false, not nil, not 0)
print(1 < 2, "a" < "b", "abc" < "abd", 2 <= 2, "10" + 5, "0x10" + 0, 10 .. 20)
print(7 % 3, -7 % 3, 7 % -3, 2 ^ 10, 7 / 2, -(-3))
print(#"hello", #"")
local s = "x"
for i = 1, 5 do s = s .. i end
print(s)
print(type(nil), type(1), type("s"), type({}), type(print), type(true))
print(tonumber("  12  "), tonumber("z", 36), tonumber("ff", 16), tonumber("8", 8), tonumber(nil))
print(tostring(12), tostring(true), tostring(nil))
