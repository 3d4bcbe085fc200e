-- Eight Java threads queue 50,000 calls each while this thread runs passes whose callbacks call
-- back into Java: every call arrives exactly once, and each thread's calls arrive in the order
-- it made them.
local check = require "check"
local bridge = require "bridge"
require "torvanel"

local THREADS, CALLS = 8, 50000
local TOTAL = THREADS * CALLS
local SECONDS = 45

local order = bridge.threadOrder(THREADS)  -- every thread's calls arrive in order
local echoes = 0

torvanel.register("s", function(t, s)
  order:take(t, s)
  local delivered = order.delivered
  if delivered % 1000 == 0 then
    local et, es, extra = torvanel.callJava("test.echo", t, s)
    if et ~= t or es ~= s or extra ~= nil then
      error(string.format("echo of %d, %d came back as %s, %s, %s", t, s, tostring(et),
                          tostring(es), tostring(extra)), 0)
    end
    echoes = echoes + 1
  end
  if delivered % 50000 == 0 then torvanel.print("delivered " .. delivered) end
end)

torvanel.callJava("test.clearPrinted")
local started = os.time()
local deadline = started + SECONDS
local function beforeDeadline(what)
  if os.time() > deadline then
    error(string.format("%s: only %d of %d calls delivered after %d s", what, order.delivered,
                        TOTAL, SECONDS), 2)
  end
end

torvanel.callJava("test.startThreads", THREADS, CALLS, "s")
local passes, busyPasses = 0, 0
while order.delivered < TOTAL do
  local before = order.delivered
  torvanel._update()
  passes = passes + 1
  if order.delivered > before then busyPasses = busyPasses + 1 end
  beforeDeadline("delivering")
end

-- The threads have queued everything; let them finish, then nothing more may arrive.
bridge.whileThreadsRun(function()
  torvanel._update()
  beforeDeadline("waiting for the threads")
end)
torvanel._update()
torvanel._update()
check.eq(order.delivered, TOTAL, "calls delivered")
order:check(CALLS)
check.eq(echoes, TOTAL / 1000, "echo calls")
local printed = check.pack(torvanel.callJava("test.printed"))
check.eq(printed.n, TOTAL / 50000, "printed texts")
check.eq(printed[printed.n], "delivered " .. TOTAL, "last printed text")
bridge.checkThreadsJoined("joined threads")
print(string.format("%d calls from %d threads in %d passes (%d delivering), about %d s", TOTAL,
                    THREADS, passes, busyPasses, os.time() - started))
