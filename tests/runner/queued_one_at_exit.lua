-- One call left at exit is one call, in the runner's count and in the shutdown report.
-- frames: 0
-- setup: torvanel.fixtures.Fixtures
-- stderr: (^|\n)vantrix-run: 1 call still queued at exit\nTorvanel: Torvanel -> shutdown dropped 1 queued call and 0 replies, and closed 0 open requests\n
-- stdout-not: delivered
require "torvanel"
torvanel.init()
torvanel.register("late", function() print("delivered") end)
assert(torvanel.callJava("test.callLuaArgs", "late") == "")
