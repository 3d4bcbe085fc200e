-- torvanel.requestWithin(seconds, id, ..., callback): request with a time limit. Without an
-- answer from Java within the limit, a frame after it calls callback(false, 'Torvanel ->
-- request("ID") timed out after SECONDS s') once, with the seconds as Lua writes the number,
-- and Java's reply is closed (send and fail return false, isOpen is false). An answer Java
-- sent before the limit (send or fail returned true, or a handler that answered at once) is
-- the answer, even when its frame comes after the limit. The seconds are a positive number;
-- anything else is refused with nothing issued. A frame waits for the limit until it passes
-- (loops until the outcome, bounded only by the test's time-out).
local check = require "check"
local tables = require "tables"
require "torvanel"

local BAD_SECONDS = "Torvanel -> 'seconds' parameter in requestWithin(seconds, id, ..., "
                    .. "callback) must be a positive number!"
local function timedOut(id, seconds)
  return 'Torvanel -> request("' .. id .. '") timed out after ' .. tostring(seconds) .. " s"
end
local function count() return torvanel.getNumRequests() end
local function never() error("called back") end

-- Frames until done() holds.
local function framesUntil(done)
  while not done() do torvanel._update() end
end

-- Lets `seconds` pass on the clock, without frames.
local function pass(seconds)
  local start = os.clock()
  while os.clock() - start < seconds do end
end

-- Seconds that are not a positive number: refused, nothing issued, nothing called.
for _, case in ipairs({
  { "no arguments" },
  { "zero", 0 }, { "negative", -1 }, { "negative zero", -0 }, { "NaN", 0 / 0 },
  { "-inf", -1 / 0 }, { "a numeric string", "1" }, { "a boolean", true }, { "nil", nil },
  { "a table", {} }, { "an id in its place", "req.echo" },
}) do
  local name = case[1]
  if #case == 1 and name == "no arguments" then
    check.fails(BAD_SECONDS, torvanel.requestWithin)
  else
    check.fails(BAD_SECONDS, torvanel.requestWithin, case[2], "req.echo", 1, never)
  end
  check.eq(count(), 0, "requests issued with " .. name)
end
torvanel._update()

-- request's own checks of what follows the seconds, with nothing issued.
check.fails("Torvanel -> The last parameter of request(id, ..., callback) must be a function!",
            torvanel.requestWithin, 1, "req.echo", 1)
check.fails("Torvanel -> 'id' parameter in request(id, ..., callback) must be a string!",
            torvanel.requestWithin, 1, 42, never)
check.fails("Torvanel -> Missing 'id' parameter in request(id, ..., callback)!",
            torvanel.requestWithin, 1, never)
check.eq(count(), 0, "requests issued with wrong arguments")

-- An unanswered request times out: once, with the text, and Java's reply is closed.
do
  torvanel.callJava("test.clearKept")
  local got = {}
  local h = torvanel.requestWithin(0.05, "req.keep", "a", { 1 }, function(...)
    got[#got + 1] = check.pack(...)
  end)
  check.eq(type(h), "number", "the handle")
  check.eq(count(), 1, "requests open")
  check.eq(torvanel.callJava("test.keptCount"), 1, "the parameters reached Java")
  framesUntil(function() return #got > 0 end)
  tables.sameValues(got[1], check.pack(false, 'Torvanel -> request("req.keep") timed out after '
                    .. "0.05 s"), "the time-out")
  check.eq(count(), 0, "requests open after the time-out")
  check.eq(torvanel.callJava("test.keptOpen", 1), false, "the reply is closed")
  check.eq(torvanel.callJava("test.sendKept", 1, "late"), false, "send after the time-out")
  check.eq(torvanel.callJava("test.failKept", 1, "late"), false, "fail after the time-out")
  check.eq(torvanel.cancel(h), false, "cancel after the time-out")
  for _ = 1, 3 do torvanel._update() end
  check.eq(#got, 1, "callbacks of the timed-out request")
  torvanel.callJava("test.clearKept")
end

-- The seconds as Lua writes them (%.14g), and ids of any bytes before a NUL.
for _, seconds in ipairs({ 1e-3 / 3, 2 ^ -20, 1e-12, 0.001 }) do
  local got
  torvanel.requestWithin(seconds, "req.never", function(ok, text) got = { ok, text } end)
  framesUntil(function() return got ~= nil end)
  check.eq(got[1], false, "the flag for " .. tostring(seconds))
  check.eq(got[2], timedOut("req.never", seconds), "the text for " .. tostring(seconds))
end
check.eq(timedOut("x", 1e-3 / 3), 'Torvanel -> request("x") timed out after '
         .. "0.00033333333333333 s", "the %.14g form")

-- Answered before the limit: the answer, once, even when delivered after the limit; cancel is
-- false for it. Java's kept reply answered before the limit likewise.
do
  torvanel.callJava("test.clearKept")
  local log = {}
  local function recorder(name) return function(...) log[#log + 1] = { name, check.pack(...) } end end
  local h1 = torvanel.requestWithin(0.01, "req.echo", 5, recorder("echo"))
  local h2 = torvanel.requestWithin(0.01, "req.keep", recorder("kept"))
  local h3 = torvanel.requestWithin(0.01, "req.fail", "no", recorder("fail"))
  check.eq(torvanel.callJava("test.sendKept", 1, "receipt"), true, "send before the limit")
  check.eq(torvanel.cancel(h1), false, "cancel of an answered timed request")
  check.eq(torvanel.cancel(h2), false, "cancel of a timed request Java answered")
  pass(0.03)
  torvanel._update()
  check.eq(#log, 3, "callbacks")
  check.eq(log[1][1], "echo", "first")
  tables.sameValues(log[1][2], check.pack(true, 5), "the echo")
  -- In queue order: req.fail answered inside its requestWithin, the kept reply after it.
  check.eq(log[2][1], "fail", "second")
  check.eq(log[2][2][1], false, "the failure's flag")
  check.eq(log[2][2][2], "no", "the failure's own text")
  check.eq(log[3][1], "kept", "third")
  tables.sameValues(log[3][2], check.pack(true, "receipt"), "the kept reply's answer")
  for _ = 1, 3 do torvanel._update() end
  check.eq(#log, 3, "callbacks after more frames")
  check.eq(torvanel.cancel(h3), false, "cancel after the callback")
  torvanel.callJava("test.clearKept")
end

-- A limit not yet passed: frames call nothing; cancel is true and ends the limit too. An
-- infinite limit never passes.
do
  torvanel.callJava("test.clearKept")
  local h1 = torvanel.requestWithin(1000, "req.keep", never)
  local h2 = torvanel.requestWithin(1 / 0, "req.keep", never)
  for _ = 1, 10 do torvanel._update() end
  check.eq(count(), 2, "requests open before their limits")
  check.eq(torvanel.callJava("test.keptOpen", 1), true, "reply 1 open")
  check.eq(torvanel.cancel(h1), true, "cancel before the limit")
  check.eq(torvanel.cancel(h2), true, "cancel of the infinite limit")
  check.eq(torvanel.callJava("test.keptOpen", 2), false, "reply 2 closed by the cancel")
  check.eq(count(), 0, "requests after the cancels")
  torvanel.callJava("test.clearKept")
end

-- Time-outs in queue order with calls and replies: a pass after the limits delivers what Java
-- queued first, then the time-outs, ordered by their limits; a callback that raises ends the
-- pass, and the next frame goes on with the rest.
do
  torvanel.callJava("test.clearKept")
  local log = {}
  torvanel.register("rw.call", function(v) log[#log + 1] = "call " .. v end)
  torvanel.requestWithin(0.002, "req.keep", function(ok, text)
    log[#log + 1] = "first " .. tostring(ok)
    error("boom")
  end)
  torvanel.requestWithin(0.001, "req.keep", function(ok, text) log[#log + 1] = text end)
  torvanel.requestWithin(0.003, "req.keep", function(ok) log[#log + 1] = "third " .. tostring(ok) end)
  check.eq(torvanel.callJava("test.callLuaThrown", "rw.call", 1), "", "callLua")
  pass(0.01)
  local ok, err = pcall(torvanel._update)
  check.eq(ok, false, "the pass whose callback raised")
  check.eq(tostring(err):find("boom", 1, true) ~= nil, true, "its error: " .. tostring(err))
  torvanel._update()
  check.same(log, { "call 1", timedOut("req.keep", 0.001), "first false", "third false" },
             "the order of the pass")
  check.eq(count(), 0, "requests at the end")
  torvanel.remove("rw.call")
  torvanel.callJava("test.clearKept")
end

-- Many timed requests, most of them answered by Java before their limit: each gets exactly one
-- outcome.
do
  torvanel.callJava("test.clearKept")
  local outcomes = {}
  local n = 2000
  for i = 1, n do
    torvanel.requestWithin(0.02, "req.keep", i, function(ok, v)
      outcomes[i] = (outcomes[i] or 0) + 1
      if i % 4 == 0 then
        check.eq(ok, false, "timed out " .. i)
        check.eq(v, timedOut("req.keep", 0.02), "the text of " .. i)
      else
        check.eq(ok, true, "answered " .. i)
        check.eq(v, "k" .. i, "the answer of " .. i)
      end
    end)
  end
  for i = 1, n do
    if i % 4 ~= 0 then
      check.eq(torvanel.callJava("test.sendKept", i, "k" .. i), true, "send " .. i)
    end
  end
  framesUntil(function() return count() == 0 end)
  for _ = 1, 3 do torvanel._update() end
  for i = 1, n do check.eq(outcomes[i], 1, "outcomes of " .. i) end
  torvanel.callJava("test.clearKept")
end
