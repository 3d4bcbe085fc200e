-- Errors that the dispatcher does not raise itself, raised while a pass reads the module table
-- (here by a metamethod of the module table): the error goes on unchanged, the monitor is given
-- back, the call that failed is gone and the calls after it are delivered by the next pass.
local check = require "check"
local bridge = require "bridge"
require "torvanel"

local seen = {}
torvanel.register("seq", function(n) seen[#seen + 1] = n end)
local function queueSeq(n) bridge.queue("seq", bridge.numbers(n)) end

-- A strict module table: reading a field it does not hold raises.
local strictError = { "strict module table" }
setmetatable(torvanel, { __index = function() error(strictError) end })

queueSeq(1)
bridge.queue("missing", "0#")
queueSeq(2)

local ok, err = pcall(torvanel._update)
check.eq(ok, false, "the pass fails")
check.eq(err, strictError, "the metamethod's error value, unchanged")
check.same(seen, { 1 }, "delivered before the failing call")

-- The monitor was given back: another Java thread can queue, and its call arrives; the call
-- queued after the failing one is delivered by those passes, once.
bridge.checkMonitorFree("after a metamethod error", "probe", 1, 1)
check.same(seen, { 1, 2 }, "the call after the failing one")

-- A string error from the metamethod keeps its own position and gets no second one.
getmetatable(torvanel).__index = function(_, key) error("no field " .. key) end
bridge.queue("absent", "0#")
ok, err = pcall(torvanel._update)
check.eq(ok, false, "the second pass fails")
check.eq(err:match("^[^:]*:%d+: no field TNCALLBACK_absent$") ~= nil, true,
         "the metamethod's own message, got " .. check.show(err))

-- Without the metatable every queued call is delivered, each once.
setmetatable(torvanel, nil)
seen = {}
queueSeq(3)
torvanel._update()
check.same(seen, { 3 }, "the next pass delivers the calls after the failure")
torvanel._update()
check.same(seen, { 3 }, "nothing is delivered twice")
