-- A tour of Torvanel in one small game script. scripts/demo plays it for 10 frames, 300 ms
-- apart, with the Java handlers of DemoSetup (examples/java/...) installed. Lines of Lua's own
-- print start with "[lua]", texts that Java prints with "[java]"; the runner reports errors
-- raised in a frame as "frame K: ...".
require "torvanel"

local LAST_FRAME = 10 -- the frame count scripts/demo asks for
local frame = 1       -- the frame being played; our frame listener (below) counts it
local delivered = 0   -- calls from Java that reached a callback

local function say(fmt, ...) print("[lua] " .. string.format(fmt, ...)) end
local function sayNow(fmt, ...) say("frame %d: " .. fmt, frame, ...) end

-- Values as a list: strings quoted, so their type shows.
local function show(...)
  local parts = {}
  for i = 1, select("#", ...) do
    local v = select(i, ...)
    parts[i] = type(v) == "string" and string.format("%q", v) or tostring(v)
  end
  return table.concat(parts, ", ")
end

-- 1. Callbacks: Lua functions that Java calls by id. Java's calls are queued and delivered
-- here, on the Lua thread, once per frame, in the order Java made them.
local function onTick(i, n)
  delivered = delivered + 1
  sayNow("clock tick %d of %d, from a Java thread", i, n)
  if i == 3 then
    torvanel.remove("clock.tick")
    sayNow("enough ticks: removed 'clock.tick', so the next tick has nowhere to go")
  end
end
local function onStoreStatus(order, text)
  delivered = delivered + 1
  sayNow("%s: %s", order, text)
end
local function onStoreDelivered(order, item, count)
  delivered = delivered + 1
  sayNow("%s: delivered %d x %s", order, count, item)
  torvanel.print("Enjoy your " .. item .. "!") -- a callback may call print and callJava
end

torvanel.register("clock.tick", onTick)
torvanel.register("store.status", onStoreStatus)
torvanel.register("store.delivered", onStoreDelivered)
torvanel.register("tutorial.hint", function() end) -- only here to be removed again
say("%d callbacks registered (positions follow Lua's table order):", torvanel.getNumCallbacks())
for i = 1, torvanel.getNumCallbacks() do
  local id = torvanel.getId(i)
  say("  getId(%d) = %-17s getIndexOfId = %d, hasId = %s", i, show(id),
      torvanel.getIndexOfId(id), tostring(torvanel.hasId(id)))
end
say("getCallback(\"clock.tick\") is onTick: %s", tostring(torvanel.getCallback("clock.tick") == onTick))
local first, again = torvanel.remove("tutorial.hint"), torvanel.remove("tutorial.hint")
say("remove(\"tutorial.hint\") = %s, once more = %s; %d callbacks left", tostring(first),
    tostring(again), torvanel.getNumCallbacks())
say("missing things are no error: getId(99) = %s, getIndexOfId(\"nope\") = %d, getCallback(\"nope\") = %s",
    tostring(torvanel.getId(99)), torvanel.getIndexOfId("nope"), tostring(torvanel.getCallback("nope")))

-- 2. print through Java: the text is handed to Java's print sink (any UTF-8 text).
torvanel.print("Grüße aus Lua! ¡Hola! こんにちは ✓")

-- 3. callJava: an id and values to a Java handler, its results back as Lua values.
say("callJava(\"player.profile\", \"Ada\") -> %s", show(torvanel.callJava("player.profile", "Ada")))
say("callJava(\"debug.echo\", 1234567, 3.14159265, nil, true, \"a#b*c\") -> %s",
    show(torvanel.callJava("debug.echo", 1234567, 3.14159265, nil, true, "a#b*c")))
say("  numbers cross exactly, a nil arrives as \"\"")

-- 4. Errors are Lua errors whose text starts "Torvanel -> "; pcall catches them.
local ok, err = pcall(function() return torvanel.callJava("debug.echo", {1, 2}) end)
say("pcall(callJava with a table) -> %s, %s", tostring(ok), err)

-- 5. Tables cross with torvanel.call: a Java Map arrives as a table, a List as a sequence, and
-- a Lua table as a Map or a List.
local inventory = torvanel.call("player.inventory")
say("call(\"player.inventory\") -> items = {%s}, gems = %d, keys = %d",
    table.concat(inventory.items, ", "), inventory.counts.gems, inventory.counts.keys)
local back = torvanel.call("debug.echo", { level = 3, tags = { "boss", "night" } })
say("call(\"debug.echo\", { level = 3, tags = { \"boss\", \"night\" } }) -> level = %d, tags = %s",
    back.level, table.concat(back.tags, " + "))

