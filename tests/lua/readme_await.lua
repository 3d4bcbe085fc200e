-- The README's example of awaiting a request inside a coroutine, run as it is written there:
-- the code block after "Awaiting a request inside a coroutine" in README.md, with Java's
-- answer (the purchase's parameters sent back) and without a handler (the failure's text).
local check = require "check"
require "torvanel"

local here = debug.getinfo(1, "S").source:match("^@(.*)/[^/]*$") or "."
local file = assert(io.open(here .. "/../../README.md", "rb"), "README.md not found")
local readme = file:read("*a")
file:close()

local start = readme:find("Awaiting a request inside a coroutine", 1, true)
assert(start, "the README has no example of awaiting a request")
local code = readme:match("```lua\n(.-)```", start)
assert(code, "no Lua code block after the heading")

-- Runs the example with its own print; returns what it printed, before and after a pass.
local function runExample()
  local printed = {}
  local chunk = assert(loadstring(code, "=README example"))
  setfenv(chunk, setmetatable({
    print = function(...)
      local parts = {}
      for i = 1, select("#", ...) do parts[i] = tostring((select(i, ...))) end
      printed[#printed + 1] = table.concat(parts, "\t")
    end,
  }, { __index = _G }))
  chunk()
  local before = #printed
  torvanel._update()
  return before, printed
end

torvanel.callJava("test.register", "store.purchase", "request")
local before, printed = runExample()
check.eq(before, 0, "printed before the answer")
check.same(printed, { "bought gem_pack" }, "printed after the answer")

torvanel.callJava("test.remove", "store.purchase")
before, printed = runExample()
check.eq(before, 0, "printed before the failure")
check.same(printed, { 'failed: Torvanel -> request("store.purchase") failed: no handler is ' ..
                      'registered under the id "store.purchase"' }, "printed after the failure")
check.eq(torvanel.getNumRequests(), 0, "open requests at the end")
