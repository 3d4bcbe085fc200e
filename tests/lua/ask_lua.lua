-- Java asks Lua (Torvanel.requestLua, callLuaAndWait): the callback's results are the answer,
-- at the pass that delivers the call; a failure (no callback, an error, results that cannot
-- cross) goes to the asker and the pass goes on; torvanel.reply() answers later, from another
-- frame, callback or coroutine, true the first time and false after; a reply dropped
-- unanswered fails the ask on the next pass; callLuaAndWait from another thread returns the
-- results, throws the failure, times out (its call withdrawn) and refuses the Lua thread.
-- Every asker gets exactly one outcome.
local check = require "check"
require "torvanel"

local CALLING = "Torvanel -> Error calling Lua -> "
local function ask(id, ...)
  check.eq(torvanel.call("ask.request", id, ...), "", "requestLua " .. id)
end
local function outcomes() return torvanel.callJava("ask.outcomes") end
local function dropped(id)
  return 'failure Torvanel -> requestLua("' .. id .. '"): the reply was dropped without an answer'
end

-- Answered at once by the callback's results, decoded as a Handler's parameters are.
torvanel.register("a.sum", function(a, b) return a + b, "sum" end)
torvanel.register("a.none", function() end)
torvanel.register("a.mixed", function(t) return nil, false, t, { k = t[2] } end)
ask("a.sum", 2, 3)
ask("a.none", 1)
ask("a.mixed", { 1, "two" })
check.eq(outcomes(), "", "no outcome before the pass")
torvanel._update()
check.eq(outcomes(), table.concat({
  'answer [5.0, "sum"]',
  "answer []",
  'answer ["", false, [1.0, "two"], {"k"="two"}]',
}, "\n"), "answers at once")

