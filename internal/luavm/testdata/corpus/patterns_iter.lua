-- gmatch and find in loops: each match as it comes, anchors, empty matches, captures, many
-- distinct patterns.
local function collect(s, p)
  local out = {}
  for a, b in string.gmatch(s, p) do out[#out + 1] = tostring(a) .. (b and ("/" .. tostring(b)) or "") end
  return table.concat(out, " ")
end
print(collect("one two  three", "%a+"))
print(collect("k1=v1, k2=v2", "(%w+)=(%w+)"))
print(collect("abc", ""))
print(collect("abc", "x*"))
print(collect("hello world", "()o"))
print(collect("(a(b)c) (d)", "%b()"))
print(collect("abab", "(a)(b)"))
print(collect("", "%a*"))
-- Breaking out early and starting again.
local n = 0
for w in ("a b c d e"):gmatch("%a") do n = n + 1 if n == 2 then break end end
print(n)
local it, state = ("x1 y2 z3"):gmatch("(%a)(%d)")
print(it(state)) print(it(state)) print(it(state)) print(it(state))
-- Many distinct patterns, more than any cache holds, each still right.
local s = ""
for i = 1, 100 do s = s .. "k" .. i .. ";" end
local ok = 0
for i = 1, 100 do
  local a, b = s:find("k" .. i .. ";")
  local c, d = s:find("k" .. i .. ";", 1, true)
  if a == c and b == d then ok = ok + 1 end
end
print(ok)
-- The same pattern over and over, with find, match and gsub.
local count = 0
for i = 1, 200 do
  local line = "item " .. i .. " of 200"
  if line:find("%d+ of") then count = count + 1 end
  local num = line:match("(%d+)")
  count = count + tonumber(num)
  count = count + select(2, line:gsub("%d", "#"))
end
print(count)
print(string.find("abc", "b", -1), string.find("abc", "b", -2), string.find("", ""))
print(string.find("a+b", "+", 1, true), string.find("aXb", "%u"), string.match("  pad  ", "^%s*(.-)%s*$"))
