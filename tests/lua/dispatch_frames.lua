-- frames: 4
-- The frame listener that init() installs runs the passes: calls queued before init() are all
-- delivered, in order, by the first frame; a call queued during a frame by the next one; a
-- pass that fails leaves the calls after the failing one to the next frame. A listener added
-- after init() runs after the pass of its frame and checks it; frame listeners' errors do not
-- end the run, so a failed check ends the process with status 1.
local check = require "check"
local bridge = require "bridge"
require "torvanel"

local queue = bridge.queue

local seen = {}
torvanel.register("a", function(n) seen[#seen + 1] = "a" .. n end)
for n = 1, 3 do queue("a", "1#N1*" .. n .. "#") end
queue("b", "0#")  -- no callback for b yet: it is registered before the first frame
torvanel.register("b", function() seen[#seen + 1] = "b" end)
check.eq(#seen, 0, "calls delivered before any frame")

torvanel.init()

-- What the pass of each frame has delivered so far, and what the checker does in that frame.
local frames = {
  { expected = { "a1", "a2", "a3", "b" }, after = function() queue("a", "1#N1*4#") end },
  { expected = { "a1", "a2", "a3", "b", "a4" },
    after = function() queue("a", "1#N1*5#"); queue("nobody", "0#"); queue("a", "1#N1*6#") end },
  -- This frame's pass fails at "nobody" (the host prints its error); the call after it waits.
  { expected = { "a1", "a2", "a3", "b", "a4", "a5" } },
  { expected = { "a1", "a2", "a3", "b", "a4", "a5", "a6" } },
}

local frame = 0
stage:addEventListener(Event.ENTER_FRAME, function()
  frame = frame + 1
  local ok, err = pcall(function()
    local step = frames[frame]
    check.same(seen, step.expected, "frame " .. frame .. " delivered")
    if step.after then step.after() end
  end)
  if not ok then
    io.stderr:write("check failed in frame ", frame, ": ", tostring(err), "\n")
    os.exit(1)
  end
end)
