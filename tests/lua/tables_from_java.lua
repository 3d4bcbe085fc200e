-- Java values as Lua tables, the same through the three roads from Java: a Handler's results
-- under torvanel.call, Torvanel.callLua and a request's Reply.send. Lists and arrays become
-- sequences, maps tables of their pairs; the edge cases of the mapping each take one rule,
-- and the values Java refuses (IllegalArgumentException) queue and answer nothing.
local check = require "check"
local bridge = require "bridge"
local tables = require "tables"
require "torvanel"

-- Made at run time: a -0.0 in the source shares a constant with 0.
local negativeZero = -tonumber("0")

local inf = 1 / 0

-- The named values of the fixtures (Requests.value) as Lua sees them.
local values = {
  { "list", { 1, "two", true, 2.5 } },
  { "array", { "a", 7, false } },
  { "stringArray", { "x", "y" } },
  { "map", { name = "sword", [2] = "two", [true] = "yes", [0.5] = 1.25 } },
  { "nested", { items = { { id = 7, tags = { "rare", "blue" } }, {} }, count = 1 } },
  { "emptyList", {} },
  { "emptyArray", {} },
  { "emptyMap", {} },
  -- A null in a list is the empty string, as a null value at the top level.
  { "nullInList", { "a", "", "c" } },
  -- A map's entry with a null value is left out.
  { "nullValue", { kept = 1 } },
  { "onlyNullValues", {} },
  -- Lua has one zero key.
  { "negativeZeroKey", { [0] = "zero" } },
  -- A long beyond 2^53 is rounded to the nearest double, as a value and as a key.
  { "bigLong", { 2 ^ 53, 2 ^ 63 } },
  { "bigLongKey", { [2 ^ 53] = "rounded" } },
  { "numbers", { 0.1, 1 / 3, negativeZero, 4.9e-324, 1.7976931348623157e308, inf, -inf, 1234567.891,
                 -8, 300, 1e21 } },
  { "bytes", { "\0\128\255#*", "" } },
  { "arrayOfArrays", { { 1, 2 }, { "s" } } },
  -- Arrays of primitives are sequences; a byte[] is a string.
  { "intArray", { 1, -2, 2 ^ 31 - 1 } },
  { "primitiveArrays", { { 2 ^ 53, -7 }, { 0.1, negativeZero }, { 1.5 }, { 300 },
                         { true, false }, {}, "ok" } },
  { "primitiveArrayInMap", { scores = { 10, 20 } } },
  { "depth100", tables.nested(100, "bottom") },
  { "sameTwice", { { 1, 2 }, { 1, 2 } } },
}

-- The values Java cannot send: what the IllegalArgumentException's text must hold.
local refused = {
  { "collidingKeys", {} },
  { "collidingZeros", {} },
  { "collidingLongs", {} },
  { "nanKey", { "NaN" } },
  { "nullKey", { "null" } },
  { "listKey", { "java.util" } },
  { "objectValue", { "java.lang.Object", "[2]" } },
  { "charArray", { "[C", "[1]" } },
  { "selfList", { "itself", "[2]" } },
  { "deepSelfMap", { "itself", '["a"]["b"]' } },
  { "depth101", { "100" } },
}

local log = bridge.deliveries()
torvanel.register("fj.value", log:callback("value"))

-- A Handler's results under call.
for _, case in ipairs(values) do
  local results = check.pack(torvanel.call("test.value", case[1]))
  tables.sameValues(results, check.pack(case[2]), "call " .. case[1])
end

-- callLua: one queued call per value, delivered in order.
for _, case in ipairs(values) do
  check.eq(torvanel.callJava("test.callLuaValue", "fj.value", case[1]), "",
           "callLua " .. case[1])
