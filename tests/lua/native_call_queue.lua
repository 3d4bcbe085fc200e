-- nativeCallLua from Java: what it queues (the id in standard UTF-8, the block's exact bytes,
-- Java's own number encoding) and what it throws back to Java, queuing nothing.
local check = require "check"
local bridge = require "bridge"
require "torvanel"

local NULL_ARRAY = "Torvanel -> Error in byte array object from Java in nativeCallLua(id, ...)!"
local EMPTY_ARRAY = "Torvanel -> Error in byte array size from Java in nativeCallLua(id, ...)!"
local NULL_ID = "Torvanel -> Null 'id' parameter in nativeCallLua(...) method!"
local notFound = bridge.notFound

-- The two ways of queuing: the exact bytes of a block, and Java's Torvanel.callLua(id, values).
local queueBlock = bridge.queue
local function queueValues(id, ...)
  check.eq(torvanel.callJava("test.callLuaArgs", id, ...), "",
           "test.callLuaArgs " .. check.show(id))
end
local queueWays = {
  { "test.callLua", function(id) queueBlock(id, "1#S2*hi#") end },
  { "test.callLuaArgs", function(id) queueValues(id, "hi") end },
}

local log = bridge.deliveries()

-- UTF-8 (four bytes) and modified UTF-8 (a surrogate pair, three bytes each) of a code point
-- outside the Basic Multilingual Plane.
local function utf8(cp)
  return string.char(0xF0 + math.floor(cp / 0x40000), 0x80 + math.floor(cp / 0x1000) % 64,
                     0x80 + math.floor(cp / 0x40) % 64, 0x80 + cp % 64)
end
local function modifiedUtf8(cp)
  local function three(unit)
    return string.char(0xE0 + math.floor(unit / 0x1000), 0x80 + math.floor(unit / 0x40) % 64,
                       0x80 + unit % 64)
  end
  local v = cp - 0x10000
  return three(0xD800 + math.floor(v / 0x400)) .. three(0xDC00 + v % 0x400)
end
check.eq(utf8(0x1F600), "\240\159\152\128", "UTF-8 of U+1F600")
check.eq(modifiedUtf8(0x1F600), "\237\160\189\237\184\128", "modified UTF-8 of U+1F600")

-- The id Java queues, the id it is delivered under (the same text in standard UTF-8, the form
-- Lua writes) and the Lua ids that must not match it (the modified UTF-8 forms that
-- GetStringUTFChars gives).
local idCases = {
  { "emoji", utf8(0x1F600), utf8(0x1F600), { modifiedUtf8(0x1F600) } },
  { "emoji in text", "go " .. utf8(0x1F680) .. "!", "go " .. utf8(0x1F680) .. "!",
    { "go " .. modifiedUtf8(0x1F680) .. "!" } },
  { "highest code point", utf8(0x10FFFF), utf8(0x10FFFF), { modifiedUtf8(0x10FFFF) } },
  -- An id from Lua ends at its first NUL; the one Java queued is looked up the same way.
  { "NUL inside", "a\0b", "a\0b", { "a\192\128b" } },
  { "BMP text", "\195\169\229\173\151", "\195\169\229\173\151", {} },
  -- Long ids and short ones take different roads in: ids of 85 UTF-16 units and fewer, and
  -- longer ones, of one-, two-, three-byte characters and surrogate pairs.
  { "85 ASCII units", string.rep("a", 85), string.rep("a", 85), {} },
  { "86 ASCII units", string.rep("a", 86), string.rep("a", 86), {} },
  { "85 two-byte units", string.rep("\195\169", 85), string.rep("\195\169", 85), {} },
  { "85 three-byte units", string.rep("\229\173\151", 85), string.rep("\229\173\151", 85),
    {} },
  { "86 three-byte units", string.rep("\229\173\151", 86), string.rep("\229\173\151", 86),
    {} },
  { "42 pairs and a letter", string.rep(utf8(0x1F600), 42) .. "z",
    string.rep(utf8(0x1F600), 42) .. "z", { string.rep(modifiedUtf8(0x1F600), 42) .. "z" } },
  { "a pair at units 85 and 86", string.rep("a", 84) .. utf8(0x1F600),
    string.rep("a", 84) .. utf8(0x1F600), { string.rep("a", 84) .. modifiedUtf8(0x1F600) } },
  { "300 units", string.rep("id", 150), string.rep("id", 150), {} },
}

-- Each id arrives under its standard UTF-8 form only, whichever way Java queued it.
for _, way in ipairs(queueWays) do
  for _, case in ipairs(idCases) do
    local what = way[1] .. ", " .. case[1]
    torvanel.register(case[3], log:callback("standard"))
    for _, other in ipairs(case[4]) do torvanel.register(other, log:callback("other")) end
    way[2](case[2])
    torvanel._update()
    check.eq(#log, 1, what .. ": calls delivered")
    check.eq(log[1][1], "standard", what .. ": callback called")
    check.same(log[1][2], { "hi" }, what .. ": arguments")
    log:clear()

    -- With only the other forms registered, the call finds no callback.
    torvanel.remove(case[3])
    if #case[4] > 0 then
      way[2](case[2])
      check.fails(notFound(case[3]), function() torvanel._update() end)
      check.eq(#log, 0, what .. ": other forms called")
    end
    torvanel.removeAll()
  end
end

-- Blocks are queued with every byte: NUL bytes and bytes above 0x7F anywhere, and a payload
-- running up to the very end of the block.
do
  local allBytes = {}
  for b = 255, 0, -1 do allBytes[#allBytes + 1] = string.char(b) end
  allBytes = table.concat(allBytes)
  local cases = {
    { "2#S3*\0\128\255#S1*\0#", { "\0\128\255", "\0" } },
    { "1#S256*" .. allBytes .. "#", { allBytes } },
    { "1#S1*\0#\0\0\200", { "\0" } },
    { "1#S1*\0#\0", { "\0" } },
    { "\2551#S1*a#", {} },  -- a first byte that no block starts with: no values
    { "\255", {} },
    { "1#S65536*" .. string.rep(allBytes, 256) .. "#", { string.rep(allBytes, 256) } },
  }
  torvanel.register("bytes", log:callback("bytes"))
  for _, case in ipairs(cases) do queueBlock("bytes", case[1]) end
  torvanel._update()
  check.eq(#log, #cases, "byte blocks delivered")
  for i, case in ipairs(cases) do
    check.same(log[i][2], case[2], "byte block " .. i)
  end
  torvanel.removeAll()
  log:clear()
end

-- Torvanel.callLua writes Java's values: strings as UTF-8 bytes (NUL included), booleans, and
-- numbers at full precision. The numbers Lua hands to Java (through callJava) cross exactly too,
-- so 1234567.891 and 2^53 reach Java, and come back, as they were.
do
  torvanel.register("values", log:callback("values"))
  queueValues("values", 1234567.891, 0.1, -2.5, 1e-10, 2^53, true, false, "x\0y", "", nil)
  queueValues("values")
  torvanel._update()
  check.eq(#log, 2, "value calls delivered")
  check.same(log[1][2], { 1234567.891, 0.1, -2.5, 1e-10, 2^53, true, false, "x\0y", "", "" },
             "values from Java")
  check.same(log[2][2], { n = 0 }, "no values from Java")
  torvanel.removeAll()
  log:clear()
end

-- Java's own number text, as Torvanel.callLua writes it for numbers it computed itself, arrives
-- with every digit.
do
  torvanel.register("number", log:callback("number"))
  local numbers = {
    { "1#N11*1234567.891#", 1234567.891 },
    { "1#N18*0.3333333333333333#", 1 / 3 },
    { "1#N22*1.7976931348623157E308#", 1.7976931348623157e308 },
    { "1#N9*4.9E-324#", 4.9e-324 },
  }
  for _, case in ipairs(numbers) do queueBlock("number", case[1]) end
  torvanel._update()
  check.eq(#log, #numbers, "number calls delivered")
  for i, case in ipairs(numbers) do check.same(log[i][2], { case[2] }, "number " .. case[1]) end
  torvanel.removeAll()
  log:clear()
end

-- Failures are thrown to Java with their text, and queue nothing: the queue stays as it was,
-- ids and blocks still paired.
do
  torvanel.register("a", log:callback("a"))
  torvanel.register("b", log:callback("b"))
  local failures = {
    { "test.callLuaNull", { "a" }, NULL_ARRAY },
    { "test.callLuaEmpty", { "a" }, EMPTY_ARRAY },
    { "test.callLuaNullId", { "0#" }, NULL_ID },
    { "test.callLuaNull", { "" }, NULL_ARRAY },
    { "test.callLuaEmpty", { utf8(0x1F600) }, EMPTY_ARRAY },
  }
  for _, case in ipairs(failures) do
    check.eq(torvanel.callJava(case[1], unpack(case[2])), case[3], case[1])
    check.eq(torvanel._update(), nil, case[1] .. ": pass")
    check.eq(#log, 0, case[1] .. ": calls delivered")
  end
  queueBlock("a", "1#N1*1#")
  for _, case in ipairs(failures) do
    check.eq(torvanel.callJava(case[1], unpack(case[2])), case[3], case[1] .. " between calls")
  end
  queueBlock("b", "1#N1*2#")
  torvanel._update()
  check.eq(#log, 2, "calls delivered around the failures")
  check.eq(log[1][1], "a", "first callback")
  check.same(log[1][2], { 1 }, "first arguments")
  check.eq(log[2][1], "b", "second callback")
  check.same(log[2][2], { 2 }, "second arguments")
  torvanel.removeAll()
  log:clear()
end
