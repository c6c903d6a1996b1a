-- The pattern functions over text as rules see it: find, match, gmatch and gsub.
local words = {"alpha", "beta", "gamma", "delta", "https://example.org/path?q=1", "user@example.com",
               "2026-12-15", "12:30:45", "The quick brown fox", "  padded  ", "x=1,y=2,z=3"}
local lines = {}
for i = 1, 200 do
  lines[i] = words[i % #words + 1] .. " " .. i .. " " .. words[(i * 7) % #words + 1] .. " end"
end
local text = table.concat(lines, "\n")

local found, matched, count, replaced = 0, 0, 0, 0
for round = 1, 500 do
  for i = 1, #lines do
    local l = lines[i]
    if string.find(l, "%d+") then found = found + 1 end
    if l:find("example", 1, true) then found = found + 1 end
    local y, m, d = l:match("(%d%d%d%d)%-(%d%d)%-(%d%d)")
    if y then matched = matched + 1 end
    if l:match("^%s*(.-)%s*$") then matched = matched + 1 end
    local s, n = l:gsub("%a+", "w")
    replaced = replaced + n
  end
  for w in text:gmatch("%a+") do count = count + #w end
  for k, v in text:gmatch("(%w+)=(%w+)") do count = count + 1 end
  local s, n = text:gsub("(%w+)@(%w+)", "%2 at %1")
  replaced = replaced + n
end
print(found, matched, count, replaced)
