-- torvanel.call with plain values is callJava: the same block bytes to Java (nil as ""), the
-- same values from the same result blocks. Its errors: a handler's exception with its class
-- and message, an id without a handler (a request handler counts as none) named, each heard by
-- the error listener with the id, and the monitor free afterwards. One registry holds the
-- handlers of every kind.
local check = require "check"
local bridge = require "bridge"
local tables = require "tables"
require "torvanel"

local negativeZero = -tonumber("0")

local function blockVia(f, ...)
  f("test.record", ...)
  return torvanel.callJava("test.lastBlock")
end

-- The same bytes for the same arguments.
do
  local cases = {
    { n = 0 },
    { n = 1, nil },
    { n = 3, nil, nil, nil },
    { n = 4, true, false, 0, negativeZero },
    { n = 5, 0.1, 1 / 3, 2 ^ 53, 1e300, 4.9e-324 },
    { n = 3, 1 / 0, -1 / 0, 0 / 0 },
    { n = 3, "", "\0\128\255#*", string.rep("x", 5000) },
    { n = 4, "a", nil, 12345678901234, -7.25 },
  }
  for i, args in ipairs(cases) do
    check.eq(blockVia(torvanel.call, unpack(args, 1, args.n)),
             blockVia(torvanel.callJava, unpack(args, 1, args.n)), "block of case " .. i)
  end
  check.eq(blockVia(torvanel.call, nil, 1), "2#S0*#N1*1#", "nil arrives as the empty string")
  check.eq(torvanel.call("test.describe", nil, "x"), 'S:"", S:"x"', "nil in Java")
end

-- The same values for the same result blocks, lenient ones included.
do
  local blocks = {
    "0#", "1#B1#", "3#B0#N3*2.5#S2*ab#", "1#S3*\0\1\2#", "1#N3*inf#", "2#N1*1#N1*2#tail",
    "3#N1*1#", "2#N1*1#X1*a#", "#", "1#N1*1", "9#", "1#S9*short#", "2#B1#Bx#",
    " 2x#B1#B1#", "1#S-4*#", "2#Z#B1#", "1#S1*ab", "-1#B1#", "1#Nxyz*7#", "2#N1*1#5#B1#",
  }
  for _, block in ipairs(blocks) do
    local viaCall = check.pack(pcall(torvanel.call, "test.reply", block))
    local viaCallJava = check.pack(pcall(torvanel.callJava, "test.reply", block))
    check.eq(viaCall[1], true, "call of " .. check.show(block))
    tables.sameValues(viaCall, viaCallJava, "results of " .. check.show(block))
  end
  tables.sameValues(check.pack(torvanel.call("test.echoValues", 1, "a", true, nil)),
                    check.pack(torvanel.callJava("test.echoValues", 1, "a", true, nil)),
                    "a Handler's results")
end

-- Errors, with the exact texts; the error listener hears each with its id.
do
  torvanel.callJava("test.listen")
  local noHandler = function(id)
    return 'Torvanel -> call("' .. id .. '") failed: no handler is registered under the id "'
           .. id .. '"'
  end
  local cases = {
    { "test.throwIO", 'Torvanel -> call("test.throwIO") failed: java.io.IOException: disk full',
      "test.throwIO|java.io.IOException: disk full" },
    { "test.throw", 'Torvanel -> call("test.throw") failed: java.lang.RuntimeException: test.throw',
      "test.throw|java.lang.RuntimeException: test.throw" },
    { "nobody", noHandler("nobody"),
      'nobody|java.lang.IllegalStateException: no handler is registered under the id "nobody"' },
    { "req.echo", noHandler("req.echo"),
      'req.echo|java.lang.IllegalStateException: no handler is registered under the id ' ..
      '"req.echo"' },
    { "test.replyNull", 'Torvanel -> call("test.replyNull") failed: the raw handler returned ' ..
      "no block", "test.replyNull|java.lang.IllegalStateException: the raw handler returned " ..
      "no block" },
  }
  for _, case in ipairs(cases) do
    check.fails(case[2], torvanel.call, case[1], 1, { 2 })
    tables.sameValues(check.pack(torvanel.callJava("test.heard")), check.pack(case[3]),
                      case[1] .. " heard")
  end
  -- A text with a "%" and a long one arrive whole.
  check.fails(noHandler("50%s %d"), torvanel.call, "50%s %d")
  local long = string.rep("i", 300)
  check.fails(noHandler(long), torvanel.call, long)
  torvanel.callJava("test.heard")
  torvanel.callJava("test.unlisten")

  -- No id: an error naming call; nothing reaches Java.
  local before = torvanel.callJava("test.recordCount")
  tables.failsWith({ "call(" }, "call without an id", torvanel.call)
  tables.failsWith({ "call(" }, "call with a table id", torvanel.call, {}, 1)
  check.eq(torvanel.callJava("test.recordCount"), before, "records after the bad ids")
  bridge.checkMonitorFree("after call's errors", "cp.probe", 2, 5)
end

