-- The failures of torvanel.callJava(id, ...) that a script can provoke: the exact texts, that
-- Java was not called for bad arguments, and that the class's monitor is free afterwards (a
-- Java thread can queue a call and the next callJava works).
local check = require "check"
local bridge = require "bridge"
require "torvanel"

local call = torvanel.callJava

local MISSING_ID = "Torvanel -> Missing 'id' parameter in callJava(id, ...)!"
local ID_TYPE = "Torvanel -> 'id' parameter in callJava(id, ...) must be a string!"
local TYPES =
  "Torvanel -> Only 'boolean', 'number' and 'string' types are accepted parameters in callJava(id, ...)!"
local NO_OBJECT = "Torvanel -> Error in byte array object from Java in callJava(id, ...)!"
local NO_SIZE = "Torvanel -> Error in byte array size from Java in callJava(id, ...)!"
local function overflow(id)
  return "Torvanel -> Stack overflow in callJava(), callback in Java with ID ='" .. id ..
         "' has too many parameters!"
end

local function recordCount() return call("test.recordCount") end

-- Another Java thread can queue a call, and the next callJava works.
local function checkMonitorFree(what)
  bridge.checkMonitorFree(what, "err.ping")
  check.same(check.pack(call("test.echo", "still", 1, true)), { "still", 1, true },
             what .. ": callJava afterwards")
end

-- Handlers under ids that need care in the message: "%" arrives verbatim, only the bytes
-- before a NUL count.
local PERCENT_ID = "err.%s%d%%%n"
call("test.recordAs", PERCENT_ID, "100000#")
call("test.recordAs", "err.big", "2147483647#B1#")

local function f() end

-- { expected text, arguments, calls recorded }: a call with bad arguments never reaches Java,
-- so test.record records nothing; the handlers registered with test.recordAs record each call.
local cases = {
  { MISSING_ID, { n = 0 }, 0 },
  { ID_TYPE, { n = 1, nil }, 0 },
  { ID_TYPE, { n = 2, nil, "x" }, 0 },
  { ID_TYPE, { n = 1, 5 }, 0 },
  { ID_TYPE, { n = 1, true }, 0 },
  { ID_TYPE, { n = 1, {} }, 0 },
  { ID_TYPE, { n = 1, f }, 0 },
  { ID_TYPE, { n = 1, torvanel }, 0 },
  { TYPES, { n = 2, "test.record", {} }, 0 },
  { TYPES, { n = 2, "test.record", f }, 0 },
  { TYPES, { n = 4, "test.record", 1, "two", print }, 0 },
  { TYPES, { n = 3, "test.record", true, coroutine.create(f) }, 0 },
  { TYPES, { n = 2, "test.record", newproxy(true) }, 0 },
  { TYPES, { n = 3, "test.record", string.rep("x", 100000), {} }, 0 },
  { NO_OBJECT, { n = 1, "test.replyNull" }, 0 },
  { NO_OBJECT, { n = 1, "test.throw" }, 0 },
  { NO_OBJECT, { n = 2, "err.no.such.handler", 1 }, 0 },
  { NO_OBJECT, { n = 1, "test.record\255" }, 0 },  -- arrives as "test.record\uFFFD"
  { NO_OBJECT, { n = 1, "test.reply" }, 0 },  -- the handler throws on a missing argument
  { NO_SIZE, { n = 1, "test.replyEmpty" }, 0 },
  { NO_SIZE, { n = 2, "test.reply", "" }, 0 },
  { overflow("test.reply"), { n = 2, "test.reply", "100000#" }, 0 },
  { overflow("test.reply"), { n = 2, "test.reply", "99999999999#B1#" }, 0 },
  { overflow("err.big"), { n = 1, "err.big" }, 1 },
  { overflow(PERCENT_ID), { n = 1, PERCENT_ID }, 1 },
  { overflow(PERCENT_ID), { n = 2, PERCENT_ID .. "\0tail", "x" }, 1 },
}

for i, case in ipairs(cases) do
  local what = "case " .. i .. " (" .. case[1] .. ")"
  local before = recordCount()
  check.fails(case[1], call, unpack(case[2], 1, case[2].n))
  check.eq(recordCount(), before + case[3], what .. ": calls recorded")
  checkMonitorFree(what)
end

-- The colon syntax passes the module table as the id.
check.fails(ID_TYPE, function() return torvanel:callJava("test.echo") end)
checkMonitorFree("colon call")

-- Bad parameters fail before Java is called; a handler that records proves it.
do
  call("test.recordAs", "err.rec")
  local before = recordCount()
  check.fails(TYPES, call, "err.rec", 1, {})
  check.fails(TYPES, call, "err.rec", nil, f)
  check.eq(recordCount(), before, "calls recorded after bad parameters")
  call("err.rec", 1)
  check.eq(recordCount(), before + 1, "calls recorded after a good call")
  call("test.remove", "err.rec")
end

-- Failures inside a callback that _update runs while it holds the monitor, caught there: the
-- monitor is entered once more by each callJava, and left by each.
do
  local caught = {}
  torvanel.register("err.inner", function()
    for _, case in ipairs(cases) do
      local ok, message = pcall(call, unpack(case[2], 1, case[2].n))
      caught[#caught + 1] = ok and "no error" or tostring(message)
    end
  end)
  bridge.queue("err.inner", "0#")
  torvanel._update()
  check.eq(#caught, #cases, "failures caught in the callback")
  for i, case in ipairs(cases) do
    check.eq(caught[i], case[1], "failure " .. i .. " in the callback")
  end
  torvanel.remove("err.inner")
  checkMonitorFree("failures inside a callback")
end

call("test.remove", PERCENT_ID)
call("test.remove", "err.big")