-- 6. Requests: Java answers later, into a Lua function, exactly once. await() makes a request
-- from inside a coroutine and sleeps until its answer comes (always on a later frame).
local function await(id, ...)
  local co = coroutine.running()
  local args = { n = select("#", ...) + 1, ... }
  args[args.n] = function(...) assert(coroutine.resume(co, ...)) end
  torvanel.request(id, unpack(args, 1, args.n))
  return coroutine.yield()
end
local function purchase(item, price)
  coroutine.wrap(function()
    sayNow("request(\"store.purchase\", %s): waiting for the store...", item)
    local ok, receipt = await("store.purchase", { item = item, price = price })
    if ok then
      sayNow("%s: bought %s for %s, bonus %d x %s", receipt.order, receipt.item,
          tostring(receipt.paid), receipt.bonus[2], receipt.bonus[1])
    else
      sayNow("purchase failed: %s", receipt)
    end
  end)()
end

-- 7. Java asks, Lua answers: the callback of a Java requestLua may answer with its results,
-- or take its reply and answer a few frames later, as here.
local leaving -- { reply, the frame it answers on }
torvanel.register("game.mayLeave", function(where)
  leaving = { reply = torvanel.reply(), due = frame + 2 }
  sayNow("Java asks: may the player leave for %s? Answering on frame %d", where, leaving.due)
end)

-- 8. Statistics: DemoSetup turned them on (Torvanel.setStatsEnabled(true)) before this script
-- ran; torvanel.getStats() reads from Lua the facts of Java's Torvanel.getStats(). The table is
-- laid out as vantrix-run --stats prints it: the passes, then one row an id and kind, most time
-- first, times in microseconds.
local function printStats()
  local stats = torvanel.getStats()
  local function us(nanos)
    return string.format("%d.%d", math.floor(nanos / 1000), math.floor(nanos % 1000 / 100))
  end
  say("torvanel statistics")
  say("  %-17s %d", "frames", stats.frames)
  say("  %-17s %s us", "longest pass", us(stats.longestPassNanos))
  say("  %-17s %s us", "last pass", us(stats.lastPassNanos))
  say("  %-17s %d", "last pass calls", stats.lastPassCalls)
  say("  %-17s %d", "queue high-water", stats.queueHighWater)
  local row = "  %-24s %-10s %7s %8s %11s %10s %9s %9s"
  say(row, "id", "kind", "count", "failures", "total us", "max us", "to Java", "to Lua")
  for _, entry in ipairs(stats.ids) do
    say(row, entry.id, entry.kind, entry.count, entry.failures, us(entry.totalNanos),
        us(entry.maxNanos), entry.bytesToJava, entry.bytesToLua)
  end
end

-- 9. Frames. init() adds torvanel's dispatcher as a frame listener; our own listener, added
-- after it, runs after it in every frame: it plays the game's events and tells Java that the
-- frame is over (Java's threads time their calls with it).
torvanel.init()
stage:addEventListener(Event.ENTER_FRAME, function()
  if frame == 3 then
    purchase("gem_pack", 4.99)
    purchase("dragon_egg", 99)
    local handle = torvanel.request("store.purchase", { item = "cape", price = 1 }, function()
      error("a cancelled request is never called back")
    end)
    sayNow("%d requests open; cancel(%d) -> %s, %d open", torvanel.getNumRequests(), handle,
        tostring(torvanel.cancel(handle)), torvanel.getNumRequests())
  elseif frame == 6 then
    local bought, order = torvanel.callJava("store.buy", "gem_pack", 4.99)
    sayNow("callJava(\"store.buy\", \"gem_pack\", 4.99) -> %s; Java reports the rest later",
        show(bought, order))
  elseif leaving and frame == leaving.due then
    sayNow("reply:send(false, ...) -> %s",
        tostring(leaving.reply:send(false, "the boss fight is not over")))
    leaving = nil
  elseif frame == LAST_FRAME then
    sayNow("the end: %d calls from Java delivered, %d callbacks still registered",
        delivered, torvanel.getNumCallbacks())
    torvanel.removeAll()
    sayNow("removeAll() -> %d callbacks. Bye!", torvanel.getNumCallbacks())
    printStats()
  end
  torvanel.callJava("game.frameDone", frame)
  frame = frame + 1
end)

torvanel.callJava("clock.start", 4)
say("clock.start(4): a Java thread now ticks once per frame, from frame 2 on")
say("script done, %d frames follow", LAST_FRAME)
