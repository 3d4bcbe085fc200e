-- The smallest Torvanel game script: load the module, hook the frame dispatcher, and say
-- hello through the companion Java class.
require "torvanel"
torvanel.init()

torvanel.print("Hello from Lua, printed by Java!")
torvanel.print("Numbers arrive as Lua writes them: " .. 42 .. ", " .. 0.5)
torvanel.print("Any text works: caf\195\169, \240\159\142\174, and a raw byte \255")
print("(and this line comes from Lua's own print)")
