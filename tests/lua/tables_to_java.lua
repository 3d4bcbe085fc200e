-- Lua tables through torvanel.call to Java: the bytes Java gets, the Java types they decode to,
-- numbers and binary strings exact, nesting up to the limit, and the tables that cannot cross,
-- each refused with an error that names the id and says where, the handler never run and the
-- monitor free afterwards.
local check = require "check"
local bridge = require "bridge"
local tables = require "tables"
require "torvanel"

-- Made at run time: a -0.0 in the source shares a constant with 0.
local negativeZero = -tonumber("0")

-- The exact block a raw handler gets for the arguments of call.
local function blockOf(...)
  torvanel.call("test.record", ...)
  return torvanel.callJava("test.lastBlock")
end

-- The bytes of a few tables. Each is its sequence part (the values at 1..n for the largest n
-- whose keys are all there), then its other pairs in lua_next's order: a table whose keys are
-- exactly 1..n is its n values, one with no key 1 (the empty table too) only pairs.
do
  local cases = {
    { "list", { { 1, 2 } }, "1#T2*0#N1*1#N1*2#" },
    { "map", { { a = true } }, "1#T0*1#S1*a#B1#" },
    { "empty", { {} }, "1#T0*0#" },
    { "list of an empty table", { { {} } }, "1#T1*0#T0*0#" },
    { "not from 1", { { [2] = "b" } }, "1#T0*1#N1*2#S1*b#" },
    { "fraction key", { { [1.5] = 0 } }, "1#T0*1#N3*1.5#N1*0#" },
    { "boolean key", { { [true] = false } }, "1#T0*1#B1#B0#" },
    { "sequence and a name", { { 1, x = 2 } }, "1#T1*1#N1*1#S1*x#N1*2#" },
    { "sequence and a count", { { 1, 2, 3.5, n = 3 } }, "1#T3*1#N1*1#N1*2#N3*3.5#S1*n#N1*3#" },
    { "sequence and a later key", { { "a", [3] = "c" } }, "1#T1*1#S1*a#N1*3#S1*c#" },
    { "a sequence inside pairs", { { k = { 5, j = 6 } } }, "1#T0*1#S1*k#T1*1#N1*5#S1*j#N1*6#" },
    { "binary string", { { "x\0y" } }, "1#T1*0#S3*x\0y#" },
    { "around plain values", { "a", { true }, 5 }, "3#S1*a#T1*0#B1#N1*5#" },
    { "after nil", { n = 2, nil, {} }, "2#S0*#T0*0#" },
    { "nested", { { { { "deep" } } } }, "1#T1*0#T1*0#T1*0#S4*deep#" },
  }
  for _, case in ipairs(cases) do
    local args = case[2]
    check.eq(blockOf(unpack(args, 1, args.n or #args)), case[3], "block of " .. case[1])
  end

  -- Inside a table, plain values have the bytes callJava gives them.
  local plain = { -2.5, 2 ^ 53, 1 / 0, 0.1, 1e300, "s\0", true }
  torvanel.callJava("test.record", unpack(plain))
  local items = torvanel.callJava("test.lastBlock"):sub(3)
  check.eq(blockOf(plain), "1#T7*0#" .. items, "block of plain values in a table")
end

-- The Java types: a sequence is an ArrayList, every other table a HashMap (a sequence part
-- under Double keys), keys as String, Double, Boolean, values as at the top level.
do
  local cases = {
    { "sequence", { 1, "two", true }, 'L[D:1.0, S:"two", true]' },
    { "empty", {}, "M{}" },
    { "named", { a = 1 }, 'M{S:"a"=D:1.0}' },
    { "holes", { [1] = 1, [3] = 3 }, "M{D:1.0=D:1.0, D:3.0=D:3.0}" },
    { "sequence with a name", { 1, 2, x = 3 }, 'M{D:1.0=D:1.0, D:2.0=D:2.0, S:"x"=D:3.0}' },
    { "boolean keys", { [true] = "t", [false] = "f" }, 'M{false=S:"f", true=S:"t"}' },
    { "nested", { items = { { id = 7, tags = { "a" } } } },
      'M{S:"items"=L[M{S:"id"=D:7.0, S:"tags"=L[S:"a"]}]}' },
    { "starting with nil", { nil, 2 }, "M{D:2.0=D:2.0}" },
    { "fraction and negative keys", { [0.5] = true, [-1] = false },
      "M{D:-1.0=false, D:0.5=true}" },
    -- As many keys as the largest whole one, but not 1..n: no sequence.
    { "a fraction in place of 1", { [0.5] = "a", [2] = "b" }, 'M{D:0.5=S:"a", D:2.0=S:"b"}' },
    { "a fraction in place of 2", { "a", [1.5] = "b", [3] = "c" },
      'M{D:1.0=S:"a", D:1.5=S:"b", D:3.0=S:"c"}' },
    { "zero in place of 1", { [0] = "a", [2] = "b" }, 'M{D:0.0=S:"a", D:2.0=S:"b"}' },
    { "a negative key in place of 1", { [-1] = "a", [2] = "b" }, 'M{D:-1.0=S:"a", D:2.0=S:"b"}' },
    { "a name in place of 2", { "a", x = "b", [3] = "c" },
      'M{D:1.0=S:"a", D:3.0=S:"c", S:"x"=S:"b"}' },
  }
  local hashPart = {}
  hashPart[2], hashPart[1] = 2, 1
  local shrunk = { 1, 2, 3 }
  shrunk[3] = nil
  local behindMetatable = setmetatable({}, { __index = function() return 1 end })
  cases[#cases + 1] = { "a sequence in the hash part", hashPart, "L[D:1.0, D:2.0]" }
  cases[#cases + 1] = { "a hole", { 1, 2, nil, 4 }, "M{D:1.0=D:1.0, D:2.0=D:2.0, D:4.0=D:4.0}" }
  cases[#cases + 1] = { "a sequence that shrank", shrunk, "L[D:1.0, D:2.0]" }
  cases[#cases + 1] = { "metatables not followed", behindMetatable, "M{}" }
  cases[#cases + 1] = { "large and infinite keys",
    { [2 ^ 53] = 1, [1e300] = 2, [1 / 0] = 3, [-1 / 0] = 4 },
    "M{D:-Infinity=D:4.0, D:1.0E300=D:2.0, D:9.007199254740992E15=D:1.0, D:Infinity=D:3.0}" }
  for _, case in ipairs(cases) do
    check.eq(torvanel.call("test.describe", case[2]), case[3], "Java's view of " .. case[1])
  end
  check.eq(torvanel.call("test.describe", "s", { 1 }, 2, nil, false),
           'S:"s", L[D:1.0], D:2.0, S:"", false', "tables among plain values")
end

-- Keys of different bytes that decode to one Java string (bytes that are not UTF-8 become
-- U+FFFD): the call fails with a text that shows both keys' bytes, not as a malformed block;
-- a raw handler gets both pairs.
do
  local keys = { ["\255"] = 1, ["\254"] = 2 }
  local text = tables.failsWith({ 'call("test.describe") failed: ', "IllegalArgumentException",
                                  '"\\xff"', '"\\xfe"', "decode to one Java string" },
                                "keys of one string", torvanel.call, "test.describe", keys)
  check.eq(text:find("malformed", 1, true), nil, "not malformed: " .. text)
  check.eq(torvanel.call("test.describeRaw", { ["a\255"] = 1 }), 'M{S:"a\239\191\189"=D:1.0}',
           "one such key alone")
end

-- Numbers inside tables cross exactly, both ways: through Java's reader and writer (a Handler
-- echoing its parameters) and through the plug-in's reader alone (a raw handler returning the
-- block as it is).
do
  local numbers = { 0.1, 1 / 3, 2 ^ 53, 2 ^ 53 + 2, negativeZero, 4.9e-324, 2.2250738585072014e-308,
                    1.7976931348623157e308, 1 / 0, -1 / 0, 1234567.891, -7, 1e21, 123456789012 }
  local map = {}
  for i, n in ipairs(numbers) do map["k" .. i] = n end
  for _, id in ipairs({ "test.echoValues", "test.echo" }) do
    local results = check.pack(torvanel.call(id, numbers, map, { [0.1] = 1 / 3 }))
    tables.sameValues(results, check.pack(numbers, map, { [0.1] = 1 / 3 }), id .. " numbers")
    local nan = torvanel.call(id, { 0 / 0 })
    check.eq(nan[1] ~= nan[1], true, id .. ": NaN inside a table")
  end
end

-- Strings are binary-safe inside tables: the plug-in's reader gives the bytes back, and Java's
-- decodeRaw gives them as byte[] (keys stay strings).
do
  local bytes = "\0\128\255#*S1*"
  local t = { bytes, [bytes] = "k", nested = { "\0" } }
  tables.same(torvanel.call("test.echo", t), t, "binary strings echoed")
  check.eq(torvanel.call("test.describeRaw", { "\0\128\255#*" }), 'L[b:"\\000\\128\\255#*"]',
           "decodeRaw of a binary string in a list")
  check.eq(torvanel.call("test.describeRaw", { k = "v", [true] = { "x" } }),
           'M{S:"k"=b:"v", true=L[b:"x"]}', "decodeRaw inside a map")
end

-- Nesting: 100 levels cross both ways; the same table twice side by side is no cycle.
do
  for _, id in ipairs({ "test.echoValues", "test.echo" }) do
    local levels, bottom = tables.depth(torvanel.call(id, tables.nested(100, "bottom")))
    check.eq(levels, 100, id .. ": levels echoed")
    check.eq(bottom, "bottom", id .. ": the innermost value")
  end
  local shared = { 1 }
  check.eq(torvanel.call("test.describe", { shared, shared }), "L[L[D:1.0], L[D:1.0]]",
           "one table twice")
  check.eq(torvanel.call("test.describe", shared, shared), "L[D:1.0], L[D:1.0]",
           "one table as two arguments")
end

-- Tables that cannot cross: the error names the id and what and where it is, the handler is
-- not run, and the monitor is free afterwards.
do
  local self = {}
  self.self = self
  local outer = { b = {} }
  outer.b.c = outer
  local listSelf = { 1 }
  listSelf[2] = listSelf
  local co = coroutine.create(function() end)
  local cases = {
    { "function value", { { cb = print } }, { "argument 2 holds a function", '["cb"]' } },
    { "function argument", { 1, print }, { "argument 3", "function" } },
    { "coroutine inside", { { 1, { co } } }, { "thread", "[2][1]" } },
    { "userdata inside", { { u = newproxy() } }, { "userdata", '["u"]' } },
    { "contains itself", { self }, { "itself", '["self"]' } },
    { "contains itself deeper", { outer }, { "itself", '["b"]["c"]' } },
    { "list contains itself", { listSelf }, { "itself", "[2]" } },
    { "101 levels", { tables.nested(101, 0) }, { "100", "[1][1]" } },
    { "table key", { { [{}] = 1 } }, { "table", "key" } },
    { "function key", { "x", { inner = { [print] = true } } },
      { "argument 3", "function", "key", '["inner"]' } },
    { "number and boolean keys on the path", { { [1.5] = { [true] = { print } } } },
      { "function", "[1.5][true][1]" } },
    { "a key with a zero byte", { { ["a\0b"] = print } }, { '["a\\0b"]' } },
    { "a long key", { { [string.rep("k", 60)] = print } },
      { '["' .. string.rep("k", 40) .. '..."]' } },
  }
  local before = torvanel.callJava("test.recordCount")
  for _, case in ipairs(cases) do
    local args = case[2]
    local parts = { 'call("test.record")' }
    for _, part in ipairs(case[3]) do parts[#parts + 1] = part end
    tables.failsWith(parts, case[1], torvanel.call, "test.record", unpack(args, 1, #args))
    check.eq(torvanel.callJava("test.recordCount"), before, case[1] .. ": the handler ran")
    check.eq(torvanel.callJava("test.echo", "after"), "after", case[1] .. ": callJava after it")
  end
  bridge.checkMonitorFree("after the refused tables", "tj.probe", 2, 5)
end

-- A table among as many arguments as the Lua stack takes: writing a table needs stack room of
-- its own, and where call cannot have it, it raises its text, wherever the table is among the
-- arguments, and the handler does not run. With fewer arguments the same table crosses.
do
  local NO_ROOM = "Torvanel -> Stack overflow in call(id, ...): no room to write tables!"
  local many = {}
  for i = 1, 7900 do many[i] = i end
  local function withTableAt(position, n)
    local args = { unpack(many, 1, n) }
    table.insert(args, position, { "t" })
    return args
  end
  local cases = {
    { "first", 1 }, { "second", 2 }, { "in the middle", 4000 }, { "last", 7901 },
  }
  local before = torvanel.callJava("test.recordCount")
  for _, case in ipairs(cases) do
    local args = withTableAt(case[2], 7900)
    check.fails(NO_ROOM, torvanel.call, "test.record", unpack(args, 1, 7901))
    check.eq(torvanel.callJava("test.recordCount"), before, case[1] .. ": the handler ran")
    args = withTableAt(case[2] > 7001 and 7001 or case[2], 7000)
    local ok, err = pcall(torvanel.call, "test.record", unpack(args, 1, 7001))
    check.eq(ok, true, case[1] .. ": a table among 7,001 arguments: " .. tostring(err))
    check.eq(torvanel.callJava("test.recordCount"), before + 1, case[1] .. ": the handler ran")
    before = before + 1
  end
  check.eq(#torvanel.call("test.echo", { 1, 2 }), 2, "call after the refused tables")
end

-- A list of 200,000 numbers crosses whole both ways.
do
  local big = {}
  for i = 1, 200000 do big[i] = i end
  for _, id in ipairs({ "test.echo", "test.echoValues" }) do
    local echoed = torvanel.call(id, big)
    check.eq(#echoed, 200000, id .. ": length of the big list")
    check.eq(echoed[123457], 123457, id .. ": an element of the big list")
  end
end

-- callJava still carries plain values only.
do
  local ok = pcall(torvanel.callJava, "test.echo", { 1 })
  check.eq(ok, false, "callJava with a table")
  check.eq(torvanel.callJava("test.echo", "plain"), "plain", "callJava after it")
end
