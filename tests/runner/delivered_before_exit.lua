-- When the frames delivered every call, nothing is said at exit.
-- setup: torvanel.fixtures.Fixtures
-- stdout: delivered 1\ndelivered 2\ndelivered 3\n
-- stderr-not: still queued
require "torvanel"
torvanel.init()
torvanel.register("late", function(i) print("delivered " .. i) end)
for i = 1, 3 do
  assert(torvanel.callJava("test.callLuaArgs", "late", i) == "")
end
