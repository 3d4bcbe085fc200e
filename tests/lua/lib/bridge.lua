-- Helpers for the scripts that drive the Java side through the fixtures: queuing calls from
-- Java, recording what the passes deliver, and the Java threads of test.startThreads.
local check = require "check"
local bridge = {}

-- The text a pass raises for a call whose id has no callback.
function bridge.notFound(id)
  return "Torvanel -> Callback in Lua with ID = '" .. id .. "' not found!"
end

-- The block of the given numbers, as Java writes it for those values: "2#N1*1#N3*2.5#".
function bridge.numbers(...)
  local items = {}
  for i = 1, select("#", ...) do
    local text = tostring((select(i, ...)))
    items[i] = "N" .. #text .. "*" .. text .. "#"
  end
  return select("#", ...) .. "#" .. table.concat(items)
end

-- nativeCallLua(id, block) with the exact bytes of block, made on this thread by Java code
-- (test.callLua); Java must not throw.
function bridge.queue(id, block)
  check.eq(torvanel.callJava("test.callLua", id, block), "", "queuing " .. check.show(id))
end

-- A list of delivered calls, each { name, packed arguments }, in the order they arrived. It is
-- a plain list (#, ipairs, indexing) with these methods.
local Deliveries = {}
Deliveries.__index = Deliveries

function bridge.deliveries()
  return setmetatable({}, Deliveries)
end

function Deliveries:add(name, ...)
  self[#self + 1] = { name, check.pack(...) }
end

-- A callback that adds each of its calls under `name`.
function Deliveries:callback(name)
  return function(...) self:add(name, ...) end
end

-- The names of the calls so far, in order.
function Deliveries:names()
  local list = {}
  for i, entry in ipairs(self) do list[i] = entry[1] end
  return list
end

function Deliveries:clear()
  for i = #self, 1, -1 do self[i] = nil end
end

-- The calls so far, as a list of their own; the list is empty afterwards.
function Deliveries:take()
  local taken = {}
  for i, entry in ipairs(self) do taken[i] = entry end
  self:clear()
  return taken
end

-- The calls of threads started by test.startThreads(threads, calls, id): thread t calls
-- id(t, s) for s = 0 .. calls - 1, in order, so each thread's calls must arrive in that order.
local ThreadOrder = {}
ThreadOrder.__index = ThreadOrder

function bridge.threadOrder(threads)
  local order = setmetatable({ threads = threads, delivered = 0, expected = {} }, ThreadOrder)
  for t = 0, threads - 1 do order.expected[t] = 0 end
  return order
end

-- Counts the call (t, s); raises, without a position, when it is not thread t's next call.
function ThreadOrder:take(t, s)
  if self.expected[t] ~= s then
    error(string.format("thread %s: expected sequence %s, got %s", tostring(t),
                        tostring(self.expected[t]), tostring(s)), 0)
  end
  self.expected[t] = s + 1
  self.delivered = self.delivered + 1
end

-- Checks that every thread's `calls` calls arrived.
function ThreadOrder:check(calls, what)
  local prefix = what and what .. ": " or ""
  for t = 0, self.threads - 1 do
    check.eq(self.expected[t], calls, prefix .. "calls of thread " .. t)
  end
end

-- Runs step() until every thread started by test.startThreads has finished. callJava holds the
-- class's monitor while a handler runs, and a thread still queuing needs it: the threads get
-- their turns between the calls of test.threadsRunning.
function bridge.whileThreadsRun(step)
  while torvanel.callJava("test.threadsRunning") > 0 do step() end
end

-- Joins the finished threads: none threw and none timed out.
function bridge.checkThreadsJoined(what)
  check.eq(torvanel.callJava("test.joinThreads", 10), true,
           what .. ": " .. tostring(torvanel.callJava("test.threadErrors")))
  check.eq(torvanel.callJava("test.threadErrors"), "", what .. ": thread errors")
end

-- A call from another Java thread can only be queued once the Lua thread has left the class's
-- monitor. Starts `threads` threads (default 1) that queue `calls` calls (default 1) each to a
-- callback registered under `id`, runs passes until they have finished and one more, and
-- checks that every call arrived, each thread's in order. A monitor left held would keep a
-- thread waiting and this loop spinning, until the test's time-out.
function bridge.checkMonitorFree(what, id, threads, calls)
  threads, calls = threads or 1, calls or 1
  local order = bridge.threadOrder(threads)
  torvanel.register(id, function(t, s) order:take(t, s) end)
  torvanel.callJava("test.startThreads", threads, calls, id)
  bridge.whileThreadsRun(function() torvanel._update() end)
  torvanel._update()
  bridge.checkThreadsJoined(what)
  check.eq(order.delivered, threads * calls, what .. ": calls queued by other threads")
  order:check(calls, what)
  torvanel.remove(id)
end

return bridge
