-- A __gc finalizer that raises while callJava pushes its results, or while print converts a
-- number, or that calls a Java handler that fails: the error reaches the caller, and afterwards
-- the class's monitor is free (Java threads can queue) and nothing stays blocked.
local check = require "check"
local bridge = require "bridge"
require "torvanel"

-- Finalizers that keep coming: each one plants the next. When armed, the next one to run
-- disarms and fails by calling `failure`.
armed = false
local failure
local function plant()
  local p = newproxy(true)
  getmetatable(p).__gc = function()
    plant()
    if armed then armed = false; failure() end
  end
end
plant()

local FINALIZER = "raised by a finalizer"
local function raises() error(FINALIZER, 0) end
local function callsMissingHandler() torvanel.callJava("no.such.handler") end
local BYTE_ARRAY_OBJECT = "Torvanel -> Error in byte array object from Java in callJava(id, ...)!"

-- A result block of 40 strings of 100 bytes: its pushes allocate enough to run collector steps.
local item = string.rep("r", 100)
local many = {}
for i = 1, 40 do many[i] = "S100*" .. item .. "#" end
local MANY = "40#" .. table.concat(many)

local cases = {
  { name = "callJava pushes", failure = raises, expect = FINALIZER,
    call = function() return torvanel.callJava("test.reply", "1#S3*abc#") end },
  { name = "callJava pushes, many results", failure = raises, expect = FINALIZER,
    call = function() return torvanel.callJava("test.reply", MANY) end },
  { name = "print of a number", failure = raises, expect = FINALIZER,
    call = function() return torvanel.print(12345.5) end },
  { name = "finalizer calls a missing handler", failure = callsMissingHandler,
    expect = BYTE_ARRAY_OBJECT,
    call = function() return torvanel.callJava("test.reply", MANY) end },
}

local probes = 0
local function monitorIsFree(what)
  probes = probes + 1
  bridge.checkMonitorFree(what, "probe" .. probes, 1, 1)
end

for _, case in ipairs(cases) do
  failure = case.failure
  -- The script of the report: the collector steps at nearly every allocation.
  collectgarbage("setpause", 0); collectgarbage("setstepmul", 0); collectgarbage("collect")
  local hits = 0
  -- Shifting the collector's phase by a little garbage before each call moves the finalizer
  -- to another allocation of the call.
  for shift = 0, 120 do
    local garbage = {}
    for i = 1, shift do garbage[i] = {} end
    garbage = nil
    armed = true
    local ok, err = pcall(case.call)
    armed = false
    if not ok then
      check.eq(err:sub(-#case.expect), case.expect, case.name .. ", shift " .. shift)
      hits = hits + 1
      if hits <= 3 then monitorIsFree(case.name .. ", shift " .. shift) end
    end
  end
  collectgarbage("setpause", 200); collectgarbage("setstepmul", 200)
  check.eq(hits > 0, true, case.name .. ": the finalizer raised during a call")
  monitorIsFree(case.name)
end

-- The report's ending: a Java thread queues a call, and the passes let it finish.
torvanel.register("late", function() end)
torvanel.callJava("test.startThreads", 1, 1, "late")
local t0 = os.clock()
while torvanel.callJava("test.threadsRunning") > 0 and os.clock() - t0 < 10 do torvanel._update() end
check.eq(torvanel.callJava("test.threadsRunning"), 0, "threads still blocked")
bridge.checkThreadsJoined("late")
