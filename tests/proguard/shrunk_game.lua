-- The game script run against the shrunk jars: callJava with decoded and raw handlers, a
-- handler failure, print, and a call from Java delivered on the next frame.
require "torvanel"
torvanel.init()

torvanel.register("game.scored", function(name, points, record)
  assert(name == "Ada" and points == 1735000000123 and record == true,
         "game.scored got " .. tostring(name) .. ", " .. tostring(points) .. ", " .. tostring(record))
  torvanel.print("game.scored reached Lua")
end)

local sum, label = torvanel.callJava("game.add", 2, 3.5)
assert(sum == 5.5 and label == "sum", "game.add gave " .. tostring(sum) .. ", " .. tostring(label))
local echoed, flag = torvanel.callJava("game.echo", "a#b", false)
assert(echoed == "a#b" and flag == false, "game.echo gave " .. tostring(echoed))
torvanel.callJava("game.score", "Ada")
assert(not pcall(torvanel.callJava, "game.fail"), "game.fail must fail")
torvanel.print("printed through the shrunk jar")
