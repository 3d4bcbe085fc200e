-- Calls that no frame delivered are counted at exit, left in the queue: shutdown drops them and
-- the error listener (the default one here) hears how many. The script's callback does not run
-- for them, and the exit status stays 0.
-- frames: 0
-- setup: torvanel.fixtures.Fixtures
-- stderr: (^|\n)vantrix-run: 3 calls still queued at exit\nTorvanel: Torvanel -> shutdown dropped 3 queued calls and 0 replies, and closed 0 open requests\n
-- stdout-not: delivered
require "torvanel"
torvanel.init()
torvanel.register("late", function(i) print("delivered " .. i) end)
for i = 1, 3 do
  assert(torvanel.callJava("test.callLuaArgs", "late", i) == "")
end