-- Failures go to the asker, in queue order with the answers, and the pass goes on.
torvanel.register("a.raise", function() error("boom") end)
torvanel.register("a.raiseTable", function() error({}) end)
torvanel.register("a.function", function() return 1, print end)
torvanel.register("a.cycle", function() local t = {} t.t = t return t end)
local log = {}
torvanel.register("a.plain", function(v) log[#log + 1] = v end)
ask("a.missing")
ask("a.raise")
torvanel.callJava("test.callLuaThrown", "a.plain", "after")
ask("a.raiseTable")
ask("a.function")
ask("a.cycle")
ask("a.sum", 1, 1)
torvanel._update()
local lines = {}
for line in outcomes():gmatch("[^\n]+") do lines[#lines + 1] = line end
check.eq(#lines, 6, "outcomes of the failures")
check.eq(lines[1], "failure Torvanel -> Callback in Lua with ID = 'a.missing' not found!")
check.eq(lines[2]:sub(1, #("failure " .. CALLING)), "failure " .. CALLING, "error text")
check.eq(lines[2]:sub(-4), "boom", "error text's end")
check.eq(lines[3], "failure " .. CALLING .. "(error object is a table value)")
check.eq(lines[4], 'failure Torvanel -> requestLua("a.function"): result 2 is a function')
check.eq(lines[5]:find('failure Torvanel -> requestLua("a.cycle"): result 1 ', 1, true), 1,
         lines[5])
check.eq(lines[6], 'answer [2.0, "sum"]', "the pass went on")
check.same(log, { "after" }, "a plain call between the asks")
check.eq(torvanel.getNumCallbacks(), 8, "callbacks untouched")

-- torvanel.reply(): nil outside a callback and in a plain call's callback; in an ask's
-- callback the same reply each time, and the callback's results are not the answer.
check.eq(torvanel.reply(), nil, "reply outside a callback")
local inPlain = "unset"
torvanel.register("a.plainReply", function() inPlain = torvanel.reply() end)
torvanel.callJava("test.callLuaThrown", "a.plainReply")
local kept, same
torvanel.register("a.later", function(x)
  kept = torvanel.reply()
  same = torvanel.reply() == kept
  return "not the answer"
end)
ask("a.later", 1)
torvanel._update()
check.eq(inPlain, nil, "reply in a plain call's callback")
check.eq(same, true, "the same reply twice")
check.eq(type(kept), "userdata", "the reply")
check.eq(outcomes(), "", "a deferred reply answers later")
check.eq(kept:isOpen(), true, "open")
torvanel._update()
check.eq(outcomes(), "", "nothing on a pass between")
check.eq(kept:send("late", { 1, 2 }), true, "the first answer")
check.eq(kept:isOpen(), false, "closed by its answer")
check.eq(kept:send("again"), false, "a second send")
check.eq(kept:fail("again"), false, "a fail after the send")
check.eq(outcomes(), 'answer ["late", [1.0, 2.0]]', "the deferred answer")

-- Answered from a coroutine of a later callback, failed by reply:fail with its message.
local replies = {}
torvanel.register("a.keep", function(i) replies[i] = torvanel.reply() end)
ask("a.keep", 1)
ask("a.keep", 2)
torvanel._update()
torvanel.register("a.answerKept", function()
  local co = coroutine.wrap(function()
    coroutine.yield(replies[1]:fail("no, " .. 42))
    return replies[2]:send()
  end)
  check.eq(co(), true, "fail in a coroutine")
  check.eq(co(), true, "send in a coroutine")
end)
torvanel.callJava("test.callLuaThrown", "a.answerKept")
torvanel._update()
check.eq(outcomes(), "failure no, 42\nanswer []", "answers from a coroutine")
-- (Lua names the function 'send', LuaJIT '?'.)
local refused, message = pcall(kept.send, {})
check.eq(refused, false, "send on a table")
check.eq(tostring(message):find("(torvanel.reply expected, got table)", 1, true) ~= nil, true,
         tostring(message))

-- A reply's values that cannot cross raise in the script and leave it open.
torvanel.register("a.keepOne", function() replies[3] = torvanel.reply() end)
ask("a.keepOne")
torvanel._update()
check.fails('Torvanel -> requestLua("a.keepOne"): result 2 is a function',
            function() return replies[3]:send(1, print) end)
check.eq(replies[3]:isOpen(), true, "open after a refused send")
check.eq(replies[3]:send({ deep = { 1 } }), true, "then sent")
check.eq(outcomes(), 'answer [{"deep"=[1.0]}]', "the tables of a deferred answer")

-- A callback that takes its reply and then raises: the error is the outcome, the reply closed.
torvanel.register("a.takeAndRaise", function() replies[4] = torvanel.reply() error("late boom") end)
ask("a.takeAndRaise")
torvanel._update()
check.eq(outcomes():find("failure " .. CALLING, 1, true), 1, "the error is the outcome")
check.eq(replies[4]:isOpen(), false, "its reply closed")
check.eq(replies[4]:send(1), false, "and answers nothing")

-- A reply dropped unanswered fails its ask on the next pass, not from its finalizer.
torvanel.register("a.drop", function() torvanel.reply() end)
ask("a.drop")
torvanel._update()
collectgarbage()
collectgarbage()
check.eq(outcomes(), "", "nothing from the finalizer")
torvanel._update()
check.eq(outcomes(), dropped("a.drop"), "the dropped reply")
torvanel._update()
check.eq(outcomes(), "", "told once")

-- requestLua's refusals: a null answer, a value that cannot be encoded.
check.eq(torvanel.callJava("ask.nullAnswer"),
         'IllegalArgumentException Torvanel -> requestLua("x"): the answer is null', "null answer")

-- callLuaAndWait on the Lua thread (holding the monitor) refuses at once.
check.eq(torvanel.callJava("ask.waitHere", "a.sum"),
         'IllegalStateException Torvanel -> callLuaAndWait("a.sum"): called on the Lua thread or '
         .. "holding Torvanel's monitor, it would wait for itself", "on the Lua thread")
check.eq(outcomes(), "", "nothing asked")

-- callLuaAndWait from another thread, with frames back to back.
local function waitThread(timeout, id, ...)
  torvanel.callJava("ask.waitThread", timeout, id, ...)
  local result = ""
  for _ = 1, 1e7 do
    torvanel._update()
    result = torvanel.callJava("ask.threadResult")
    if result ~= "" then break end
  end
  return result
end
check.eq(waitThread(60000, "a.sum", 20, 22), 'results [42.0, "sum"]', "callLuaAndWait's results")
check.eq(waitThread(60000, "a.raise"):find("LuaException " .. CALLING, 1, true), 1,
         "callLuaAndWait's failure")
check.eq(waitThread(60000, "a.missing"),
         "LuaException Torvanel -> Callback in Lua with ID = 'a.missing' not found!",
         "callLuaAndWait's missing callback")
local deferred
torvanel.register("a.deferredWait", function() deferred = torvanel.reply() end)
torvanel.callJava("ask.waitThread", 60000, "a.deferredWait")
while deferred == nil do torvanel._update() end
torvanel._update()
check.eq(torvanel.callJava("ask.threadResult"), "", "waiting for the deferred reply")
check.eq(deferred:send("saved"), true, "the deferred reply answers the waiting thread")
local result = ""
for _ = 1, 1e8 do
  result = torvanel.callJava("ask.threadResult")
  if result ~= "" then break end
end
check.eq(result, 'results ["saved"]', "callLuaAndWait's deferred answer")

-- No frame within the time-out: TimeoutException, the call withdrawn and never delivered.
local slowCalled = false
torvanel.register("a.slow", function() slowCalled = true return 1 end)
torvanel.callJava("ask.waitThread", 50, "a.slow")
result = ""
for _ = 1, 1e8 do
  result = torvanel.callJava("ask.threadResult")
  if result ~= "" then break end
end
check.eq(result, 'TimeoutException Torvanel -> callLuaAndWait("a.slow"): no answer within 50 ms',
         "time-out")
-- Still in the queue until a pass passes it by, the withdrawn call waits for nothing: it is
-- not counted, and leaves its room under the queue limit.
check.eq(torvanel.callJava("test.queued"), 0, "a withdrawn call is not counted")
check.eq(torvanel.callJava("test.setQueueLimit", 1), "", "a limit of 1")
local neighbour = 0
torvanel.register("a.neighbour", function() neighbour = neighbour + 1 end)
check.eq(torvanel.callJava("test.callLuaThrown", "a.neighbour"), "", "room beside a withdrawn call")
check.eq(torvanel.callJava("test.queued"), 1, "the call queued beside it")
check.eq(torvanel.callJava("test.setQueueLimit", 0), "", "no limit")
torvanel._update()
check.eq(slowCalled, false, "a withdrawn call is not delivered")
check.eq(neighbour, 1, "the call beside it is")
check.eq(torvanel.callJava("test.queued"), 0, "nothing queued")

-- A deferred reply that outlives its time-out answers nothing.
torvanel.register("a.lateWait", function() deferred = torvanel.reply() end)
deferred = nil
torvanel.callJava("ask.waitThread", 50, "a.lateWait")
while deferred == nil do torvanel._update() end
result = ""
for _ = 1, 1e8 do
  result = torvanel.callJava("ask.threadResult")
  if result ~= "" then break end
end
check.eq(result:find("TimeoutException", 1, true), 1, "time-out after the delivery")
check.eq(deferred:send("too late"), true, "the reply still answers")
check.eq(outcomes(), "", "but the answer is dropped")

check.eq(torvanel.callJava("ask.waiting"), 0, "every asker has its outcome")
check.eq(torvanel.callJava("ask.twice"), 0, "no asker has two")
