local parts = {}
local s = ""
for i = 1, 20000 do
  s = s .. "x"
end
local n = 0
for i = 1, 300000 do
  local t = "item" .. i .. ":" .. (i * 2)
  n = n + #t
end
print(#s, n)
