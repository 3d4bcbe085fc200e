-- Answers both ways, each exactly once, as a game plays them over its frames: Java asks and Lua
-- answers at once and frames later (torvanel.reply()), a reply dropped on each side with both
-- collectors forced, a time limit, cancel after an answer, the README's typed handler over
-- tables with other keys, and callLuaAndWait from another Java thread while frames run. At the
-- last frame the game leaves a queued call, a queued reply, an open request, a queued ask, an
-- open deferred Lua reply and an ask its waiting thread withdrew: the runner counts what is
-- queued, and the shutdown report counts each thing once, after every ask still waiting got its
-- one failure. A step that goes wrong raises in its frame ("frame K: ..." on standard error).
-- frames: 3000
-- frame-ms: 1
-- setup: torvanel.fixtures.AnswersBothWays
-- stdout: (^|\n)the scenario ran to its end\n
-- stdout: (^|\n)left at exit: 2 requests, 3 calls and replies queued\n
-- stderr: (^|\n)vantrix-run: 3 calls still queued at exit\n
-- stdout: (^|\n)ask game\.settings: failure Torvanel -> shutdown dropped the call before Lua answered\n
-- stdout: (^|\n)ask game\.confirmQuit: failure Torvanel -> shutdown dropped the call before Lua answered\n
-- stdout: (^|\n)shutdown report: 2 dropped calls, 1 dropped replies, 2 closed requests \(Torvanel -> shutdown dropped 2 queued calls and 1 reply, and closed 2 open requests\); asks: 8 asked, 8 with an outcome, 0 with two; kept replies open: 0\n
-- stdout-not: shutdown report:.*shutdown report:
-- stdout-not: a second outcome
-- stdout-not: delivered after exit
-- stderr-not: frame [0-9]+:
require "torvanel"
torvanel.init()

local LAST_FRAME = 3000 -- the frames the header asks for

local function eq(got, expected, what)
  if got ~= expected then
    error(what .. ": got " .. tostring(got) .. ", expected " .. tostring(expected), 2)
  end
end

-- The scenario runs in a coroutine that our frame listener resumes once a frame, after
-- torvanel's own listener ran the frame's pass.
local nextFrame = coroutine.yield
local function framesUntil(done, what)
  for _ = 1, 1000 do
    if done() then return end
    nextFrame()
  end
  error(what .. ": not within 1000 frames", 2)
end
local function collectBoth()
  collectgarbage("collect")
  torvanel.callJava("jvm.collect")
end
local function ask(id, ...) torvanel.call("screen.ask", id, ...) end
local function outcomes() return torvanel.callJava("screen.outcomes") end
local function saved() return torvanel.callJava("screen.saved") end

