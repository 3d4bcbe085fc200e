-- The queue limit set from Java: at most n calls waiting; one more is refused, callLua,
-- requestLua and callLuaAndWait with an IllegalStateException and nativeCallLua with a
-- RuntimeException, each of its own text, queuing nothing. Replies to requests are never refused and do not count toward the limit, but
-- getQueuedCallCount counts calls and replies alike. 0 makes the queue unbounded again.
local check = require "check"
require "torvanel"

local function setLimit(n) return torvanel.callJava("test.setQueueLimit", n) end
local function queued() return torvanel.callJava("test.queued") end
local function callLua(v) return torvanel.callJava("test.callLuaThrown", "ql.call", v) end
local function nativeCallLua(v)
  return torvanel.callJava("test.nativeThrown", "ql.call", "1#N" .. #tostring(v) .. "*" .. v .. "#")
end

local delivered = {}
torvanel.register("ql.call", function(v) delivered[#delivered + 1] = v end)
local replies = 0
local function onReply(ok) if ok then replies = replies + 1 end end

local function startsWith(text, prefix, what)
  check.eq(text:sub(1, #prefix), prefix, what .. ": " .. check.show(text))
end

check.eq(queued(), 0, "queued at the start")
startsWith(setLimit(-1), "java.lang.IllegalArgumentException", "a negative limit")

-- Without a limit, nothing is refused.
for i = 1, 50 do check.eq(callLua(i), "", "call " .. i .. " without a limit") end
check.eq(queued(), 50, "queued without a limit")
torvanel._update()
check.eq(#delivered, 50, "delivered without a limit")
check.eq(queued(), 0, "queued after the pass")

-- Limit 3: the fourth call is refused both ways, with texts of their own.
check.eq(setLimit(3), "", "setting the limit")
for i = 1, 3 do check.eq(callLua(100 + i), "", "call " .. i .. " under the limit") end
local refusedCallLua = callLua(104)
startsWith(refusedCallLua, 'java.lang.IllegalStateException: Torvanel -> callLua("ql.call"): ',
           "callLua beyond the limit")
check.eq(refusedCallLua:find("nativeCallLua", 1, true), nil,
         "callLua's text names callLua: " .. refusedCallLua)
local refusedNative = nativeCallLua(105)
startsWith(refusedNative, "java.lang.IllegalStateException: Torvanel -> ",
           "nativeCallLua beyond the limit")
check.eq(refusedNative:find("nativeCallLua", 1, true) ~= nil, true,
         "nativeCallLua's text names it: " .. refusedNative)
-- Java's asks are refused in their own names, and their askers wait for nothing.
check.eq(torvanel.callJava("ask.request", "ql.call", 106),
         'IllegalStateException Torvanel -> requestLua("ql.call"): the queue limit is reached, '
         .. "the call is not queued", "requestLua beyond the limit")
torvanel.callJava("ask.waitThread", 60000, "ql.call", 107)
local waited = ""
while waited == "" do waited = torvanel.callJava("ask.threadResult") end
check.eq(waited, 'IllegalStateException Torvanel -> callLuaAndWait("ql.call"): the queue limit is '
         .. "reached, the call is not queued", "callLuaAndWait beyond the limit")
check.eq(torvanel.callJava("ask.waiting"), 0, "refused askers waiting")
check.eq(queued(), 3, "queued at the limit")

-- Replies are neither refused nor counted toward the limit; the count has them all.
for i = 1, 5 do torvanel.request("req.echo", i, onReply) end
torvanel.request("req.keep", onReply)
check.eq(torvanel.callJava("test.sendKept", 1, "late"), true, "a kept reply at the limit")
check.eq(queued(), 9, "calls and replies queued")
startsWith(callLua(106), "java.lang.IllegalStateException: ", "callLua with replies queued")

delivered = {}
torvanel._update()
check.same(delivered, { 101, 102, 103 }, "calls delivered")
check.eq(replies, 6, "replies delivered")
check.eq(queued(), 0, "queued after the pass")

-- Replies queued first leave the whole limit to calls.
replies = 0
for i = 1, 4 do torvanel.request("req.echo", i, onReply) end
for i = 1, 3 do check.eq(callLua(200 + i), "", "call " .. i .. " after replies") end
startsWith(callLua(204), "java.lang.IllegalStateException: ", "call beyond the limit after replies")
check.eq(queued(), 7, "queued with replies first")
delivered = {}
torvanel._update()
check.same(delivered, { 201, 202, 203 }, "calls after replies delivered")
check.eq(replies, 4, "replies delivered after replies")

-- A limit below the calls queued drops none and refuses new ones until the queue is below it.
check.eq(setLimit(0), "", "unbounded again")
for i = 1, 5 do check.eq(callLua(300 + i), "", "call " .. i .. " unbounded") end
check.eq(setLimit(2), "", "a limit below the queue")
check.eq(queued(), 5, "none dropped")
startsWith(callLua(306), "java.lang.IllegalStateException: ", "call above the lowered limit")
delivered = {}
torvanel._update()
check.same(delivered, { 301, 302, 303, 304, 305 }, "calls queued before the lower limit")
check.eq(callLua(307), "", "first call under the lowered limit")
check.eq(nativeCallLua(308), "", "second call under the lowered limit")
startsWith(nativeCallLua(309), "java.lang.IllegalStateException: Torvanel -> ",
           "nativeCallLua above the lowered limit")

-- A pass that fails leaves the calls after the failing one queued and counted.
torvanel.register("ql.raise", function() error("raised", 0) end)
check.eq(setLimit(0), "", "unbounded for the failing pass")
torvanel.callJava("test.callLuaThrown", "ql.raise")
check.eq(callLua(310), "", "call after the raising one")
check.eq(queued(), 4, "queued before the failing pass")
delivered = {}
check.eq(pcall(torvanel._update), false, "the failing pass")
check.same(delivered, { 307, 308 }, "delivered by the failing pass")
check.eq(queued(), 1, "queued after the failing pass")
torvanel._update()
check.same(delivered, { 307, 308, 310 }, "delivered by the next pass")
check.eq(queued(), 0, "queued at the end")
check.eq(torvanel.getNumRequests(), 0, "open requests at the end")

-- A failing pass that delivered replies before the failing call: the calls left queued count
-- toward the limit as they are, the replies delivered no longer count against it.
do
  replies = 0
  for i = 1, 3 do torvanel.request("req.echo", i, onReply) end
  torvanel.callJava("test.callLuaThrown", "ql.raise")
  check.eq(callLua(320), "", "call after the raising one")
  torvanel.request("req.echo", 4, onReply)
  check.eq(setLimit(3), "", "a limit for the calls left")
  delivered = {}
  check.eq(pcall(torvanel._update), false, "the failing pass after replies")
  check.eq(replies, 3, "replies delivered by the failing pass")
  check.eq(queued(), 2, "a call and a reply queued after the failing pass")
  check.eq(callLua(321), "", "first call beside the call left")
  check.eq(callLua(322), "", "second call beside the call left")
  startsWith(callLua(323), "java.lang.IllegalStateException: ",
             "a call beyond the limit after the failing pass")
  check.eq(queued(), 4, "queued at the limit after the failing pass")
  torvanel._update()
  check.same(delivered, { 320, 321, 322 }, "calls delivered after the failing pass")
  check.eq(replies, 4, "replies delivered after the failing pass")
  check.eq(setLimit(0), "", "unbounded after the failing pass")
end

-- The limit bounds the calls that wait: those a pass is delivering wait no more. With a limit
-- of 2 and two calls queued, each callback queues a follow-up, which is accepted; inside each
-- callback the count leaves out the calls delivered and the one being delivered.
do
  check.eq(setLimit(2), "", "the limit for the chain")
  local seen = {}
  torvanel.register("ql.chain", function(v)
    local before = queued()
    local refused = callLua(v + 10)
    seen[#seen + 1] = string.format("%d: %d, %q, %d", v, before, refused, queued())
  end)
  for i = 1, 2 do
    check.eq(torvanel.callJava("test.callLuaThrown", "ql.chain", 500 + i), "", "chain " .. i)
  end
  check.eq(queued(), 2, "the chain's calls queued")
  startsWith(callLua(599), "java.lang.IllegalStateException: ", "a third call before the pass")
  delivered = {}
  torvanel._update()
  check.same(seen, { '501: 1, "", 2', '502: 1, "", 2' }, "the counts and follow-ups")
  check.eq(queued(), 2, "the follow-ups queued")
  startsWith(callLua(598), "java.lang.IllegalStateException: ", "a third call after the pass")
  torvanel._update()
  check.same(delivered, { 511, 512 }, "the follow-ups delivered")
  check.eq(queued(), 0, "nothing queued after the chain")
  check.eq(setLimit(0), "", "unbounded after the chain")
end

-- Threads racing for the room: with a limit of 100 and 4 threads queuing up to 100 calls each
-- (each stops at its first refusal), exactly 100 are queued, each thread's in order from its
-- first; every refusal is an IllegalStateException.
do
  check.eq(setLimit(100), "", "the limit for the threads")
  local taken, next = 0, {}
  torvanel.register("ql.thread", function(t, s)
    if (next[t] or 0) ~= s then error("thread " .. t .. ": call " .. s .. " out of order", 0) end
    next[t] = s + 1
    taken = taken + 1
  end)
  torvanel.callJava("test.startThreads", 4, 100, "ql.thread")
  while torvanel.callJava("test.threadsRunning") > 0 do end
  check.eq(queued(), 100, "queued by the racing threads")
  check.eq(torvanel.callJava("test.joinThreads", 10), false, "threads refused")
  local errors = torvanel.callJava("test.threadErrors")
  local refusals = 0
  for line in errors:gmatch("[^\n]+") do
    check.eq(line:find(": java.lang.IllegalStateException: Torvanel -> ", 1, true) ~= nil, true,
             "a thread's refusal: " .. line)
    refusals = refusals + 1
  end
  check.eq(refusals >= 3 and refusals <= 4, true, "threads refused: " .. refusals)
  torvanel._update()
  check.eq(taken, 100, "delivered from the racing threads")
  check.eq(setLimit(0), "", "unbounded at the end")
end

-- Replies sent from other threads while the queue is at its limit are all taken.
do
  check.eq(setLimit(5), "", "the limit for the pool")
  for i = 1, 5 do check.eq(callLua(400 + i), "", "call " .. i .. " filling the queue") end
  local answered = 0
  for i = 1, 200 do
    torvanel.request("req.pool", i, function(ok, v)
      if ok and v == i then answered = answered + 1 end
    end)
  end
  while torvanel.callJava("test.poolPending") > 0 do end
  check.eq(torvanel.callJava("test.poolErrors"), "", "the pool's sends at the limit")
  check.eq(queued(), 205, "calls and replies queued")
  startsWith(callLua(406), "java.lang.IllegalStateException: ", "a call with the replies queued")
  delivered = {}
  torvanel._update()
  check.same(delivered, { 401, 402, 403, 404, 405 }, "calls delivered with the replies")
  check.eq(answered, 200, "replies delivered")
  check.eq(setLimit(0), "", "unbounded at the very end")
end
