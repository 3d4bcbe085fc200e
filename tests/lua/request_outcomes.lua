-- torvanel.request: every outcome reaches the callback once, at a later pass and never inside
-- request, on the main Lua thread: true and the results, true alone, false and the failure's
-- text. Bad arguments issue nothing. Handles are integers from 1 on, never reused. A callback
-- that raises ends the pass with the dispatcher's text, and the replies after it wait for the
-- next pass.
local check = require "check"
local bridge = require "bridge"
local tables = require "tables"
require "torvanel"

local CALLING = "Torvanel -> Error calling Lua -> "
local function noHandler(id) return 'no handler is registered under the id "' .. id .. '"' end
-- The text of a request that failed on the Java side (not a reply.fail).
local function failedIn(id, text) return 'Torvanel -> request("' .. id .. '") failed: ' .. text end

local handles = {}
local function takeHandle(handle, what)
  check.eq(type(handle), "number", what .. ": handle type")
  check.eq(handle >= 1 and math.floor(handle) == handle, true, what .. ": handle " .. handle)
  check.eq(handles[handle], nil, what .. ": handle " .. handle .. " reused")
  handles[handle] = true
end

-- { what, id, parameters, callback arguments; heard: what the error listener hears }
local outcomes = {
  { "results", "req.echo", check.pack(1, "a", true, { x = { 1, 2 } }, nil),
    check.pack(true, 1, "a", true, { x = { 1, 2 } }, "") },
  { "no results", "req.none", check.pack(5), check.pack(true) },
  { "fail", "req.fail", check.pack("bad luck"), check.pack(false, "bad luck") },
  { "fail with an empty text", "req.fail", check.pack(""), check.pack(false, "") },
  { "fail(null)", "req.failNull", check.pack(), check.pack(false, "") },
  { "thrown before answering", "req.throw", check.pack(),
    check.pack(false, failedIn("req.throw", "java.io.IOException: disk full")),
    heard = "req.throw|java.io.IOException: disk full" },
  { "thrown after answering", "req.throwAfter", check.pack(), check.pack(true, "sent") },
  -- A VirtualMachineError goes on from luaRequest to the plug-in, which clears it: the answer
  -- made before it stands, or the failure luaRequest answered with.
  { "a VM error before answering", "req.fatal", check.pack(),
    check.pack(false, failedIn("req.fatal", "java.lang.StackOverflowError: deep")),
    heard = "req.fatal|java.lang.StackOverflowError: deep" },
  { "a VM error after answering", "req.fatalAfter", check.pack(), check.pack(true, "sent") },
  { "unencodable results", "req.value", check.pack("objectValue"), nil,
    heardPrefix = "req.value|java.lang.IllegalArgumentException:" },
  { "a Handler", "test.echoValues", check.pack(2, "b", { k = false }),
    check.pack(true, 2, "b", { k = false }) },
  { "a Handler with no results", "test.clearPrinted", check.pack(), check.pack(true) },
  { "a Handler that throws", "test.throwIO", check.pack(),
    check.pack(false, failedIn("test.throwIO", "java.io.IOException: disk full")),
    heard = "test.throwIO|java.io.IOException: disk full" },
  { "a Handler's unencodable results", "test.value", check.pack("selfList"), nil,
    heardPrefix = "test.value|java.lang.IllegalArgumentException:" },
  { "a raw handler", "test.echo", check.pack("x", { 1 }), check.pack(true, "x", { 1 }) },
  { "a raw handler with no block", "test.replyNull", check.pack(),
    check.pack(false, failedIn("test.replyNull", "the raw handler returned no block")),
    heard = "test.replyNull|java.lang.IllegalStateException: the raw handler returned no block" },
  { "no handler", "rq.nobody", check.pack(1),
    check.pack(false, failedIn("rq.nobody", noHandler("rq.nobody"))),
    heard = "rq.nobody|java.lang.IllegalStateException: " .. noHandler("rq.nobody") },
}

