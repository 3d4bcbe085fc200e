-- torvanel.callJava(id, ...) towards Java: the exact parameter block luaCalling receives
-- (recorded by test.record, read back with test.lastBlock) and the id it receives (a handler
-- registered with test.recordAs is found only under exactly that id).
local check = require "check"
require "torvanel"

local call = torvanel.callJava

local function recordCount() return call("test.recordCount") end

-- Sends the values to test.record and answers the block Java received.
local function sent(...)
  local before = recordCount()
  check.eq(check.pack(call("test.record", ...)).n, 0, "test.record results")
  check.eq(recordCount(), before + 1, "calls recorded")
  check.same(check.pack(call("test.lastId")), { "test.record" }, "recorded id")
  local block = check.pack(call("test.lastBlock"))
  check.eq(block.n, 1, "test.lastBlock results")
  return block[1]
end

local zero = tonumber("0")
local negativeZero = -zero
local nan = zero / zero
local inf = 1 / zero

-- { parameters, block }
local cases = {
  { { n = 0 }, "0#" },
  { { n = 3, true, 1.5, "abc" }, "3#B1#N3*1.5#S3*abc#" },
  { { n = 2, nil, false }, "2#S0*#B0#" },
  { { n = 2, 1234567, "a#b" }, "2#N7*1234567#S3*a#b#" },
  { { n = 1, 3.14159265 }, "1#N10*3.14159265#" },
  { { n = 1, nil }, "1#S0*#" },
  { { n = 3, nil, nil, nil }, "3#S0*#S0*#S0*#" },
  { { n = 1, "" }, "1#S0*#" },
  { { n = 2, true, true }, "2#B1#B1#" },
  { { n = 1, "a\0b" }, "1#S3*a\0b#" },
  { { n = 1, "\0" }, "1#S1*\0#" },
  { { n = 1, "*#*" }, "1#S3**#*#" },
  { { n = 1, "2#B1#B0#" }, "1#S8*2#B1#B0##" },
  { { n = 1, "\128\200\255\0\1" }, "1#S5*\128\200\255\0\1#" },
  { { n = 1, "\240\159\152\128" }, "1#S4*\240\159\152\128#" },  -- not re-encoded
  { { n = 1, "%s%d%n" }, "1#S6*%s%d%n#" },
  { { n = 1, "12" }, "1#S2*12#" },  -- a numeric string stays a string
  { { n = 4, "x", nil, 7, false }, "4#S1*x#S0*#N1*7#B0#" },
}

-- Number texts: C's %.*g with the fewest digits from 6 to 17 that read back as the same number.
local numbers = {
  { 0, "0" },
  { 42, "42" },
  { -2.25, "-2.25" },
  { 1 / 3, "0.3333333333333333" },
  { 2 / 3, "0.6666666666666666" },
  { 0.1, "0.1" },
  { 100000, "100000" },
  { 999999, "999999" },
  { 999999.4, "999999.4" },
  { 999999.5, "999999.5" },
  { 1000000, "1e+06" },
  { 1234565, "1234565" },
  { 1234567, "1234567" },
  { -1234567, "-1234567" },
  { 123456.5, "123456.5" },
  { 123456.7, "123456.7" },
  { 3.14159265, "3.14159265" },
  { 14999.99, "14999.99" },
  { 1735000000123, "1735000000123" },
  { 9876543210, "9.87654321e+09" },
  { 0.0001, "0.0001" },
  { 0.000099999996, "9.9999996e-05" },
  { 0.00001, "1e-05" },
  { -1.5e-7, "-1.5e-07" },
  { 1e100, "1e+100" },
  { 1e300, "1e+300" },
  { 1.7976931348623157e308, "1.7976931348623157e+308" },
  { 5e-324, "4.94066e-324" },
  { 2 ^ 53, "9007199254740992" },
  { negativeZero, "-0" },
  { inf, "inf" },
  { -inf, "-inf" },
}
check.eq(1 / negativeZero, -inf, "negative zero is negative")
for _, number in ipairs(numbers) do
  if number[1] - number[1] == 0 then  -- finite
    check.eq(tonumber(number[2]), number[1], number[2] .. " reads back as the number")
  end
end

