-- torvanel.callJava(id, ...) from Java: the values Lua gets for a result block (test.reply
-- answers the bytes it is given, malformed or not), and round trips through test.echo.
-- Values are compared with their number, as select('#', ...) counts them.
local check = require "check"
require "torvanel"

local call = torvanel.callJava

local zero = tonumber("0")
local inf = 1 / zero
local nan = zero / zero

local function reply(block) return check.pack(call("test.reply", block)) end

-- Well-formed blocks, and the liberties the reader takes: the count and string lengths read
-- as atoi reads them, number length digits ignored, closing bytes not checked, unknown tags
-- skipped as two-byte items that still count, bytes after the last item ignored.
-- { result block, values }
local blocks = {
  { "2#S2*ok#N2*42#", { "ok", 42 } },
  { "0#", { n = 0 } },
  { "#", { n = 0 } },
  { "#B1#", { n = 0 } },
  { "1#N9*2.5#", { 2.5 } },
  { "1#N*7#", { 7 } },
  { "1#Nxyz*7#", { 7 } },
  { "2#B1#Bx#", { true, false } },
  { "3#B0#B\0#B1#", { false, false, true } },
  { "1#S*#", { "" } },
  { "1#S-4*#", { "" } },
  { "1#S0*#", { "" } },
  { "1#Sx3*abc#", { "" } },
  { "1#S 3*abc#", { "abc" } },
  { "1#S+3*abc#", { "abc" } },
  { "1#S03*abc#", { "abc" } },
  { "1#S3x*abc#", { "abc" } },
  { " 2x#B1#B1#", { true, true } },
  { "02#B1#B0#", { true, false } },
  { "+1#B1#", { true } },
  { "\t\n 1#B1#", { true } },
  { "1x2#B1#B1#", { true } },
  { "-1#B1#", { n = 0 } },
  { "abc#B1#", { n = 0 } },
  { "2#Z#B1#", { true } },
  { "1#X#", { n = 0 } },
  { "3#B1#?#S1*z#", { true, "z" } },
  { "2#N1*1#5#B1#", { 1 } },  -- the number text ends at the first "#"
  { "2#B1xB0#", { true, false } },
  { "1#S1*ab", { "a" } },
  { "1#B1#garbage", { true } },
  { "1#S3*a\0b#", { "a\0b" } },
  { "1#S3*#*##", { "#*#" } },
  { "1#S5*a#*#b#", { "a#*#b" } },
  { "1#S6*\128\200\255\0\1\127#", { "\128\200\255\0\1\127" } },
  { "1#S8*2#B1#B0##", { "2#B1#B0#" } },
  { "4#N1*1#S1*2#B1#S0*#", { 1, "2", true, "" } },
}

