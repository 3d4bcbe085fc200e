-- callJava and the class's monitor it holds while luaCalling runs: Java code reached from
-- luaCalling queues calls with nativeCallLua on the same thread (the monitor is re-entrant),
-- callbacks that _update runs call callJava, and long loops of calls, good and failing, leave
-- nothing behind.
local check = require "check"
local bridge = require "bridge"
require "torvanel"

local call = torvanel.callJava

local function checkMonitorFree(what) bridge.checkMonitorFree(what, "re.ping", 2, 3) end

local received = bridge.deliveries()

-- nativeCallLua from inside luaCalling, on the Lua thread: it returns without blocking, and the
-- call waits in the queue for the next _update.
do
  torvanel.register("re.a", received:callback("re.a"))
  check.same(check.pack(call("test.callLua", "re.a", "2#S2*hi#N1*5#")), { "" }, "test.callLua")
  check.same(check.pack(call("test.callLuaArgs", "re.a", true, "x\0y")), { "" },
             "test.callLuaArgs")
  check.eq(#received, 0, "delivered before _update")
  torvanel._update()
  local got = received:take()
  check.eq(#got, 2, "delivered by _update")
  check.same(got[1][2], { "hi", 5 }, "first call's arguments")
  check.same(got[2][2], { true, "x\0y" }, "second call's arguments")
  torvanel._update()
  check.eq(#received:take(), 0, "delivered by a second _update")
end

-- A callback calls callJava: values come back, and a call it queues through luaCalling is
-- delivered by the next pass, not by the pass under way.
do
  local echoed
  torvanel.register("re.outer", function(n)
    echoed = check.pack(call("test.echo", n, "back", false))
    bridge.queue("re.b", bridge.numbers(n + 1))
    received:add("re.outer", n)
  end)
  torvanel.register("re.b", received:callback("re.b"))
  bridge.queue("re.outer", "1#N1*7#")
  torvanel._update()
  check.same(echoed, { 7, "back", false }, "callJava inside a callback")
  local got = received:take()
  check.eq(#got, 1, "calls delivered by the first pass")
  check.eq(got[1][1], "re.outer", "first pass delivered")
  torvanel._update()
  got = received:take()
  check.eq(#got, 1, "calls delivered by the second pass")
  check.eq(got[1][1], "re.b", "second pass delivered")
  check.same(got[1][2], { 8 }, "re.b's arguments")
end

-- Many calls queued from inside luaCalling arrive in order in one pass.
do
  for i = 1, 1000 do call("test.callLuaArgs", "re.a", i) end
  torvanel._update()
  local got = received:take()
  check.eq(#got, 1000, "queued from luaCalling")
  for i = 1, 1000 do
    if got[i][2][1] ~= i then check.same(got[i][2], { i }, "call " .. i) end
  end
end
checkMonitorFree("after the nested calls")

-- 100,000 calls in a loop: each reaches Java once, with its own block.
do
  local before = call("test.recordCount")
  for i = 1, 100000 do call("test.record", i, "s") end
  check.eq(call("test.recordCount"), before + 100000, "calls recorded by the loop")
  check.eq(call("test.lastBlock"), "2#N6*100000#S1*s#", "last block of the loop")
  for i = 1, 100000 do
    local a, b, c = call("test.echo", i, "v", i % 2 == 0)
    if a ~= i or b ~= "v" or c ~= (i % 2 == 0) then
      check.same(check.pack(a, b, c), { i, "v", i % 2 == 0 }, "echo " .. i)
    end
  end
end

-- Failing calls in a loop: each one gives back what it held.
do
  local failing = {
    { "test.replyNull" },
    { "test.throw" },
    { "test.replyEmpty" },
    { "test.reply", "100000#" },
    { "test.record", {} },
    { 1 },
  }
  local f = 0
  for i = 1, 60000 do
    local args = failing[i % #failing + 1]
    if not pcall(call, unpack(args)) then f = f + 1 end
  end
  check.eq(f, 60000, "failing calls that failed")
end
checkMonitorFree("after the loops")