-- One registry: setHandler, setRawHandler and setRequestHandler each replace what is under
-- the id, removeHandler removes any kind.
do
  local id = "cp.any"
  local function requested(...)
    local answer
    tables.request(id, check.pack(...), function(...) answer = check.pack(...) end)
    torvanel._update()
    return answer
  end
  torvanel.callJava("test.register", id, "handler")
  check.eq(torvanel.call(id, "h"), "h", "call of a Handler")
  tables.sameValues(requested("h", { 1 }), check.pack(true, "h", { 1 }), "request of a Handler")

  torvanel.callJava("test.register", id, "raw")
  check.eq(torvanel.call(id, "r"), "r", "call of a raw handler")
  tables.sameValues(requested("r"), check.pack(true, "r"), "request of a raw handler")

  torvanel.callJava("test.register", id, "request")
  tables.sameValues(requested("q"), check.pack(true, "q"), "request of a request handler")
  check.fails('Torvanel -> call("cp.any") failed: no handler is registered under the id ' ..
              '"cp.any"', torvanel.call, id)
  check.eq(pcall(torvanel.callJava, id), false, "callJava of a request handler")

  torvanel.callJava("test.register", id, "handler")
  check.eq(torvanel.callJava(id, "again"), "again", "callJava of the Handler that replaced it")

  torvanel.callJava("test.remove", id)
  tables.sameValues(requested(), check.pack(false, 'Torvanel -> request("cp.any") failed: ' ..
                                                  'no handler is registered under the id "cp.any"'),
                    "request after removeHandler")
  check.eq(torvanel.getNumRequests(), 0, "requests left open")
end

-- No results: a Handler's null and a raw handler's "0#" give call no values.
check.eq(select("#", torvanel.call("test.clearPrinted")), 0, "values of a Handler's null")
check.eq(select("#", torvanel.call("test.reply", "0#")), 0, "values of the block 0#")

-- call inside a coroutine and inside a callback during a pass.
do
  local co = coroutine.wrap(function(t) return torvanel.call("test.echo", t) end)
  tables.same(co({ 1, { x = "y" } }), { 1, { x = "y" } }, "call in a coroutine")
  local inPass
  torvanel.register("cp.inPass", function() inPass = torvanel.call("test.echoValues", { 7 }) end)
  bridge.queue("cp.inPass", "0#")
  torvanel._update()
  tables.same(inPass, { 7 }, "call in a callback during a pass")
  torvanel.remove("cp.inPass")
end

-- What the error listener throws changes nothing: call raises its own error, a request fails
-- with its own text.
do
  torvanel.callJava("test.listenThrowing")
  check.fails('Torvanel -> call("test.throwIO") failed: java.io.IOException: disk full',
              torvanel.call, "test.throwIO")
  local answer
  torvanel.request("req.throw", function(...) answer = check.pack(...) end)
  torvanel._update()
  tables.sameValues(answer, check.pack(false, 'Torvanel -> request("req.throw") failed: ' ..
                                             "java.io.IOException: disk full"),
                    "a failed request with a throwing listener")
  check.eq(torvanel.call("test.echo", "after"), "after", "call after the throwing listener")
  torvanel.callJava("test.unlisten")
end

-- A Handler's table results fail callJava with its own error (callJava carries no tables), and
-- the listener hears why; results beyond Lua's stack fail call with its id named; 5,000 fit.
do
  torvanel.callJava("test.listen")
  check.fails("Torvanel -> Error in byte array object from Java in callJava(id, ...)!",
              torvanel.callJava, "test.value", "list")
  local heard = check.pack(torvanel.callJava("test.heard"))
  check.eq(heard.n, 1, "failures heard")
  check.eq(heard[1]:sub(1, 46), "test.value|java.lang.IllegalArgumentException:", "heard")
  torvanel.callJava("test.unlisten")

  check.eq(select("#", torvanel.call("test.many", 5000)), 5000, "5,000 results")
  tables.failsWith({ 'call("test.many") failed' }, "too many results", torvanel.call,
                   "test.many", 100000)
  bridge.checkMonitorFree("after too many results", "cp.many", 1, 3)
end

-- As many plain arguments as callJava takes: the same bytes through call (a Lua C function may
-- have up to 8000 stack slots; tables need room of their own to be written, plain values none).
do
  local many = {}
  for i = 1, 7900 do many[i] = i % 7 == 0 and "s" .. i or i end
  for _, n in ipairs({ 7000, 7700, 7900 }) do
    local ok, err = pcall(torvanel.callJava, "test.record", unpack(many, 1, n))
    check.eq(ok, true, "callJava with " .. n .. " arguments: " .. tostring(err))
    local viaCallJava = torvanel.callJava("test.lastBlock")
    ok, err = pcall(torvanel.call, "test.record", unpack(many, 1, n))
    check.eq(ok, true, "call with " .. n .. " plain arguments: " .. tostring(err))
    check.eq(torvanel.callJava("test.lastBlock") == viaCallJava, true,
             "the block of " .. n .. " plain arguments")
  end
end