local ticks = {}
torvanel.register("game.tick", function(why) ticks[#ticks + 1] = why end)
local quitReply -- the deferred reply still open at exit

local finished = false
local scenario = coroutine.create(function()
  -- Java asks; the callbacks' results are the answers, at the frame that delivers them. A
  -- missing callback fails its ask, and the pass goes on to the next call.
  torvanel.register("game.score", function(level) return level * 100, { best = 900, level = level } end)
  torvanel.register("game.total", function(list)
    local total = 0
    for _, v in ipairs(list) do total = total + v end
    return total, #list
  end)
  ask("game.score", 3)
  ask("game.total", { 1, 2, 3.5 })
  ask("game.nobody")
  torvanel.callJava("screen.tell", "game.tick", "after the asks")
  eq(outcomes(), "", "outcomes before a frame")
  nextFrame()
  eq(outcomes(), table.concat({
    'game.score: answer [300.0, {"best"=900.0, "level"=3.0}]',
    "game.total: answer [6.5, 3.0]",
    "game.nobody: failure Torvanel -> Callback in Lua with ID = 'game.nobody' not found!",
  }, "\n"), "answers at once")
  eq(ticks[1], "after the asks", "the call after the failed ask")

  -- Lua answers later: the callback takes its reply and answers a few frames on.
  eq(torvanel.reply(), nil, "reply() outside a callback")
  local leave
  torvanel.register("game.mayLeave", function(screen)
    leave = torvanel.reply()
    return "not the answer"
  end)
  ask("game.mayLeave", "pause menu")
  nextFrame()
  eq(type(leave), "userdata", "the deferred reply")
  for _ = 1, 3 do
    eq(leave:isOpen(), true, "the reply before its answer")
    eq(outcomes(), "", "outcomes before the deferred answer")
    nextFrame()
  end
  eq(leave:send(false, "unsaved progress"), true, "the deferred answer")
  eq(leave:send(true), false, "a second send")
  eq(leave:fail("too late"), false, "a fail after the send")
  eq(leave:isOpen(), false, "the reply after its answer")
  eq(outcomes(), 'game.mayLeave: answer [false, "unsaved progress"]', "the deferred answer")
  local later
  torvanel.register("game.later", function() later = torvanel.reply() end)
  ask("game.later")
  nextFrame()
  nextFrame()
  coroutine.wrap(function() eq(later:fail("not now"), true, "fail from a coroutine") end)()
  eq(outcomes(), "game.later: failure not now", "the deferred failure")

  -- A Lua reply dropped unanswered fails its ask on the next frame, once.
  torvanel.register("game.forgetful", function() torvanel.reply() end)
  ask("game.forgetful")
  nextFrame()
  eq(outcomes(), "", "outcomes after the delivery")
  collectBoth()
  nextFrame()
  eq(outcomes(),
     'game.forgetful: failure Torvanel -> requestLua("game.forgetful"): the reply was dropped without an answer',
     "the dropped Lua reply")
  for _ = 1, 3 do
    collectBoth()
    nextFrame()
  end
  eq(outcomes(), "", "told once")

  -- A Java Reply dropped unanswered fails its request once the collector found it.
  local forgot = {}
  torvanel.request("store.forget", "level 3", function(...) forgot[#forgot + 1] = { ... } end)
  framesUntil(function()
    collectBoth()
    return #forgot > 0
  end, "the dropped Reply's failure")
  eq(forgot[1][1], false, "the dropped Reply's flag")
  eq(forgot[1][2], 'Torvanel -> request("store.forget") failed: the reply was dropped without an answer',
     "the dropped Reply's text")
  for _ = 1, 3 do
    collectBoth()
    nextFrame()
  end
  eq(#forgot, 1, "callbacks of the dropped Reply")
  eq(torvanel.getNumRequests(), 0, "requests open")

  -- A time limit: no answer within it, the callback's failure, and Java's reply closed. An
  -- answer within it is the answer.
  local timed = {}
  torvanel.requestWithin(0.05, "ads.show", "level_end", function(...) timed[#timed + 1] = { ... } end)
  local quick
  torvanel.requestWithin(3600, "store.buy", function(...) quick = { ... } end)
  framesUntil(function() return #timed > 0 end, "the time-out")
  eq(timed[1][1], false, "the time-out's flag")
  eq(timed[1][2], 'Torvanel -> request("ads.show") timed out after 0.05 s', "the time-out's text")
  eq(torvanel.callJava("ads.open", 1), false, "Java's reply after the time-out")
  eq(torvanel.callJava("ads.send", 1, "too late"), false, "Java's send after the time-out")
  eq(quick[1], true, "the answer within the limit")
  eq(quick[2], "receipt-42", "its result")
  nextFrame()
  eq(#timed, 1, "callbacks of the timed request")

  -- cancel after an answer: false, and the callback is called with the answer.
  local got = {}
  local function record(ok, value) got[#got + 1] = tostring(ok) .. " " .. tostring(value) end
  local bought = torvanel.request("store.buy", "gem_pack", record)
  eq(torvanel.cancel(bought), false, "cancel of a request answered at once")
  local priced = torvanel.request("store.price", record)
  eq(torvanel.cancel(priced), false, "cancel of a Handler's answer")
  local shown = torvanel.request("ads.show", "bonus", record)
  eq(torvanel.callJava("ads.send", 2, "reward"), true, "Java's send")
  eq(torvanel.cancel(shown), false, "cancel after Java's send")
  local dropped = torvanel.request("ads.show", function() got[#got + 1] = "cancelled, called" end)
  eq(torvanel.cancel(dropped), true, "cancel before an answer")
  eq(torvanel.callJava("ads.send", 3, "unwanted"), false, "Java's send after the cancel")
  eq(torvanel.getNumRequests(), 3, "requests to be called back")
  eq(#got, 0, "callbacks inside request and cancel")
  nextFrame()
  eq(table.concat(got, "|"), "true receipt-42|true 4.99|true reward", "the answers after cancel")
  eq(torvanel.cancel(bought), false, "cancel after the callback")
  eq(torvanel.getNumRequests(), 0, "requests after the answers")

  -- The README's typed handler over tables that have other keys beside their sequence.
  for _, case in ipairs({
    -- the table, its sum and count, its other pairs and their keys
    { { 1, 2, 3.5, n = 3 }, 6.5, 3, 1, "n" },
    { { 1, 2, 3.5, label = "x" }, 6.5, 3, 1, "label" },
    { { 10, 20, 30.5, bonus = 5 }, 60.5, 3, 1, "bonus" },
    { { 1, 2, 3.5 }, 6.5, 3, 0, "" },
    { { 1, 2, [4] = 4, x = true }, 3, 2, 2, "4.0,x" },
  }) do
    local total, count = torvanel.call("sum", case[1])
    eq(total, case[2], "the sum with other keys " .. case[5])
    eq(count, case[3], "the count with other keys " .. case[5])
    local others, keys = torvanel.call("sum.others", case[1])
    eq(others, case[4], "the other pairs " .. case[5])
    eq(keys, case[5], "the other keys")
  end
  local summed
  torvanel.request("sum", { 1, 2, 3.5, n = 3 }, function(...) summed = { ... } end)
  nextFrame()
  eq(summed[2] .. " " .. summed[3], "6.5 3", "the typed handler through request")

  -- callLuaAndWait from another thread while frames run: answered frames later, at once, and
  -- failed.
  local saveReply
  torvanel.register("game.save", function(slot)
    eq(slot, "slot1", "the save's argument")
    saveReply = torvanel.reply()
  end)
  torvanel.callJava("screen.pause", 30000, "game.save", "slot1")
  framesUntil(function() return saveReply ~= nil end, "the save's delivery")
  nextFrame()
  nextFrame()
  eq(saved(), "", "the saving thread waits")
  eq(saveReply:send({ level = 3, gems = 12 }), true, "the save's answer")
  framesUntil(function() return saved() ~= "" end, "the saving thread's return")
  eq(saved(), 'saved [{"gems"=12.0, "level"=3.0}]', "what the saving thread got")
  torvanel.register("game.quickSave", function(slot) return "saved " .. slot end)
  torvanel.callJava("screen.pause", 30000, "game.quickSave", "slot2")
  framesUntil(function() return saved() ~= "" end, "the quick save's return")
  eq(saved(), 'saved ["saved slot2"]', "the quick save")
  torvanel.register("game.brokenSave", function() error("disk full", 0) end)
  torvanel.callJava("screen.pause", 30000, "game.brokenSave")
  framesUntil(function() return saved() ~= "" end, "the broken save's return")
  eq(saved(), "LuaException Torvanel -> Error calling Lua -> disk full", "the broken save")

  -- A deferred reply left open until the game ends.
  torvanel.register("game.confirmQuit", function() quitReply = torvanel.reply() end)
  ask("game.confirmQuit")
  nextFrame()
  eq(quitReply:isOpen(), true, "the reply left open")
  eq(outcomes(), "", "outcomes left")
  finished = true
  print("the scenario ran to its end")
end)

-- At the last frame, after its pass: what the game leaves behind when it ends.
local function leaveThingsAtExit()
  assert(finished, "the scenario did not end before the last frame")
  torvanel.callJava("screen.tell", "game.tick", "at exit")
  ask("game.settings")
  torvanel.request("store.buy", "at exit", function() print("delivered after exit") end)
  torvanel.request("ads.show", "at exit", function() print("delivered after exit") end)
  -- An ask withdrawn by its thread's time-out lies in the queue waiting for nothing.
  torvanel.callJava("screen.pause", 1, "game.settings")
  local result = ""
  for _ = 1, 1e6 do
    result = saved()
    if result ~= "" then break end
    for _ = 1, 1e4 do end -- a moment without the lock, which the thread needs
  end
  eq(result, 'TimeoutException Torvanel -> callLuaAndWait("game.settings"): no answer within 1 ms',
     "the withdrawn ask")
  local requests, queued = torvanel.getNumRequests(), torvanel.callJava("screen.queued")
  print(string.format("left at exit: %d requests, %d calls and replies queued", requests, queued))
end

local frame = 0
stage:addEventListener(Event.ENTER_FRAME, function()
  frame = frame + 1
  if coroutine.status(scenario) == "suspended" then
    local ok, message = coroutine.resume(scenario)
    if not ok then error(message, 0) end
  end
  if frame == LAST_FRAME then leaveThingsAtExit() end
end)