-- Number texts, read as strtod reads them. { text, value }
local numbers = {
  { "42", 42 },
  { "-2.25", -2.25 },
  { "1.23457e+06", 1234570 },
  { "3.14159", 3.14159 },
  { "0.1", 0.1 },
  { "1e3", 1000 },
  { "1E-2", 0.01 },
  { "1.5e+3x", 1500 },
  { ".5", 0.5 },
  { "5.", 5 },
  { "+5", 5 },
  { "00012", 12 },
  { " 42", 42 },
  { "\t\n\v\f\r7", 7 },
  { "12abc", 12 },
  { "1,5", 1 },
  { "1e", 1 },
  { "1e+", 1 },
  { "0x1A", 26 },
  { "0X1p4", 16 },
  { "0x.8", 0.5 },
  { "-0x10", -16 },
  { " 0x10", 16 },
  { "0x", 0 },
  { "0xg", 0 },
  { "inf", inf },
  { "-inf", -inf },
  { "INFINITY", inf },
  { "Infinity", inf },
  { "infinite", inf },
  { " +inf", inf },
  { "nan", nan },
  { "-nan", nan },
  { "NaN(123)", nan },
  { "1e400", inf },
  { "-1e400", -inf },
  { "1e-400", 0 },
  { "2e-320", 2e-320 },
  { "4.94066e-324", 5e-324 },
  { "1.79769e+308", 1.79769e308 },
  { "999999999999999999999", 1e21 },
  { "", 0 },
  { "abc", 0 },
  { "-", 0 },
  { "+", 0 },
  { ".", 0 },
  { " ", 0 },
  { "e5", 0 },
}
for _, number in ipairs(numbers) do
  table.insert(blocks, { "1#N" .. #number[1] .. "*" .. number[1] .. "#", { number[2] } })
end

-- Malformed blocks: the reader stops with the values read so far.
local malformed = {
  { "3#B1#", { true } },  -- fewer items than the count
  { "4#N1*1#S1*c#B0#", { 1, "c", false } },
  { "1#", { n = 0 } },
  { "5", { n = 0 } },  -- no "#" after the count
  { "2#B1#B", { true } },  -- boolean cut after its tag
  { "2#B1#B1", { true } },  -- boolean without its closing byte
  { "1#Z", { n = 0 } },  -- unknown tag without its closing byte
  { "2#S2*ab#B", { "ab" } },
  { "1#S5*abc#", { n = 0 } },  -- string length past the end
  { "2#B0#S5*abc#", { false } },
  { "1#S3*abc", { n = 0 } },  -- string without its closing byte
  { "1#S4*abc", { n = 0 } },
  { "1#S2147483647*x#", { n = 0 } },
  { "1#S99999999999*x#", { n = 0 } },
  { "1#S3abc#", { n = 0 } },  -- string without "*"
  { "2#B1#S", { true } },
  { "1#N3#", { n = 0 } },  -- number without "*"
  { "2#B1#N3*1.5", { true } },  -- number without its closing "#"
  { "2#N3*1.5#N3*2.5", { 1.5 } },
  { "1#N*", { n = 0 } },
  { "2#S1*\0#N", { "\0" } },
  { "\255", { n = 0 } },  -- a first byte that no block starts with, alone
  { "\2551#B1#", { n = 0 } },  -- and before a block
  { "1#S1*\255#", { "\255" } },
}

for i, case in ipairs(blocks) do
  check.same(reply(case[1]), case[2], "block " .. i .. " " .. check.show(case[1]))
end
for i, case in ipairs(malformed) do
  check.same(reply(case[1]), case[2], "malformed block " .. i .. " " .. check.show(case[1]))
end

-- Signs of zero survive reading.
check.eq(1 / call("test.reply", "1#N2*-0#"), -inf, "-0 read")
check.eq(1 / call("test.reply", "1#N1*0#"), inf, "0 read")

-- A result of many values, as many as the Lua stack can take.
do
  local results = reply("7000#" .. string.rep("B1#", 6999) .. "N1*9#")
  check.eq(results.n, 7000, "7000 results")
  for i = 1, 6999 do
    if results[i] ~= true then check.eq(results[i], true, "result " .. i) end
  end
  check.eq(results[7000], 9, "last of 7000 results")
end

-- Round trips: the block the native writer makes, read back by the native reader. Numbers come
-- back exactly.
local negativeZero = -zero
local bytes = {}
for b = 0, 255 do bytes[#bytes + 1] = string.char(b) end
local allBytes = table.concat(bytes)
local big = string.rep("S9*#\0\255", 200000)

-- { values sent, values back }
local trips = {
  { { n = 0 }, { n = 0 } },
  { { true, false, true }, { true, false, true } },
  { { n = 3, nil, "", nil }, { "", "", "" } },
  { { "a\0b", "#", "*", "#*#", "x#y*z" }, { "a\0b", "#", "*", "#*#", "x#y*z" } },
  { { "\128", "\255\254", "\240\159\152\128", "\192\128" },
    { "\128", "\255\254", "\240\159\152\128", "\192\128" } },
  { { "2#B1#B0#", "1#S5*abc#" }, { "2#B1#B0#", "1#S5*abc#" } },
  { { allBytes, big }, { allBytes, big } },
  { { 0, 42, -2.25, 0.1, 1e300, -1e-300 }, { 0, 42, -2.25, 0.1, 1e300, -1e-300 } },
  { { 1234567, 3.14159265, 1 / 3, 999999.5, 123456.7, 0.00001 },
    { 1234567, 3.14159265, 1 / 3, 999999.5, 123456.7, 0.00001 } },
  { { 5e-324, 2 ^ 53, inf, -inf, nan }, { 5e-324, 2 ^ 53, inf, -inf, nan } },
  { { 1735000000123, 9876543210, 14999.99, 2 ^ 53 - 1, -2 ^ 63, 1.7976931348623157e308 },
    { 1735000000123, 9876543210, 14999.99, 2 ^ 53 - 1, -2 ^ 63, 1.7976931348623157e308 } },
  { { n = 5, "s", 1, true, nil, false }, { "s", 1, true, "", false } },
}
for i, trip in ipairs(trips) do
  local sent = trip[1]
  check.same(check.pack(call("test.echo", unpack(sent, 1, sent.n or #sent))), trip[2],
             "round trip " .. i)
end
check.eq(1 / call("test.echo", negativeZero), -inf, "-0 round trip")

do
  local values = {}
  for i = 1, 1000 do values[i] = i % 4 == 0 and ("v" .. i) or i % 4 == 1 and i or i % 2 == 0 end
  check.same(check.pack(call("test.echo", unpack(values, 1, 1000))), values, "1000 values")
end
