-- string.format over the conversions both interpreters share.
local cases = {
  {"%d", 3}, {"%d", -42}, {"%5d|%-5d|%05d", 7, 7, 7}, {"%+d % d", 5, 5}, {"%.3d", 7},
  {"%i", 12}, {"%x %X %#x", 255, 255, 255}, {"%o", 8},
  {"%f", 3.14159}, {"%.2f", 3.14159}, {"%5.2f", 3.14159}, {"%-8.3f|", 2.5}, {"%010.3f", -2.5},
  {"%e", 12345.678}, {"%.2E", 0.000123}, {"%g", 0.1}, {"%g", 100000}, {"%g", 2.5},
  {"%g", 1e-5}, {"%.3g", 1234.5}, {"%G", 1e-10},
  {"%s", "hi"}, {"%10s|", "right"}, {"%-10s|", "left"}, {"%.2s", "abcdef"}, {"%s", 42},
  {"%s and %s", "a", "b"}, {"%%"}, {"100%% sure"}, {"%c%c%c", 76, 117, 97},
  {"%q", 'quote " and \\ backslash'}, {"%5.1s|", "xyz"},
  {"[%3d][%-3d]", 1, 2}, {"%s", "%d"}, {"%d items", "12"},
}
for _, c in ipairs(cases) do
  print(string.format(c[1], select(2, unpack(c))))
end
print(string.format("%s", "only"), "extra values dropped")
print(("%d-%d"):format(1, 2))
