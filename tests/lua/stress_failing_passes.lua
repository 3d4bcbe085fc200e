-- Four Java threads queue 50,000 calls each while passes keep failing: some callbacks raise,
-- and this thread queues, from inside callbacks, calls of its own (some of them to an id
-- without a callback). Every call is still delivered exactly once, each thread's calls in
-- order; a failing pass drops only the calls up to the failing one; calls queued during a
-- pass arrive in a later pass, in order.
local check = require "check"
local bridge = require "bridge"
require "torvanel"

local THREADS, CALLS = 4, 50000
local TOTAL = THREADS * CALLS
local SECONDS = 45
local CALLING = "Torvanel -> Error calling Lua -> "
local NOT_FOUND = bridge.notFound("nobody")
local queue = bridge.queue

local pass = 0
local order = bridge.threadOrder(THREADS)  -- every thread's calls arrive in order
local planned = nil
local extrasQueued, extrasDelivered, nobodyQueued = 0, 0, 0

torvanel.register("f", function(t, s)
  order:take(t, s)
  local delivered = order.delivered
  if delivered % 5000 == 0 then
    extrasQueued = extrasQueued + 1
    queue("extra", bridge.numbers(extrasQueued, pass))
  end
  if delivered % 7919 == 0 then
    nobodyQueued = nobodyQueued + 1
    queue("nobody", "0#")
  end
  if delivered % 1009 == 0 then
    planned = string.format("planned failure at %d, %d", t, s)
    error(planned, 0)
  end
end)

torvanel.register("extra", function(k, queuedIn)
  if k ~= extrasDelivered + 1 then
    error(string.format("extra call %s arrived after %d", tostring(k), extrasDelivered), 0)
  end
  if not (queuedIn < pass) then
    error(string.format("extra call %d queued in pass %d arrived in pass %d", k, queuedIn, pass), 0)
  end
  extrasDelivered = k
end)

local started = os.time()
local deadline = started + SECONDS
local function beforeDeadline(what)
  if os.time() > deadline then
    error(string.format("%s: %d of %d calls, %d of %d extra calls delivered after %d s", what,
                        order.delivered, TOTAL, extrasDelivered, extrasQueued, SECONDS), 2)
  end
end

local failedPasses, plannedFailures, nobodyFailures = 0, 0, 0
local function runPass()
  pass = pass + 1
  planned = nil
  local ok, err = pcall(torvanel._update)
  if ok then return end
  failedPasses = failedPasses + 1
  if planned then
    check.eq(err, CALLING .. planned, "error of pass " .. pass)
    plannedFailures = plannedFailures + 1
  else
    check.eq(err, NOT_FOUND, "error of pass " .. pass)
    nobodyFailures = nobodyFailures + 1
  end
end

torvanel.callJava("test.startThreads", THREADS, CALLS, "f")
while order.delivered < TOTAL or extrasDelivered < extrasQueued or
      nobodyFailures < nobodyQueued do
  runPass()
  beforeDeadline("delivering")
end
bridge.whileThreadsRun(function()
  runPass()
  beforeDeadline("waiting for the threads")
end)
local passesBefore = failedPasses
runPass()
runPass()

check.eq(failedPasses, passesBefore, "failed passes after everything was delivered")
check.eq(order.delivered, TOTAL, "calls delivered")
order:check(CALLS)
check.eq(plannedFailures, math.floor(TOTAL / 1009), "planned failures")
check.eq(nobodyQueued, math.floor(TOTAL / 7919), "calls queued for nobody")
check.eq(nobodyFailures, nobodyQueued, "failures for nobody")
check.eq(extrasQueued, TOTAL / 5000, "extra calls queued")
check.eq(extrasDelivered, extrasQueued, "extra calls delivered")
bridge.checkThreadsJoined("joined threads")
print(string.format("%d calls from %d threads, %d failed passes of %d, about %d s", TOTAL, THREADS,
                    failedPasses, pass, os.time() - started))
