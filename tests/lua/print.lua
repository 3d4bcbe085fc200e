-- torvanel.print(text): what the Java print method receives (read back through test.printed,
-- which answers every text as UTF-8), the argument errors, and print from inside a callback.
local check = require "check"
local bridge = require "bridge"
require "torvanel"

local MISSING = "Torvanel -> Missing 'text' parameter in print(text)!"
local NOT_TEXT = "Torvanel -> 'text' parameter in print(text) must be a string or a number!"

local REPLACEMENT = "\239\191\189"  -- U+FFFD
local EMOJI = "\240\159\152\128"    -- U+1F600, four bytes

local function printed()
  return check.pack(torvanel.callJava("test.printed"))
end

local function clearPrinted()
  torvanel.callJava("test.clearPrinted")
  check.eq(printed().n, 0, "printed after clearing")
end

local function checkMonitorFree(what) bridge.checkMonitorFree(what, "pr.ping") end

local long = string.rep("0123456789", 10000)

-- { value printed, text Java receives as UTF-8 }
local cases = {
  { "hello", "hello" },
  { "", "" },
  { "two words\tand a tab\nand a new line", "two words\tand a tab\nand a new line" },
  { "a%sb%d", "a%sb%d" },
  { "%n%n%s%%", "%n%n%s%%" },
  { "12", "12" },
  { 12, "12" },
  { 0.5, "0.5" },
  { -3, "-3" },
  { 1e100, "1e+100" },
  { 2 ^ 53, "9.007199254741e+15" },
  { 1 / 3, "0.33333333333333" },
  { 1 / 0, "inf" },
  { -1 / 0, "-inf" },
  { "a\0b", "a" },
  { "\0abc", "" },
  { "tail\0", "tail" },
  { "\195\169\226\130\172", "\195\169\226\130\172" },  -- two- and three-byte UTF-8: e-acute, euro
  { EMOJI, EMOJI },
  { "x" .. EMOJI .. "y" .. EMOJI, "x" .. EMOJI .. "y" .. EMOJI },
  { "\255", REPLACEMENT },
  { "a\128b", "a" .. REPLACEMENT .. "b" },
  { "\226\130", REPLACEMENT },  -- three-byte sequence cut short at the end
  { "\237\159\191", "\237\159\191" },  -- U+D7FF, the last code point before the surrogates
  -- Read as standard UTF-8: Java's own two-byte NUL and encoded surrogates are invalid, one
  -- U+FFFD a byte, so a text never holds a U+0000.
  { "\192\128", REPLACEMENT:rep(2) },
  { "a\192\128b", "a" .. REPLACEMENT:rep(2) .. "b" },
  { "\237\160\128", REPLACEMENT:rep(3) },  -- U+D800 as three bytes
  { "\237\160\189\237\184\128", REPLACEMENT:rep(6) },  -- U+1F600 as a surrogate pair
  { long, long },
}

-- Numbers are handed over as Lua's own text of them.
for _, case in ipairs(cases) do
  if type(case[1]) == "number" then check.eq(tostring(case[1]), case[2], "Lua's text") end
end
table.insert(cases, { 0 / 0, tostring(0 / 0) })

for i, case in ipairs(cases) do
  clearPrinted()
  check.eq(check.pack(torvanel.print(case[1])).n, 0, "print results, case " .. i)
  check.same(printed(), { case[2] }, "printed, case " .. i)
end

-- Several prints reach Java once each, in order.
do
  clearPrinted()
  for i = 1, 5 do torvanel.print("line " .. i) end
  check.same(printed(), { "line 1", "line 2", "line 3", "line 4", "line 5" }, "five prints")
end

-- Argument errors: Java is not called.
do
  local function f() end
  local cases = {
    { MISSING, { n = 0 } },
    { MISSING, { n = 2, "a", "b" } },
    { MISSING, { n = 2, nil, nil } },
    { MISSING, { n = 2, 1, "x" } },
    { MISSING, { n = 3, "a", "b", "c" } },
    { NOT_TEXT, { n = 1, true } },
    { NOT_TEXT, { n = 1, false } },
    { NOT_TEXT, { n = 1, nil } },
    { NOT_TEXT, { n = 1, {} } },
    { NOT_TEXT, { n = 1, setmetatable({}, { __tostring = function() return "t" end }) } },
    { NOT_TEXT, { n = 1, f } },
    { NOT_TEXT, { n = 1, coroutine.create(f) } },
    { NOT_TEXT, { n = 1, newproxy(false) } },
  }
  clearPrinted()
  for i, case in ipairs(cases) do
    check.fails(case[1], torvanel.print, unpack(case[2], 1, case[2].n))
    check.eq(printed().n, 0, "printed after error case " .. i)
  end
  check.fails(MISSING, function() torvanel:print("text") end)
  check.fails(NOT_TEXT, function() torvanel:print() end)
  check.eq(printed().n, 0, "printed after the colon calls")
  checkMonitorFree("after the print errors")

  -- and print works as before
  torvanel.print("after the errors")
  check.same(printed(), { "after the errors" }, "printed after the errors")
end

-- print from a callback that _update runs while it holds the monitor.
do
  clearPrinted()
  torvanel.register("pr.cb", function(text, n)
    torvanel.print(text)
    torvanel.print(n)
    check.fails(MISSING, torvanel.print)
  end)
  bridge.queue("pr.cb", "2#S6*inside#N2*42#")
  check.eq(printed().n, 0, "printed before the pass")
  torvanel._update()
  check.same(printed(), { "inside", "42" }, "printed from the callback")
  checkMonitorFree("after print inside a callback")
end