for _, number in ipairs(numbers) do
  local text = number[2]
  table.insert(cases, { { n = 1, number[1] }, "1#N" .. #text .. "*" .. text .. "#" })
end

for i, case in ipairs(cases) do
  check.eq(sent(unpack(case[1], 1, case[1].n)), case[2], "block of case " .. i)
end

-- NaN is written with its sign, as C's %g writes it. A Lua that keeps the sign of a NaN shows
-- it in its own %g; LuaJIT keeps one NaN of its own, so there either sign is right.
do
  local keepsNanSign = string.format("%g", nan) ~= string.format("%g", -nan)
  for _, value in ipairs({ nan, -nan }) do
    local block = sent(value)
    local expected
    if keepsNanSign then
      local text = string.format("%g", value)
      expected = "1#N" .. #text .. "*" .. text .. "#"
    else
      expected = block == "1#N4*-nan#" and block or "1#N3*nan#"
    end
    check.eq(block, expected, "block of a NaN")
  end
end

-- Many parameters, and long strings: the count and the lengths in bytes.
do
  local values, items = { n = 300 }, {}
  for i = 1, 300 do
    local kind = i % 3
    if kind == 0 then
      values[i], items[i] = i % 2 == 0, i % 2 == 0 and "B1#" or "B0#"
    elseif kind == 1 then
      values[i], items[i] = i, "N" .. #tostring(i) .. "*" .. i .. "#"
    else
      values[i], items[i] = "s" .. i, "S" .. #("s" .. i) .. "*s" .. i .. "#"
    end
  end
  check.eq(sent(unpack(values, 1, values.n)), "300#" .. table.concat(items), "300 parameters")

  local bytes = {}
  for b = 0, 255 do bytes[#bytes + 1] = string.char(b) end
  local all = table.concat(bytes)
  check.eq(sent(all), "1#S256*" .. all .. "#", "every byte value")

  local big = string.rep("#*\0x", 250000)
  check.eq(sent(big, big), "2#S1000000*" .. big .. "#S1000000*" .. big .. "#", "two 1 MB strings")
end

-- The id Java receives: the handler registered under an id is found only when luaCalling gets
-- that very id. Ids travel as Java strings: cut at the first NUL, four-byte UTF-8 as the same
-- character, invalid bytes as U+FFFD, Java's two-byte NUL C0 80 and encoded surrogates as well
-- (one U+FFFD a byte).
do
  -- { id registered (bytes as given to test.recordAs), id passed to callJava, id Java records }
  local ids = {
    { "wr.plain", "wr.plain", "wr.plain" },
    { "wr.%s%d%%", "wr.%s%d%%", "wr.%s%d%%" },
    { "wr.cut", "wr.cut\0tail", "wr.cut" },
    { "wr.", "wr.\0", "wr." },
    { "wr.\240\159\152\128", "wr.\240\159\152\128", "wr.\240\159\152\128" },
    { "wr.\195\169\226\130\172", "wr.\195\169\226\130\172", "wr.\195\169\226\130\172" },
    { "wr.\255", "wr.\255", "wr.\239\191\189" },
    { "wr.a\239\191\189\239\191\189b", "wr.a\192\128b", "wr.a\239\191\189\239\191\189b" },
    { "wr.\239\191\189\239\191\189\239\191\189", "wr.\237\160\128",
      "wr.\239\191\189\239\191\189\239\191\189" },
    { "", "", "" },
    { string.rep("k", 62), string.rep("k", 62), string.rep("k", 62) },
    { string.rep("l", 63), string.rep("l", 63), string.rep("l", 63) },
  }
  -- Each id three times: the first call makes its Java string, the later ones reuse it.
  for i, case in ipairs(ids) do
    call("test.recordAs", case[1])
    for round = 1, 3 do
      local what = "id case " .. i .. ", call " .. round
      local before = recordCount()
      check.eq(check.pack(call(case[2], "p", i)).n, 0, "results of " .. what)
      check.eq(recordCount(), before + 1, "recorded by " .. what)
      check.same(check.pack(call("test.lastId")), { case[3] }, "id of " .. what)
      check.same(check.pack(call("test.lastBlock")),
                 { "2#S1*p#N" .. #tostring(i) .. "*" .. i .. "#" }, "block of " .. what)
    end
    call("test.remove", case[1])
  end

  -- Ids alike at both ends, called in turn, more of them than can be kept together: each
  -- call reaches its own handler.
  local alike = {}
  for i = 1, 5 do
    alike[i] = "wr.alike-" .. string.rep(tostring(i), i) .. "-same-end"
    call("test.recordAs", alike[i])
  end
  for round = 1, 4 do
    for i, id in ipairs(alike) do
      call(id)
      check.same(check.pack(call("test.lastId")), { id }, "alike id " .. i .. ", round " .. round)
    end
  end
  for _, id in ipairs(alike) do call("test.remove", id) end

  -- Ids of one length that differ in one byte only, at each position in turn, for lengths
  -- around the sizes the id table compares in one piece (up to 4, 8 and 16 bytes) and up to
  -- the longest it keeps: each call reaches its own handler, also when it comes again.
  for _, length in ipairs({ 1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 24, 62 }) do
    local ids = {}
    for position = 1, length do
      ids[position] = string.rep("a", position - 1) .. "b" .. string.rep("a", length - position)
      call("test.recordAs", ids[position])
    end
    for round = 1, 2 do
      for position, id in ipairs(ids) do
        call(id)
        check.same(check.pack(call("test.lastId")), { id },
                   "id of " .. length .. " bytes differing at " .. position .. ", round " .. round)
      end
    end
    for _, id in ipairs(ids) do call("test.remove", id) end
  end

  -- A handler's own reply comes back as the results.
  call("test.recordAs", "wr.replying", "2#S2*hi#B1#")
  check.same(check.pack(call("wr.replying", 1)), { "hi", true }, "recordAs reply")
  check.same(check.pack(call("test.lastBlock")), { "1#N1*1#" }, "recordAs reply block")
  call("test.remove", "wr.replying")
end
