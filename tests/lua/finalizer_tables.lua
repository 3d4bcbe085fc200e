-- __gc finalizers that run while the plug-in builds tables: while call pushes its results and
-- while a pass delivers replies and calls with tables. A finalizer that raises ends that call
-- or delivery with its error; one that calls call, request or cancel itself gets its answers.
-- Either way every request is called back at most once, none stays open, and the class's
-- monitor is free afterwards.
local check = require "check"
local bridge = require "bridge"
local tables = require "tables"
require "torvanel"

-- LuaJIT runs this script interpreted: its compiled code, with a whole collection at every
-- allocation and finalizers that keep coming, does not get out of the collector (interpreted,
-- the script runs as it does under Lua 5.1).
if jit then
  jit.off()
  jit.flush()
end

-- Finalizers that keep coming: each one plants the next. When armed, the next one to run
-- disarms and calls `action`.
local armed, action = false, nil
local function plant()
  local p = newproxy(true)
  getmetatable(p).__gc = function()
    plant()
    if armed then
      armed = false
      action()
    end
  end
end
plant()

-- The script's very first request, with the collector stepping at every allocation and a
-- finalizer that makes a request of its own meanwhile: both are open, both are called back
-- once, and none stays open.
do
  local outer, nested = 0, 0
  action = function()
    torvanel.request("req.echo", "nested", function() nested = nested + 1 end)
  end
  collectgarbage("setpause", 0)
  collectgarbage("setstepmul", 0)
  collectgarbage("collect")
  armed = true
  torvanel.request("req.echo", "outer", function() outer = outer + 1 end)
  armed = false
  collectgarbage("setpause", 200)
  collectgarbage("setstepmul", 200)
  local open = torvanel.getNumRequests()
  torvanel._update()
  check.eq(outer, 1, "calls of the first request")
  check.eq(nested, open == 2 and 1 or 0, "calls of the finalizer's request")
  check.eq(torvanel.getNumRequests(), 0, "open requests after the first requests")
end

local FINALIZER = "raised by a finalizer"
local function raises() error(FINALIZER, 0) end
local inner = {}
local function callsBack()
  inner[#inner + 1] = torvanel.call("test.echo", { "inner" })[1]
  local h = torvanel.request("req.keep", function() end)
  inner[#inner + 1] = tostring(torvanel.cancel(h))
end

-- Results with enough tables that pushing them runs collector steps.
local big = {}
for i = 1, 30 do big[i] = { id = i, name = string.rep("n", 50), tags = { "a", "b" } } end

local function withCollectorEveryStep(body)
  collectgarbage("setpause", 0)
  collectgarbage("setstepmul", 0)
  collectgarbage("collect")
  body()
  collectgarbage("setpause", 200)
  collectgarbage("setstepmul", 200)
end

-- Shifting the collector's phase by a little garbage before each try moves the finalizer to
-- another allocation.
local function shifted(tries, body)
  for shift = 0, tries do
    local garbage = {}
    for i = 1, shift do garbage[i] = {} end
    garbage = nil
    body(shift)
  end
end

-- call's results.
for _, case in ipairs({ { "raising", raises }, { "calling back", callsBack } }) do
  action = case[2]
  local hits = 0
  withCollectorEveryStep(function()
    shifted(40, function(shift)
      armed = true
      local ok, result = pcall(torvanel.call, "test.echo", big)
      armed = false
      local what = "call with a finalizer " .. case[1] .. ", shift " .. shift
      if ok then
        tables.same(result, big, what)
      else
        check.eq(case[1], "raising", what .. ": " .. tostring(result))
        check.eq(result, FINALIZER, what)
        hits = hits + 1
      end
    end)
  end)
  if case[1] == "raising" then check.eq(hits > 0, true, "the finalizer raised in call") end
  bridge.checkMonitorFree("after call with a finalizer " .. case[1], "ft.probe", 1, 2)
end
for i = 1, #inner, 2 do
  check.eq(inner[i], "inner", "a finalizer's call")
  check.eq(inner[i + 1], "true", "a finalizer's cancel")
end
check.eq(#inner > 0, true, "finalizers that called back")

-- A pass delivering replies and calls with tables.
torvanel.register("ft.call", function() end)
for _, case in ipairs({ { "raising", raises }, { "calling back", callsBack } }) do
  action = case[2]
  local called = {}
  local issued, failed = 0, 0
  withCollectorEveryStep(function()
    shifted(20, function()
      for _ = 1, 3 do
        issued = issued + 1
        local n = issued
        torvanel.request("req.echo", big, function(ok, t)
          called[n] = (called[n] or 0) + 1
          tables.same(t, big, "a reply's tables")
        end)
        torvanel.callJava("test.callLuaValue", "ft.call", "nested")
      end
      armed = true
      local ok, err = pcall(torvanel._update)
      armed = false
      if not ok then
        check.eq(case[1], "raising", "a pass failed: " .. tostring(err))
        failed = failed + 1
      end
    end)
  end)
  for _ = 1, 200 do
    if torvanel.callJava("test.queued") == 0 then break end
    pcall(torvanel._update)
  end
  if case[1] == "raising" then check.eq(failed > 0, true, "the finalizer raised in a pass") end
  check.eq(torvanel.callJava("test.queued"), 0, case[1] .. ": queued after the passes")
  check.eq(torvanel.getNumRequests(), 0, case[1] .. ": open requests after the passes")
  for n = 1, issued do
    if case[1] == "raising" then
      check.eq((called[n] or 0) <= 1, true, case[1] .. ": request " .. n .. " called back twice")
    else
      check.eq(called[n], 1, case[1] .. ": calls of request " .. n)
    end
  end
  bridge.checkMonitorFree("after passes with a finalizer " .. case[1], "ft.probe", 1, 2)
end
