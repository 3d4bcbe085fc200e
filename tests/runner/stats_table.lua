-- --stats: the statistics turned on for the run and printed as a table at exit, after the
-- script's own output: the passes, then one row an id and kind with its counts and bytes.
-- Three greetings and a failing call of Java; two calls of Lua delivered by the first pass, one
-- more by the second, whose callback raises.
-- frames: 2
-- setup: torvanel.fixtures.Statistics
-- args: --stats
-- stdout: (^|\n)frame 1 played\ntorvanel statistics\n
-- stdout: \ntorvanel statistics\n  frames            2\n  longest pass      [0-9]+\.[0-9] us\n  last pass         [0-9]+\.[0-9] us\n  last pass calls   1\n  queue high-water  2\n  id                       kind         count failures    total us     max us   to Java    to Lua\n
-- stdout: \n  greet                    callJava         3        0 +[0-9]+\.[0-9] +[0-9]+\.[0-9]        27        36\n
-- stdout: \n  fail                     callJava         1        1 +[0-9]+\.[0-9] +[0-9]+\.[0-9]         7         0\n
-- stdout: \n  game.tick                callLua          2        0 +[0-9]+\.[0-9] +[0-9]+\.[0-9]         0        14\n
-- stdout: \n  game.crash               callLua          1        1 +[0-9]+\.[0-9] +[0-9]+\.[0-9]         0         2\n
-- stdout: \n  stats.tell               callJava         3        0 +[0-9]+\.[0-9] +[0-9]+\.[0-9]        57         6\n
-- stdout: \n  queue high-water  2\n  [^\n]+\n  [^\n]+\n  [^\n]+\n  [^\n]+\n  [^\n]+\n  [^\n]+\n$
-- stderr: (^|\n)frame 2: [^\n]*crashed on purpose\n
require "torvanel"
torvanel.init()

torvanel.register("game.tick", function() end)
torvanel.register("game.crash", function() error("crashed on purpose") end)
for _ = 1, 3 do torvanel.callJava("greet", "Ada") end
assert(not pcall(torvanel.callJava, "fail", 1))
torvanel.callJava("stats.tell", "game.tick", "x")
torvanel.callJava("stats.tell", "game.tick", "y")

local frame = 0
stage:addEventListener(Event.ENTER_FRAME, function()
  frame = frame + 1
  if frame == 1 then
    torvanel.callJava("stats.tell", "game.crash")
    print("frame 1 played")
  end
end)
