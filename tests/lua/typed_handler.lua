-- Typed handlers, which read their arguments in place and write their results as they go:
-- callJava, call and request reach them as they reach a Handler, with the same values; tables
-- are read and written in place; their failures give the texts and reports a Handler's give;
-- and they share the one registry with the other kinds.
local check = require "check"
local bridge = require "bridge"
local tables = require "tables"
require "torvanel"

-- Made at run time: a -0.0 in the source shares a constant with 0.
local negativeZero = -tonumber("0")
local inf = 1 / 0

local NO_OBJECT = "Torvanel -> Error in byte array object from Java in callJava(id, ...)!"
local NO_TABLES = "java.lang.IllegalArgumentException: beginTable(): callJava carries no " ..
                  "tables (torvanel.call does)"

-- The answer of a request, which its callback gets on the next frame.
local function requested(id, ...)
  local answer
  tables.request(id, check.pack(...), function(...) answer = check.pack(...) end)
  torvanel._update()
  check.eq(answer ~= nil, true, "request " .. id .. " answered")
  return answer
end

-- Plain values: typed.echo gives through callJava, call and request what a raw handler
-- echoing the block gives (nil as the empty string, strings byte for byte, numbers exactly),
-- and what a Handler gives for values it reads alike.
do
  local cases = {
    { n = 0 },
    { n = 1, nil },
    { n = 4, true, false, 0, negativeZero },
    { n = 6, 0.1, 1 / 3, 2 ^ 53, 1e300, 4.9e-324, -7.25 },
    { n = 3, inf, -inf, 0 / 0 },
    { n = 4, "", "\0\128\255#*", string.rep("x", 5000), "\195\169" },
    { n = 4, "a", nil, 12345678901234, 1735000000123.5 },
  }
  for i, args in ipairs(cases) do
    local expected = check.pack(torvanel.callJava("test.echo", unpack(args, 1, args.n)))
    check.eq(expected.n, args.n, "raw echo of case " .. i)
    tables.sameValues(check.pack(torvanel.callJava("typed.echo", unpack(args, 1, args.n))),
                      expected, "callJava of case " .. i)
    tables.sameValues(check.pack(torvanel.call("typed.echo", unpack(args, 1, args.n))),
                      expected, "call of case " .. i)
    tables.sameValues(requested("typed.echo", unpack(args, 1, args.n)),
                      check.pack(true, unpack(expected, 1, expected.n)), "request of case " .. i)
  end
  tables.sameValues(check.pack(torvanel.callJava("typed.echo", 1, "a", true, nil, 2.5)),
                    check.pack(torvanel.callJava("test.echoValues", 1, "a", true, nil, 2.5)),
                    "a Handler's results")
  check.eq(select("#", torvanel.callJava("typed.echo")), 0, "no results through callJava")
  check.eq(select("#", torvanel.call("typed.echo")), 0, "no results through call")
end

