-- Eight Java threads queue 50,000 calls each while this thread runs passes whose callbacks call
-- back into Java: every call arrives exactly once, and each thread's calls arrive in the order
-- it made them.
local check = require "check"
require "torvanel"

local THREADS, CALLS = 8, 50000
local TOTAL = THREADS * CALLS
local SECONDS = 45

local expected = {}  -- per thread, the next sequence number it must deliver
for t = 0, THREADS - 1 do expected[t] = 0 end
local delivered, echoes = 0, 0

torvanel.register("s", function(t, s)
  if expected[t] ~= s then
    error(string.format("thread %s: expected sequence %s, got %s", tostring(t),
                        tostring(expected[t]), tostring(s)), 0)
  end
  expected[t] = s + 1
  delivered = delivered + 1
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
    error(string.format("%s: only %d of %d calls delivered after %d s", what, delivered, TOTAL,
                        SECONDS), 2)
  end
end

torvanel.callJava("test.startThreads", THREADS, CALLS, "s")
local passes, busyPasses = 0, 0
while delivered < TOTAL do
  local before = delivered
  torvanel._update()
  passes = passes + 1
  if delivered > before then busyPasses = busyPasses + 1 end
  beforeDeadline("delivering")
end

-- The threads have queued everything; let them finish, then nothing more may arrive.
while torvanel.callJava("test.threadsRunning") > 0 do
  torvanel._update()
  beforeDeadline("waiting for the threads")
end
torvanel._update()
torvanel._update()
check.eq(delivered, TOTAL, "calls delivered")
for t = 0, THREADS - 1 do check.eq(expected[t], CALLS, "calls of thread " .. t) end
check.eq(echoes, TOTAL / 1000, "echo calls")
local printed = check.pack(torvanel.callJava("test.printed"))
check.eq(printed.n, TOTAL / 50000, "printed texts")
check.eq(printed[printed.n], "delivered " .. TOTAL, "last printed text")
check.eq(torvanel.callJava("test.joinThreads", 10), true, "joined threads")
check.eq(torvanel.callJava("test.threadErrors"), "", "thread errors")
print(string.format("%d calls from %d threads in %d passes (%d delivering), about %d s", TOTAL,
                    THREADS, passes, busyPasses, os.time() - started))
