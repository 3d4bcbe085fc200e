-- A handler that throws: the script gets its error, standard error gets one warning with the
-- id and the handler's stack trace.
-- setup: torvanel.fixtures.Fixtures
-- stderr: ^Torvanel: callJava\("test\.throw"\) failed: java\.lang\.RuntimeException: test\.throw\n\tat torvanel\.fixtures\.Fixtures
-- stderr-not: failed:.*failed:
require "torvanel"
torvanel.init()
local ok, message = pcall(torvanel.callJava, "test.throw", "x")
assert(not ok, "a throwing handler must make callJava fail")
assert(message == "Torvanel -> Error in byte array object from Java in callJava(id, ...)!", message)
