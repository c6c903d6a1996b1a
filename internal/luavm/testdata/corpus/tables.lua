local t = {10, 20, 30, nil, 50}
print(#t == 5 or #t == 3, t[5])
local a = {}
for i = 1, 100 do a[i] = i end
local s = 0
for i, v in ipairs(a) do s = s + v end
print(s, #a)
a[#a] = nil
print(#a)
local keys = 0
for k, v in pairs({x = 1, y = 2, z = 3, 1, 2}) do keys = keys + 1 end
print(keys)
local n = {}
n[1.0] = "one"
n[2] = "two"
print(n[1], n[2.0])
print(next({}))
local m = {}
m[true] = "t"
m[false] = "f"
print(m[true], m[false])
local nested = {a = {b = {c = "deep"}}}
print(nested.a.b.c)
print(rawequal(t, t), rawequal(t, {}))
print((pcall(rawset, {}, nil, 1)))
local big = {}
for i = 1, 1000 do big[#big + 1] = i end
print(#big, big[1000])
local strkeys = {}
for i = 1, 50 do strkeys["k" .. i] = i end
local total = 0
for k, v in pairs(strkeys) do total = total + v end
print(total)