-- Tables echoed through call and request: read in place, written in place, as they were.
do
  local cases = {
    { 1, "two", true, 2.5 },
    { name = "sword", [2] = "two", [true] = "yes", [0.5] = 1.25 },
    { items = { { id = 7, tags = { "rare", "blue" } }, {} }, count = 1 },
    { 1, 2, x = 3, [false] = { "f", { g = {} } } },
    {},
    tables.nested(100, "bottom"),
    { "\0\128\255#*", ["\0k"] = "\255" },
    { [negativeZero] = "zero", [inf] = -inf, [2 ^ 53] = 1e300, [-0.25] = 4.9e-324 },
  }
  for i, t in ipairs(cases) do
    tables.same(torvanel.call("typed.echo", t), t, "call of table " .. i)
    tables.sameValues(check.pack(torvanel.call("typed.echo", "x", t, t, 5)),
                      check.pack("x", t, t, 5), "call of table " .. i .. " among values")
    tables.sameValues(requested("typed.echo", t, "y"), check.pack(true, t, "y"),
                      "request of table " .. i)
  end
  local big = {}
  for i = 1, 100000 do big[i] = i end
  local echoed = torvanel.call("typed.echo", big)
  check.eq(#echoed, 100000, "length of the big list")
  check.eq(echoed[54321], 54321, "an element of the big list")
  check.same(check.pack(torvanel.call("typed.sum", { 1, 2.5, -0.5 })), { 3, 3 }, "typed.sum")
  -- A sequence among other keys is the table's items all the same.
  check.same(check.pack(torvanel.call("typed.sum", { 1, 2, 3.5 })), { 6.5, 3 }, "sum")
  check.same(check.pack(torvanel.call("typed.sum", { 1, 2, 3.5, n = 3 })), { 6.5, 3 }, "sum, n")
  check.same(check.pack(torvanel.call("typed.sum", { 1, 2, 3.5, label = "x" })), { 6.5, 3 },
             "sum, label")
  check.same(check.pack(torvanel.call("typed.sum", { 10, 20, 30.5, bonus = 5 })), { 60.5, 3 },
             "sum, bonus")
end

-- What a typed handler reads: sequences, pairs and keys of each kind, in place.
do
  local cases = {
    { { 1, "two", true }, 'T[D:1.0, S:"two", true]{}' },
    { {}, "T[]{}" },
    { { a = 1 }, 'T[]{S:"a"=D:1.0}' },
    { { 1, 2, x = 3 }, 'T[D:1.0, D:2.0]{S:"x"=D:3.0}' },
    { { "a", [3] = "c" }, 'T[S:"a"]{D:3.0=S:"c"}' },
    { { [2] = "b" }, 'T[]{D:2.0=S:"b"}' },
    { { k = { 5, j = 6 } }, 'T[]{S:"k"=T[D:5.0]{S:"j"=D:6.0}}' },
    { { [true] = "t", [false] = "f" }, 'T[]{false=S:"f", true=S:"t"}' },
    { { items = { { id = 7, tags = { "a" } } } },
      'T[]{S:"items"=T[T[]{S:"id"=D:7.0, S:"tags"=T[S:"a"]{}}]{}}' },
    { { [0.5] = true, [-1] = false }, "T[]{D:-1.0=false, D:0.5=true}" },
    { { [negativeZero] = negativeZero }, "T[]{D:0.0=D:-0.0}" },
    { { "\255" }, 'T[S:"\239\191\189"]{}' },
  }
  for _, case in ipairs(cases) do
    check.eq(torvanel.call("typed.describe", case[1]), case[2], "typed view of " .. case[2])
  end
  check.eq(torvanel.call("typed.describe", "s", { 1 }, 2, nil, false),
           'S:"s", T[D:1.0]{}, D:2.0, S:"", false', "tables among plain values")
  check.eq(torvanel.callJava("typed.describe", "s", 2, nil, false), 'S:"s", D:2.0, S:"", false',
           "plain values through callJava")
end

-- What a typed handler writes: lists, maps, both in one table, nesting to 100 levels.
do
  local cases = {
    { "plain", check.pack(1, negativeZero, 0.1, 2 ^ 53, "two", true, "\0\128#", "") },
    { "list", check.pack({ 1, "two", true, 2.5 }) },
    { "map", check.pack({ name = "sword", [2] = "two", [true] = "yes", [0.5] = 1.25 }) },
    { "mixed", check.pack({ "a", "b", n = 2, [0] = "zero" }) },
    { "nested", check.pack({ items = { { id = 7, tags = { "rare", "blue" } }, {} }, count = 1 }) },
    { "deep", check.pack(tables.nested(100, "bottom")) },
    { "several", check.pack("before", { 1 }, {}, "after") },
  }
  for _, case in ipairs(cases) do
    tables.sameValues(check.pack(torvanel.call("typed.value", case[1])), case[2],
                      "call of " .. case[1])
    tables.sameValues(requested("typed.value", case[1]),
                      check.pack(true, unpack(case[2], 1, case[2].n)), "request of " .. case[1])
  end
  tables.sameValues(check.pack(torvanel.callJava("typed.value", "plain")), cases[1][2],
                    "callJava of plain values")
end

-- Failures, with the texts of a Handler's and the same reports to the error listener.
do
  torvanel.callJava("test.listen")
  local function callFailed(id, text)
    return 'Torvanel -> call("' .. id .. '") failed: ' .. text
  end
  local function requestFailed(id, text)
    return check.pack(false, 'Torvanel -> request("' .. id .. '") failed: ' .. text)
  end

  -- The Handler test.throwIO and typed.throw throw the same exception.
  for _, id in ipairs({ "test.throwIO", "typed.throw" }) do
    local thrown = "java.io.IOException: disk full"
    check.fails(NO_OBJECT, torvanel.callJava, id, 1)
    check.fails(callFailed(id, thrown), torvanel.call, id, { 1 })
    tables.sameValues(requested(id, 1), requestFailed(id, thrown), "request of " .. id)
    local line = id .. "|" .. thrown
    tables.sameValues(check.pack(torvanel.callJava("test.heard")), check.pack(line, line, line),
                      id .. " heard")
  end

  -- Results left unfinished, as a Handler's results that cannot be encoded; under callJava the
  -- table is refused first.
  do
    local id = "typed.unfinished"
    local unfinished = "java.lang.IllegalArgumentException: the handler's results cannot be " ..
                       "sent to Lua: a table is still open (beginTable() without endTable())"
    check.fails(NO_OBJECT, torvanel.callJava, id)
    check.fails(callFailed(id, unfinished), torvanel.call, id)
    tables.sameValues(requested(id), requestFailed(id, unfinished), "request of " .. id)
    tables.sameValues(check.pack(torvanel.callJava("test.heard")),
                      check.pack(id .. "|" .. NO_TABLES, id .. "|" .. unfinished,
                                 id .. "|" .. unfinished), id .. " heard")
  end

  -- A table among callJava's results, from a typed handler and from a Handler.
  check.fails(NO_OBJECT, torvanel.callJava, "typed.value", "list")
  check.eq(torvanel.callJava("test.heard"), "typed.value|" .. NO_TABLES, "typed.value heard")
  check.fails(NO_OBJECT, torvanel.callJava, "test.value", "list")
  local heard = torvanel.callJava("test.heard")
  check.eq(heard:sub(1, 46), "test.value|java.lang.IllegalArgumentException:", "test.value heard")

  -- Arguments of the wrong kind or missing, counted from 1 as Lua counts them.
  local cases = {
    { { "x" }, "java.lang.IllegalArgumentException: argument 1 is a string, not a number" },
    { { { 1 } }, "java.lang.IllegalArgumentException: argument 1 is a table, not a number" },
    { {}, "java.lang.IndexOutOfBoundsException: index 0 is out of range: there are 0 " ..
          "arguments (indices from 0)" },
  }
  for _, case in ipairs(cases) do
    check.fails(callFailed("typed.wrongKind", case[2]), torvanel.call, "typed.wrongKind",
                unpack(case[1]))
    check.eq(torvanel.callJava("test.heard"), "typed.wrongKind|" .. case[2],
             "heard " .. case[2])
  end
  check.fails(callFailed("typed.sum", "java.lang.IllegalArgumentException: sequence value 2 " ..
                         "is a string, not a number"), torvanel.call, "typed.sum", { 1, "2" })
  torvanel.callJava("test.heard")
  torvanel.callJava("test.unlisten")
  check.eq(torvanel.getNumRequests(), 0, "requests left open")
  bridge.checkMonitorFree("after the typed handlers' failures", "th.probe", 2, 5)
end

-- One registry: a typed handler replaces and is replaced by each other kind, and is removed.
do
  local id = "th.any"
  local function isTyped()
    tables.sameValues(check.pack(torvanel.callJava(id, "\255")), check.pack("typed", "\255"),
                      "callJava of the typed handler")
    tables.sameValues(check.pack(torvanel.call(id, { 1 }, "\255")),
                      check.pack("typed", { 1 }, "\255"), "call of the typed handler")
    tables.sameValues(requested(id, "q"), check.pack(true, "typed", "q"),
                      "request of the typed handler")
  end
  torvanel.callJava("typed.register", id)
  isTyped()

  torvanel.callJava("test.register", id, "handler")
  check.eq(torvanel.call(id, "\255"), "\239\191\189", "call of the Handler that replaced it")
  torvanel.callJava("typed.register", id)
  isTyped()

  torvanel.callJava("test.register", id, "raw")
  tables.sameValues(check.pack(torvanel.call(id, "\255")), check.pack("\255"),
                    "call of the raw handler that replaced it")
  torvanel.callJava("typed.register", id)
  isTyped()

  torvanel.callJava("test.register", id, "request")
  local noHandler = 'no handler is registered under the id "' .. id .. '"'
  check.fails('Torvanel -> call("' .. id .. '") failed: ' .. noHandler, torvanel.call, id)
  tables.sameValues(requested(id, "r"), check.pack(true, "r"),
                    "request of the request handler that replaced it")
  torvanel.callJava("typed.register", id)
  isTyped()

  torvanel.callJava("test.remove", id)
  check.fails(NO_OBJECT, torvanel.callJava, id)
  check.fails('Torvanel -> call("' .. id .. '") failed: ' .. noHandler, torvanel.call, id)
  tables.sameValues(requested(id), check.pack(false, 'Torvanel -> request("' .. id ..
                                                     '") failed: ' .. noHandler),
                    "request after the removal")
  check.eq(torvanel.getNumRequests(), 0, "requests left open")
end
