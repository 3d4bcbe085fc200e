-- The trace sections of the crossings, as a recording tracer gets them: each crossing a section
-- named by its kind and id, each pass that delivers something one section around its
-- deliveries, and every section begun ended on its own thread, in order, also when a callback
-- raises or yields, a handler throws, or the tracer refuses a section.
local check = require "check"
local bridge = require "bridge"
require "torvanel"

local function start(throwing) torvanel.callJava("sections.start", throwing == true) end

-- The record since start, the pass numbers replaced by "#" (each one more than the last), the
-- lines of the other threads set apart, and the "B callJava sections.take" of the taking
-- itself left out.
local lastPass
local function take()
  local text = torvanel.callJava("sections.take")
  local own, other = {}, {}
  for line in (text .. "\n"):gmatch("([^\n]*)\n") do
    if line:find("^other ") then
      other[#other + 1] = line:sub(7)
    elseif line ~= "" then
      local number = line:match("^B torvanel pass (%d+)$")
      if number then
        number = tonumber(number)
        if lastPass then check.eq(number, lastPass + 1, "passes numbered in order") end
        lastPass = number
        line = "B torvanel pass #"
      end
      own[#own + 1] = line
    end
  end
  check.eq(table.remove(own), "B callJava sections.take", "the record ends with the taking")
  return table.concat(own, "|"), other
end

local function quiet() end
torvanel.register("ping", quiet)
torvanel.register("bad", function() error("bad callback") end)
torvanel.register("yields", function() coroutine.yield(1) end)
torvanel.register("nest", function()
  torvanel.callJava("test.echo")
  torvanel.callJava("test.callLuaArgs", "ping", 1)
end)
torvanel.register("boom", quiet)

local PASS = "B torvanel pass #"

-- No tracer: nothing is recorded.
torvanel.callJava("sections.take")
bridge.queue("ping", "0#")
torvanel._update()
torvanel.callJava("test.echo")
check.eq(torvanel.callJava("sections.take"), "", "no tracer, no sections")

local cases = {
  { "a handler, a callLua from Java on the Lua thread and its delivery",
    function()
      torvanel.callJava("test.echo")
      torvanel.callJava("test.callLuaArgs", "ping", 1)
      torvanel._update()
    end,
    "B callJava test.echo|E|B callJava test.callLuaArgs|B callLua ping|E|E|" ..
    PASS .. "|B callLua ping|E|E" },
  { "crossings inside a callback nest in its section",
    function()
      bridge.queue("nest", "0#")
      torvanel._update()
      torvanel._update()
    end,
    "B callJava test.callLua|E|" .. PASS .. "|B callLua nest|B callJava test.echo|E|" ..
    "B callJava test.callLuaArgs|B callLua ping|E|E|E|E|" .. PASS .. "|B callLua ping|E|E" },
  { "a callback that raises, then the pass after it",
    function()
      bridge.queue("bad", "0#")
      bridge.queue("ping", "0#")
      check.eq(pcall(torvanel._update), false, "the pass raises")
      torvanel._update()
    end,
    "B callJava test.callLua|E|B callJava test.callLua|E|" .. PASS .. "|B callLua bad|E|E|" ..
    PASS .. "|B callLua ping|E|E" },
  { "a callback that yields",
    function()
      bridge.queue("yields", "0#")
      check.eq(pcall(torvanel._update), false, "the pass raises")
    end,
    "B callJava test.callLua|E|" .. PASS .. "|B callLua yields|E|E" },
  { "a handler that throws",
    function()
      check.eq(pcall(torvanel.callJava, "test.throw"), false, "callJava raises")
    end,
    "B callJava test.throw|E" },
  { "an ask of Java and its delivery",
    function()
      check.eq(torvanel.callJava("ask.request", "ping"), "", "asked")
      torvanel._update()
      torvanel.callJava("ask.outcomes")
    end,
    "B callJava ask.request|B requestLua ping|E|E|" .. PASS .. "|B requestLua ping|E|E|" ..
    "B callJava ask.outcomes|E" },
  { "a request, its reply and the reply's delivery under the request's id",
    function()
      torvanel.request("req.echo", "x", quiet)
      torvanel._update()
    end,
    "B request req.echo|B reply req.echo|E|E|" .. PASS .. "|B reply req.echo|E|E" },
  { "a reply whose callback raises, then one whose callback yields, then the pass after them",
    function()
      torvanel.request("req.echo", "x", function() error("bad reply callback") end)
      check.eq(pcall(torvanel._update), false, "the pass raises")
      torvanel.request("req.none", function() coroutine.yield(1) end)
      check.eq(pcall(torvanel._update), false, "the pass raises")
      torvanel.request("req.echo", "x", quiet)
      torvanel._update()
    end,
    "B request req.echo|B reply req.echo|E|E|" .. PASS .. "|B reply req.echo|E|E|" ..
    "B request req.none|B reply req.none|E|E|" .. PASS .. "|B reply req.none|E|E|" ..
    "B request req.echo|B reply req.echo|E|E|" .. PASS .. "|B reply req.echo|E|E" },
}
for _, case in ipairs(cases) do
  local what, run, expected = case[1], case[2], case[3]
  start()
  run()
  local own, other = take()
  check.eq(own, expected, what)
  check.eq(#other, 0, what .. ": no other thread")
end

-- A tracer that refuses the section of a delivery: the pass's section still ends, and only it.
start(true)
bridge.queue("boom", "0#")
torvanel._update()
check.eq((take()), "B callJava test.callLua|E|" .. PASS .. "|E", "a refused section")

-- A long id: the section's name is cut to 127 characters.
local long = string.rep("x", 200)
torvanel.register(long, quiet)
start()
bridge.queue(long, "0#")
torvanel._update()
local own = take()
local name = own:match("|B (callLua x+)|")
check.eq(name, "callLua " .. string.rep("x", 127 - #"callLua "), "the name cut")

-- Another thread's callLua is its own section on its own thread.
start()
torvanel.callJava("test.startThreads", 1, 2, "ping")
bridge.whileThreadsRun(function() end)
bridge.checkThreadsJoined("threads")
torvanel._update()
local _, other = take()
check.eq(table.concat(other, "|"), "B callLua ping|E|B callLua ping|E", "the other thread")
