-- The statistics read from Java and from Lua after a known sequence over frames: calls of Java that succeed
-- and fail, calls of Lua queued from Java and delivered by the passes, one of whose callbacks
-- raises (the one frame error the run shows), a reset, and counting turned off and on again.
-- A step that goes wrong raises in its frame ("frame K: ... got ..." on standard error).
-- frames: 12
-- setup: torvanel.fixtures.Statistics
-- stdout: (^|\n)the statistics ran to their end\n
-- stderr: (^|\n)frame [0-9]+: [^\n]*crashed on purpose\n
-- stderr-not: : got
require "torvanel"
torvanel.init()

local function eq(got, expected, what)
  if got ~= expected then
    error(what .. ": got " .. tostring(got) .. ", expected " .. tostring(expected), 2)
  end
end

local function idStats(kind, id) return torvanel.callJava("stats.id", kind, id) end

local ticks = 0
torvanel.register("game.tick", function() ticks = ticks + 1 end)
torvanel.register("game.crash", function() error("crashed on purpose") end)

local nextFrame = coroutine.yield
local scenario = coroutine.create(function()
  -- Off by default: nothing is counted.
  torvanel.callJava("greet", "Ada")
  torvanel.callJava("stats.tell", "game.tick")
  nextFrame()
  eq(ticks, 1, "delivered while off")
  eq(select("#", idStats("callJava", "greet")), 0, "counted while off")
  eq(torvanel.callJava("stats.passes"), 0, "frames while off")

  torvanel.callJava("stats.enable", true)
  for _ = 1, 3 do torvanel.callJava("greet", "Ada") end
  eq(pcall(torvanel.callJava, "fail", 1), false, "the failing handler")
  -- Three calls queued at once, delivered by one pass.
  for _ = 1, 3 do torvanel.callJava("stats.tell", "game.tick", "x") end
  nextFrame()
  eq(ticks, 4, "delivered while on")

  local count, failures, toJava, toLua, timed = idStats("callJava", "greet")
  eq(count, 3, "greet count")
  eq(failures, 0, "greet failures")
  eq(toJava, 3 * #"1#S3*Ada#", "greet bytes to Java")
  eq(toLua, 3 * #"1#S6*hi Ada#", "greet bytes to Lua")
  eq(timed, true, "greet times")
  count, failures = idStats("callJava", "fail")
  eq(count, 1, "fail count")
  eq(failures, 1, "fail failures")
  count, failures, toJava, toLua, timed = idStats("callLua", "game.tick")
  eq(count, 3, "tick count")
  eq(failures, 0, "tick failures")
  eq(toJava, 0, "tick bytes to Java")
  eq(toLua, 3 * #"1#S1*x#", "tick bytes to Lua")
  eq(timed, true, "tick times")
  local frames, lastCalls, highWater, passTimed = torvanel.callJava("stats.passes")
  eq(frames, 1, "frames")
  eq(lastCalls, 3, "last pass calls")
  eq(highWater, 3, "queue high water")
  eq(passTimed, true, "pass times")
  -- The same facts from Lua.
  local stats = torvanel.getStats()
  eq(stats.frames, 1, "Lua's frames")
  eq(stats.lastPassCalls, 3, "Lua's last pass calls")
  eq(stats.queueHighWater, 3, "Lua's queue high water")
  eq(stats.lastPassNanos > 0 and stats.lastPassNanos <= stats.longestPassNanos, true,
     "Lua's pass times")
  local seen = {}
  for i, entry in ipairs(stats.ids) do
    seen[entry.kind .. " " .. entry.id] = entry
    if i > 1 then
      eq(stats.ids[i - 1].totalNanos >= entry.totalNanos, true, "Lua's ids most time first")
    end
  end
  eq(seen["callJava greet"].count, 3, "Lua's greet count")
  eq(seen["callJava greet"].bytesToLua, 3 * #"1#S6*hi Ada#", "Lua's greet bytes to Lua")
  eq(seen["callJava fail"].failures, 1, "Lua's fail failures")
  eq(seen["callLua game.tick"].count, 3, "Lua's tick count")
  eq(seen["callLua game.tick"].maxNanos > 0, true, "Lua's tick time")

  -- Asks: answered, failed by their callback, failed for want of one; the pass goes on.
  torvanel.register("game.answer", function() return 1 end)
  torvanel.register("game.refuse", function() error("refused on purpose") end)
  torvanel.callJava("stats.ask", "game.answer")
  torvanel.callJava("stats.ask", "game.answer")
  torvanel.callJava("stats.ask", "game.refuse")
  torvanel.callJava("stats.ask", "game.nobody")
  nextFrame()
  count, failures, toJava, toLua = idStats("requestLua", "game.answer")
  eq(count, 2, "answer count")
  eq(failures, 0, "answer failures")
  eq(toLua, 2 * #"0#", "answer bytes to Lua")
  count, failures = idStats("requestLua", "game.refuse")
  eq(count, 1, "refuse count")
  eq(failures, 1, "refuse failures")
  count, failures = idStats("requestLua", "game.nobody")
  eq(count, 1, "nobody count")
  eq(failures, 1, "nobody failures")
  eq(torvanel.callJava("stats.passes"), 2, "frames with the asks")

  -- A callback that raises is a failure of its id.
  torvanel.callJava("stats.tell", "game.crash")
  nextFrame()
  count, failures = idStats("callLua", "game.crash")
  eq(count, 1, "crash count")
  eq(failures, 1, "crash failures")
  eq(torvanel.callJava("stats.passes"), 3, "frames with the failed pass")

  -- A reset forgets every count; counting turned off keeps them, turned on starts again.
  torvanel.callJava("stats.reset")
  eq(select("#", idStats("callJava", "greet")), 0, "greet after the reset")
  eq(torvanel.callJava("stats.passes"), 0, "frames after the reset")
  torvanel.callJava("greet", "Ada")
  torvanel.callJava("stats.enable", false)
  torvanel.callJava("greet", "Ada")
  torvanel.callJava("stats.tell", "game.tick")
  nextFrame()
  eq(idStats("callJava", "greet"), 1, "greet counted before off")
  eq(select("#", idStats("callLua", "game.tick")), 0, "tick counted while off")
  torvanel.callJava("stats.enable", true)
  eq(select("#", idStats("callJava", "greet")), 0, "greet after turning on again")
  print("the statistics ran to their end")
end)

stage:addEventListener(Event.ENTER_FRAME, function()
  if coroutine.status(scenario) == "suspended" then
    local ok, message = coroutine.resume(scenario)
    if not ok then error(message, 0) end
  end
end)
