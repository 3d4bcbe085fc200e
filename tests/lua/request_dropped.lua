-- A Reply that Java drops without an answer fails its request: once the collector found it,
-- a later frame calls callback(false, 'Torvanel -> request("ID") failed: the reply was dropped
-- without an answer'), once. A reply that answered, one kept, and one of a cancelled request
-- are never taken for dropped. The script forces Java's collector between frames (test.heapUsed)
-- and Lua's (collectgarbage), until the outcome (bounded only by the test's time-out).
local check = require "check"
require "torvanel"

local function dropped(id)
  return 'Torvanel -> request("' .. id .. '") failed: the reply was dropped without an answer'
end
local function count() return torvanel.getNumRequests() end

-- Collections on both sides, then a frame.
local function collectAndStep()
  collectgarbage("collect")
  torvanel.callJava("test.heapUsed")
  torvanel._update()
end
local function stepUntil(done)
  while not done() do collectAndStep() end
end

-- Handlers that keep nothing, and one that keeps only a weak reference.
for _, id in ipairs({ "req.never", "req.weak" }) do
  local got = {}
  local h = torvanel.request(id, "x", { 1, 2 }, function(...) got[#got + 1] = { ... } end)
  stepUntil(function() return #got > 0 end)
  check.eq(got[1][1], false, id .. ": the flag")
  check.eq(got[1][2], dropped(id), id .. ": the text")
  check.eq(count(), 0, id .. ": requests open after the failure")
  check.eq(torvanel.cancel(h), false, id .. ": cancel after the failure")
  for _ = 1, 3 do collectAndStep() end
  check.eq(#got, 1, id .. ": callbacks")
end
torvanel.callJava("test.clearWeak")

-- Answered, kept, cancelled: nothing dropped. The kept reply answers later, once.
do
  torvanel.callJava("test.clearKept")
  local log = {}
  torvanel.request("req.echo", "e", function(ok, v) log[#log + 1] = "echo " .. tostring(ok) end)
  torvanel.request("req.keep", function(ok, v) log[#log + 1] = "kept " .. tostring(v) end)
  local h = torvanel.request("req.never", function() log[#log + 1] = "cancelled" end)
  check.eq(torvanel.cancel(h), true, "cancel of the request whose reply is dropped")
  for _ = 1, 5 do collectAndStep() end
  check.same(log, { "echo true" }, "after the collections")
  check.eq(count(), 1, "the kept request is open")
  check.eq(torvanel.callJava("test.sendKept", 1, "late"), true, "the kept reply answers")
  collectAndStep()
  check.same(log, { "echo true", "kept late" }, "after the kept reply's answer")
  torvanel.callJava("test.clearKept")
end

-- Many dropped among many answered: each request gets exactly one outcome.
do
  local outcomes, failures = {}, 0
  local n = 3000
  for i = 1, n do
    torvanel.request(i % 3 == 0 and "req.never" or "req.echo", i, function(ok, v)
      outcomes[i] = (outcomes[i] or 0) + 1
      if not ok then
        check.eq(v, dropped("req.never"), "the text of " .. i)
        failures = failures + 1
      end
    end)
  end
  stepUntil(function() return count() == 0 end)
  for _ = 1, 3 do collectAndStep() end
  for i = 1, n do check.eq(outcomes[i], 1, "outcomes of " .. i) end
  check.eq(failures, n / 3, "requests failed as dropped")
end

-- A dropped reply of a timed request: whichever comes first, one outcome.
do
  local got = {}
  torvanel.requestWithin(0.001, "req.never", function(ok, v) got[#got + 1] = v end)
  stepUntil(function() return #got > 0 end)
  for _ = 1, 3 do collectAndStep() end
  check.eq(#got, 1, "outcomes of the timed, dropped request")
  check.eq(got[1] == dropped("req.never")
           or got[1] == 'Torvanel -> request("req.never") timed out after 0.001 s', true,
           "its outcome: " .. tostring(got[1]))
end
