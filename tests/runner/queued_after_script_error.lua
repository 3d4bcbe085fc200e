-- A script that fails still has its queued calls counted, those for ids without a callback
-- included, and the plug-in is shut down all the same: the error listener hears what it
-- dropped and closed. The exit status is the script error's.
-- exit: 1
-- setup: torvanel.fixtures.Fixtures
-- stderr: stop here\n(.*\n)?vantrix-run: 2 calls still queued at exit\nTorvanel: Torvanel -> shutdown dropped 2 queued calls and 0 replies, and closed 1 open request\n
-- stdout-not: delivered
require "torvanel"
torvanel.init()
torvanel.register("late", function() print("delivered") end)
assert(torvanel.callJava("test.callLuaArgs", "late") == "")
assert(torvanel.callJava("test.callLuaArgs", "nobody.home") == "")
torvanel.request("req.never", function() print("delivered") end)
error("stop here")