torvanel.callJava("test.listen")
for _, case in ipairs(outcomes) do
  local what = case[1]
  local calls = {}
  local handle = tables.request(case[2], case[3], function(...)
    calls[#calls + 1] = { args = check.pack(...), main = coroutine.running() == nil }
  end)
  takeHandle(handle, what)
  check.eq(#calls, 0, what .. ": called inside request")
  check.eq(torvanel.getNumRequests(), 1, what .. ": open requests before the pass")
  torvanel._update()
  check.eq(#calls, 1, what .. ": calls after the pass")
  check.eq(calls[1].main, true, what .. ": called on the main thread")
  if case[4] then
    tables.sameValues(calls[1].args, case[4], what)
  else
    check.eq(calls[1].args.n, 2, what .. ": arguments")
    check.eq(calls[1].args[1], false, what .. ": failed")
    local head = failedIn(case[2], "java.lang.IllegalArgumentException:")
    check.eq(calls[1].args[2]:sub(1, #head), head, what)
  end
  check.eq(torvanel.getNumRequests(), 0, what .. ": open requests after the pass")
  torvanel._update()
  torvanel._update()
  check.eq(#calls, 1, what .. ": calls after two more passes")
  local heard = check.pack(torvanel.callJava("test.heard"))
  if case.heard then
    tables.sameValues(heard, check.pack(case.heard), what .. ": heard")
  elseif case.heardPrefix then
    check.eq(heard.n, 1, what .. ": failures heard")
    check.eq(heard[1]:sub(1, #case.heardPrefix), case.heardPrefix, what .. ": heard")
  else
    check.eq(heard.n, 0, what .. ": failures heard")
  end
end
torvanel.callJava("test.heard")
torvanel.callJava("test.unlisten")

-- What a reply's send and fail return: true for the first answer only; isOpen false after it.
-- A send that cannot encode its values throws IllegalArgumentException and leaves the reply
-- open.
do
  local answers = {}
  torvanel.request("req.answers", function(...) answers[#answers + 1] = check.pack(...) end)
  torvanel.request("req.badValue", function(...) answers[#answers + 1] = check.pack(...) end)
  tables.sameValues(check.pack(torvanel.callJava("test.recorded")),
                    check.pack("send=true send=false fail=false open=false",
                               "IllegalArgumentException open=true", "send=true"),
                    "what the replies returned")
  torvanel._update()
  check.eq(#answers, 2, "answers delivered")
  tables.sameValues(answers[1], check.pack(true, "first"), "the first answer only")
  tables.sameValues(answers[2], check.pack(true, "good"), "the answer after the refused send")
end

-- Many requests at once: each answered once, in order of issue, none lost.
do
  local got = {}
  local n = 500
  for i = 1, n do
    takeHandle(torvanel.request(i % 2 == 0 and "req.echo" or "test.echoValues", i,
                                function(ok, v) got[#got + 1] = ok and v end), "request " .. i)
  end
  check.eq(torvanel.getNumRequests(), n, "open requests")
  torvanel._update()
  check.eq(#got, n, "answers")
  for i = 1, n do check.eq(got[i], i, "answer " .. i) end
  check.eq(torvanel.getNumRequests(), 0, "open requests after the pass")
end

-- A request made by a callback during a pass is answered by the next pass, not by that one.
do
  local log = {}
  torvanel.register("rq.inPass", function()
    torvanel.request("req.echo", "inner", function(_, v) log[#log + 1] = v end)
    log[#log + 1] = "callback"
  end)
  bridge.queue("rq.inPass", "0#")
  torvanel._update()
  check.same(log, { "callback" }, "after the pass that made the request")
  torvanel._update()
  check.same(log, { "callback", "inner" }, "after the next pass")
  torvanel.remove("rq.inPass")
end

-- Bad arguments raise and issue nothing: the handler does not run, no request is open, no
-- callback is called later.
do
  local self = {}
  self[1] = self
  local function cb() error("called back") end
  -- A table first among as many arguments as the Lua stack takes: no room left to write it.
  local crowded = { "req.keep", { 1 } }
  for i = 1, 7900 do crowded[#crowded + 1] = i end
  crowded[#crowded + 1] = cb
  crowded.n = #crowded
  local cases = {
    { "no arguments", check.pack() },
    { "only an id", check.pack("req.keep") },
    { "last not a function", check.pack("req.keep", 1) },
    { "a nil callback", check.pack("req.keep", cb, nil) },
    { "a table callback", check.pack("req.keep", setmetatable({}, { __call = cb })) },
    { "an id that is a table", check.pack({}, cb) },
    { "a function parameter", check.pack("req.keep", { f = print }, cb),
      { 'request("req.keep"): argument 2 holds a function at ["f"]' } },
    { "a table containing itself", check.pack("req.keep", 1, self, cb),
      { "itself", "argument 3" } },
    { "101 levels", check.pack("req.keep", tables.nested(101, 1), cb), { "100" } },
    { "a coroutine", check.pack("req.keep", coroutine.create(cb), cb), { "thread" } },
    { "a table with no room to write it", crowded, { "no room to write tables" } },
  }
  for _, case in ipairs(cases) do
    local parts = { "request" }
    for _, part in ipairs(case[3] or {}) do parts[#parts + 1] = part end
    tables.failsWith(parts, case[1], torvanel.request, unpack(case[2], 1, case[2].n))
    check.eq(torvanel.getNumRequests(), 0, case[1] .. ": open requests")
    check.eq(torvanel.callJava("test.keptCount"), 0, case[1] .. ": the handler ran")
  end
  torvanel._update()
  bridge.checkMonitorFree("after request's errors", "rq.probe", 2, 5)
end

-- A callback that raises ends the pass with the dispatcher's text. It is not called again;
-- the replies and calls queued after it are delivered by the next pass, in order.
do
  local log = {}
  torvanel.register("rq.call", function(v) log[#log + 1] = "call " .. v end)
  torvanel.request("req.echo", 1, function(_, v) log[#log + 1] = "reply " .. v end)
  torvanel.request("req.echo", 2, function() log[#log + 1] = "raising" error("cb boom", 0) end)
  torvanel.request("req.echo", 3, function(_, v) log[#log + 1] = "reply " .. v end)
  bridge.queue("rq.call", "1#N1*4#")
  check.fails(CALLING .. "cb boom", torvanel._update)
  check.same(log, { "reply 1", "raising" }, "after the failing pass")
  check.eq(torvanel.getNumRequests(), 1, "open requests after the failing pass")
  torvanel._update()
  check.same(log, { "reply 1", "raising", "reply 3", "call 4" }, "after the next pass")
  check.eq(torvanel.getNumRequests(), 0, "open requests after the next pass")

  local ok, err = pcall(torvanel._update)
  check.eq(ok, true, "a pass after them: " .. tostring(err))
  torvanel.request("req.fail", "x", function() error({}) end)
  check.fails(CALLING .. "(error object is a table value)", torvanel._update)
  torvanel.remove("rq.call")
end

-- A reply with more results than Lua's stack takes fails its request: the callback is called
-- once, with false and the dispatcher's text, and the pass goes on. A reply of many results
-- that fit arrives whole.
do
  local calls = {}
  torvanel.request("req.many", 100000, function(...) calls[#calls + 1] = check.pack(...) end)
  local ok, err = pcall(torvanel._update)
  check.eq(ok, true, "the pass with too many results: " .. tostring(err))
  torvanel._update()
  check.eq(#calls, 1, "callbacks of the reply with too many results")
  tables.sameValues(calls[1], check.pack(false, "Torvanel -> Stack overflow in update(), a reply "
                    .. "to a request has too many results!"), "the callback's arguments")
  check.eq(torvanel.getNumRequests(), 0, "open requests after it")

  local got
  torvanel.request("req.many", 5000, function(...) got = check.pack(...) end)
  torvanel._update()
  check.eq(got.n, 5001, "results of a reply of 5000 values")
  check.eq(got[1], true, "its first argument")
  check.eq(got[5001], 5000, "its last result")
end

-- A raising callback's error value is shown as the dispatcher shows any callback's: texts with
-- "%" whole, numbers as their text, tables (even with __tostring) by their type.
do
  local cases = {
    { function() error("50% %s %d %%", 0) end, CALLING .. "50% %s %d %%" },
    { function() error(42.5, 0) end, CALLING .. "42.5" },
    { function() error(setmetatable({}, { __tostring = function() return "shown" end })) end,
      CALLING .. "(error object is a table value)" },
  }
  for i, case in ipairs(cases) do
    torvanel.request("req.none", case[1])
    check.fails(case[2], torvanel._update)
    check.eq(torvanel.getNumRequests(), 0, "open requests after raising callback " .. i)
  end
end

-- Request callbacks are not callbacks of the registry: getNumCallbacks, the module table and
-- removeAll leave them alone, and they are called back all the same.
do
  local fields = 0
  for _ in pairs(torvanel) do fields = fields + 1 end
  torvanel.register("rq.registered", function() end)
  local got = 0
  for _ = 1, 3 do torvanel.request("req.echo", function() got = got + 1 end) end
  torvanel.request("req.keep", function() got = got + 1 end)
  check.eq(torvanel.getNumCallbacks(), 1, "registered callbacks with requests open")
  local after = 0
  for _ in pairs(torvanel) do after = after + 1 end
  check.eq(after, fields + 1, "fields of the module table with requests open")
  torvanel.removeAll()
  check.eq(torvanel.getNumRequests(), 4, "open requests after removeAll")
  torvanel._update()
  check.eq(got, 3, "requests called back after removeAll")
  check.eq(torvanel.callJava("test.sendKept", torvanel.callJava("test.keptCount"), "k"), true,
           "the kept reply after removeAll")
  torvanel._update()
  check.eq(got, 4, "the kept request called back after removeAll")
  check.eq(torvanel.getNumRequests(), 0, "open requests at the end")
end

-- A request handler runs on the Lua thread, inside request, as a Handler runs inside callJava.
do
  local ran
  torvanel.request("req.thread", function(_, name) ran = name end)
  torvanel._update()
  check.eq(ran, torvanel.callJava("test.thread"), "the thread of a request handler")
end
