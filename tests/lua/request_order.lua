-- Replies are queued like calls from callLua, so a pass delivers both in the order they were
-- queued; replies sent from other threads (a pool answering 1,000 requests) each arrive once,
-- with their own results, while those threads also queue calls.
local check = require "check"
local bridge = require "bridge"
require "torvanel"

local log = {}
torvanel.register("ro.call", function(v) log[#log + 1] = "call " .. v end)
local function callLua(v)
  check.eq(torvanel.callJava("test.callLuaThrown", "ro.call", v), "", "callLua " .. v)
end
local function reply(name) return function(ok, v) log[#log + 1] = name .. " " .. tostring(v) end end

-- Interleaved on the Lua thread: calls, replies answered at once, a reply answered later.
callLua(1)
torvanel.request("req.echo", 2, reply("echo"))
callLua(3)
torvanel.request("req.keep", reply("kept"))
callLua(4)
check.eq(torvanel.callJava("test.sendKept", 1, 5), true, "answer of the kept reply")
torvanel.request("req.fail", "6", reply("fail"))
callLua(7)
check.eq(torvanel.callJava("test.queued"), 7, "calls and replies queued")
torvanel._update()
check.same(log, { "call 1", "echo 2", "call 3", "call 4", "kept 5", "fail 6", "call 7" },
           "delivery order")
torvanel.callJava("test.clearKept")

-- 1,000 requests answered by a pool of threads, while 2 other threads queue 300 calls each.
do
  local n = 1000
  local got, twice, wrong = {}, 0, 0
  for i = 1, n do
    torvanel.request("req.pool", i, "p" .. i, { i }, function(ok, v, s, t)
      if got[i] then twice = twice + 1 end
      got[i] = true
      if not (ok == true and v == i and s == "p" .. i and t[1] == i) then wrong = wrong + 1 end
    end)
  end
  local order = bridge.threadOrder(2)
  torvanel.register("ro.thread", function(t, s) order:take(t, s) end)
  torvanel.callJava("test.startThreads", 2, 300, "ro.thread")

  local function answered()
    local count = 0
    for _ in pairs(got) do count = count + 1 end
    return count
  end
  -- Passes until the pool and the threads have nothing left to send, and one more.
  while torvanel.callJava("test.poolPending") > 0 or torvanel.callJava("test.threadsRunning") > 0
  do
    torvanel._update()
  end
  torvanel._update()
  bridge.checkThreadsJoined("threads queuing calls")
  check.eq(torvanel.callJava("test.poolErrors"), "", "the pool's sends")
  check.eq(answered(), n, "requests answered")
  check.eq(twice, 0, "callbacks called twice")
  check.eq(wrong, 0, "callbacks with the wrong results")
  order:check(300, "calls of the threads")
  check.eq(torvanel.getNumRequests(), 0, "open requests")
  check.eq(torvanel.callJava("test.queued"), 0, "queued at the end")
end

-- 1,000 requests answered by the pool while the script cancels every other one before any
-- pass: a cancel is true when it came before the pool's send (which then returned false), and
-- false when the send came first; every request gets exactly one outcome: cancelled and never
-- called back, or called back once.
do
  local n = 1000
  local got, cancelled = {}, {}
  local handles = {}
  for i = 1, n do
    handles[i] = torvanel.request("req.poolCounting", i, function(ok, v)
      got[i] = (got[i] or 0) + 1
    end)
  end
  local cancels = 0
  for i = 1, n, 2 do
    cancelled[i] = torvanel.cancel(handles[i])
    if cancelled[i] then cancels = cancels + 1 end
  end
  while torvanel.callJava("test.poolPending") > 0 do torvanel._update() end
  torvanel._update()
  check.eq(torvanel.callJava("test.poolErrors"), "", "what the pool's sends threw")
  local trues, falses = torvanel.callJava("test.poolCounts"):match("^(%d+) (%d+)$")
  check.eq(tonumber(trues) + tonumber(falses), n, "sends made")
  check.eq(tonumber(trues), n - cancels, "sends that returned true")
  for i = 1, n do
    check.eq(got[i], (not cancelled[i]) and 1 or nil, "calls of request " .. i)
  end
  check.eq(torvanel.getNumRequests(), 0, "open requests")
  check.eq(torvanel.callJava("test.queued"), 0, "queued at the end")
end
