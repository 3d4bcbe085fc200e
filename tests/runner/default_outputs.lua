-- Without --setup nothing replaces the defaults: torvanel.print writes a flushed line to
-- standard output, and a call with no handler leaves one warning on standard error.
-- stdout: (^|\n)printed through the default sink\n
-- stdout: (^|\n)Grüße, café\n
-- stderr: Torvanel: callJava\("game\.unknown"\) failed: java\.lang\.IllegalStateException: no callJava handler is registered under the id "game\.unknown"\n\tat com\.vantrixstudio\.android\.plugins\.torvanel\.Torvanel\.luaCalling
require "torvanel"
torvanel.init()
torvanel.print("printed through the default sink")
torvanel.print("Grüße, café")
local ok, message = pcall(torvanel.callJava, "game.unknown", 1)
assert(not ok, "callJava without a handler must fail")
assert(message == "Torvanel -> Error in byte array object from Java in callJava(id, ...)!", message)