end
torvanel._update()
check.eq(#log, #values, "callLua calls delivered")
for i, case in ipairs(values) do
  tables.sameValues(log[i][2], check.pack(case[2]), "callLua " .. case[1])
end
log:clear()

-- Reply.send: each request's callback gets true and the value.
do
  local answers = {}
  for i, case in ipairs(values) do
    torvanel.request("req.value", case[1], function(...) answers[i] = check.pack(...) end)
  end
  torvanel._update()
  for i, case in ipairs(values) do
    check.eq(answers[i] ~= nil, true, "request " .. case[1] .. " answered")
    tables.sameValues(answers[i], check.pack(true, case[2]), "request " .. case[1])
  end
end

-- Refused values. call raises the handler's failure; callLua throws and queues nothing; the
-- request fails with the exception's class and message, and the listener hears each.
torvanel.callJava("test.listen")
for _, case in ipairs(refused) do
  local name, parts = case[1], case[2]
  local callParts = { 'call("test.value")', "java.lang.IllegalArgumentException" }
  for _, part in ipairs(parts) do callParts[#callParts + 1] = part end
  tables.failsWith(callParts, "call " .. name, torvanel.call, "test.value", name)

  local thrown = torvanel.callJava("test.callLuaValue", "fj.value", name)
  local CALL_LUA = 'java.lang.IllegalArgumentException: Torvanel -> callLua("fj.value"): '
  check.eq(thrown:sub(1, #CALL_LUA), CALL_LUA, "callLua " .. name)
  local holds, missing = tables.contains(thrown, parts)
  check.eq(holds, true, "callLua " .. name .. ": " .. thrown .. " lacks " .. tostring(missing))

  local answer
  torvanel.request("req.value", name, function(...) answer = check.pack(...) end)
  torvanel._update()
  check.eq(answer and answer[1], false, "request " .. name .. " failed")
  local head = 'Torvanel -> request("req.value") failed: java.lang.IllegalArgumentException: ' ..
               'Torvanel -> Reply.send(...) of request("req.value"): '
  check.eq(answer[2]:sub(1, #head), head, "request " .. name)
  holds, missing = tables.contains(answer[2], parts)
  check.eq(holds, true, "request " .. name .. ": " .. answer[2] .. " lacks " .. tostring(missing))
end
check.eq(#log, 0, "calls delivered for refused values")
check.eq(torvanel.callJava("test.queued"), 0, "calls queued for refused values")
do
  local heard = check.pack(torvanel.callJava("test.heard"))
  check.eq(heard.n, 2 * #refused, "failures the listener heard")
  for i, case in ipairs(refused) do
    check.eq(heard[2 * i - 1]:sub(1, 12), "test.value|j", "heard call " .. case[1])
    check.eq(heard[2 * i]:sub(1, 11), "req.value|j", "heard request " .. case[1])
  end
end
torvanel.callJava("test.unlisten")
check.eq(torvanel.getNumRequests(), 0, "requests left open")
bridge.checkMonitorFree("after the refused values", "fj.probe", 2, 5)

-- Table items the plug-in reads leniently, in queued calls and in call's results alike: a
-- malformed one (truncated, a table or NaN key, deeper than 100 levels, a count beyond what
-- the bytes hold) ends the values before it; a key given twice keeps the later value.
do
  local deep100 = "2#N1*7#" .. string.rep("T1*0#", 100) .. "N1*1#"
  local deep101 = "2#N1*7#" .. string.rep("T1*0#", 101) .. "N1*1#"
  local blocks = {
    { "3#T1*0#N1*1#S1*x#B1#", check.pack({ 1 }, "x", true) },
    { "2#N1*1#T2*0#N1*1#", check.pack(1) },
    { "2#N1*1#T1*0#", check.pack(1) },
    { "2#N1*1#T0*1#T0*0#N1*1#", check.pack(1) },
    { "3#N1*1#T0*1#N3*nan#N1*1#S1*z#", check.pack(1) },
    { "2#N1*1#T99999999*0#N1*1#", check.pack(1) },
    { "2#N1*1#T0*99999999#S1*a#N1*1#", check.pack(1) },
    { "1#T0*2#S1*a#N1*1#S1*a#N1*2#", check.pack({ a = 2 }) },
    { "1#T1*1#N1*5#N1*1#N1*6#", check.pack({ 6 }) },
    { deep100, check.pack(7, tables.nested(100, 1)) },
    { deep101, check.pack(7) },
    { "2#N1*7#" .. string.rep("T1*0#", 100000), check.pack(7) },
    { "2#N1*7#" .. string.rep("T0*1#N1*1#", 100000), check.pack(7) },
  }
  torvanel.register("fj.block", log:callback("block"))
  for _, case in ipairs(blocks) do bridge.queue("fj.block", case[1]) end
  torvanel._update()
  check.eq(#log, #blocks, "queued blocks delivered")
  local answers = {}
  for i, case in ipairs(blocks) do
    torvanel.request("test.reply", case[1], function(...) answers[i] = check.pack(...) end)
  end
  torvanel._update()
  for i, case in ipairs(blocks) do
    local what = check.show(case[1]:sub(1, 40))
    tables.sameValues(log[i][2], case[2], "queued " .. what)
    tables.sameValues(check.pack(torvanel.call("test.reply", case[1])), case[2], "call " .. what)
    local expected = check.pack(true, unpack(case[2], 1, case[2].n))
    tables.sameValues(answers[i], expected, "a raw handler's answer " .. what)
  end
  log:clear()

  -- callJava reads a table item as any tag it does not know.
  for _, block in ipairs({ "2#N1*1#T1*0#N1*7#", "1#T0*0#", "3#T2*0#B1#B0#S1*x#" }) do
    tables.sameValues(check.pack(torvanel.callJava("test.reply", block)),
                      check.pack(torvanel.callJava("test.reply", (block:gsub("T", "X")))),
                      "callJava of " .. check.show(block))
  end
end

-- Java's varargs: a lone Object[] (or String[]) is spread into one value per element, cast to
-- Object it is one list; a List is always one list. The same for callLua and Reply.send.
do
  local kinds = {
    { "array", check.pack(1, 2) },
    { "cast", check.pack({ 1, 2 }) },
    { "strings", check.pack("a", "b") },
    { "list", check.pack({ 1, 2 }) },
    { "two", check.pack({ 1 }, { 2 }) },
  }
  local answers = {}
  for i, kind in ipairs(kinds) do
    torvanel.callJava("test.callLuaSpread", "fj.value", kind[1])
    torvanel.request("req.spread", kind[1], function(...) answers[i] = check.pack(...) end)
  end
  torvanel._update()
  check.eq(#log, #kinds, "callLua calls delivered")
  for i, kind in ipairs(kinds) do
    tables.sameValues(log[i][2], kind[2], "callLua of " .. kind[1])
    tables.sameValues(answers[i], check.pack(true, unpack(kind[2], 1, kind[2].n)),
                      "send of " .. kind[1])
  end
  log:clear()
end
