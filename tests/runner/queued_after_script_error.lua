-- A script that fails still has its queued calls counted, those for ids without a callback
-- included; the exit status is the script error's.
-- exit: 1
-- setup: torvanel.fixtures.Fixtures
-- stderr: stop here\n(.*\n)?vantrix-run: 2 calls still queued at exit\n
-- stdout-not: delivered
require "torvanel"
torvanel.init()
torvanel.register("late", function() print("delivered") end)
assert(torvanel.callJava("test.callLuaArgs", "late") == "")
assert(torvanel.callJava("test.callLuaArgs", "nobody.home") == "")
error("stop here")
