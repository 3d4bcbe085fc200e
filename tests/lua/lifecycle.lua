-- frames: 3
-- The module table that require creates, init() and the frame listeners it installs, and an
-- _update that has nothing to deliver. The last part runs in the frames: a listener added
-- after the two that init() installed checks, frame by frame, that _update ran twice per frame
-- without error, and ends the process with status 1 when it did not (errors raised in a frame
-- do not change the runner's exit status).
local check = require "check"
local bridge = require "bridge"

local FRAMES = 3  -- keep equal to the header above

local INIT_PARAMETERS = "Torvanel -> Parameter error in init()!"
local INIT_REGISTERING = "Torvanel -> Error registering update()!"

local FUNCTIONS = {
  "getNumCallbacks", "hasId", "getId", "getIndexOfId", "getCallback", "register", "remove",
  "removeAll", "callJava", "print", "init", "_update", "call", "request", "cancel",
  "getNumRequests", "requestWithin", "reply", "getStats",
}

local function keyCount(t)
  local n = 0
  for _ in pairs(t) do n = n + 1 end
  return n
end

-- Before require: only the loader that initialisation put into package.preload.
check.eq(rawget(_G, "torvanel"), nil, "global before require")
check.eq(package.loaded.torvanel, nil, "package.loaded before require")
check.eq(type(package.preload.torvanel), "function", "preload loader")
check.eq(debug.getinfo(package.preload.torvanel, "S").what, "C", "preload loader is native")

-- require: one table, global and in package.loaded, holding exactly the module functions and
-- the version, "Torvanel " and the project's version.
do
  local module = require "torvanel"
  check.eq(type(module), "table", "require result")
  check.eq(rawget(_G, "torvanel"), module, "global torvanel is the required table")
  check.eq(package.loaded.torvanel, module, "package.loaded.torvanel is the required table")
  check.eq(require "torvanel", module, "second require")
  for _, name in ipairs(FUNCTIONS) do
    check.eq(type(module[name]), "function", name)
    check.eq(debug.getinfo(module[name], "S").what, "C", name .. " is native")
  end
  check.eq(type(module._VERSION), "string", "_VERSION")
  check.eq(module._VERSION:match("^Torvanel %d+%.%d+%.%d+$"), module._VERSION, "_VERSION")
  check.eq(keyCount(module), #FUNCTIONS + 1, "fields of the module table")
end

-- The loader run again reuses the global table: callbacks survive, the module functions stay.
do
  local function cb() end
  torvanel.register("lc.keep", cb)
  local module = torvanel
  local results = check.pack(package.preload.torvanel("torvanel"))
  check.same(results, { module }, "loader results")
  check.eq(rawget(_G, "torvanel"), module, "global after the loader ran again")
  check.eq(package.loaded.torvanel, module, "package.loaded after the loader ran again")
  check.eq(torvanel.getCallback("lc.keep"), cb, "callback after the loader ran again")
  for _, name in ipairs(FUNCTIONS) do check.eq(type(module[name]), "function", name) end
  check.eq(keyCount(module), #FUNCTIONS + 2, "fields with the version and one callback")
  torvanel.removeAll()
end

-- Spy on the host's addEventListener: which listeners init() adds.
local addEventListener = stage.addEventListener
local added = {}
stage.addEventListener = function(self, event, listener)
  added[#added + 1] = { self = self, event = event, listener = listener }
  return addEventListener(self, event, listener)
end

-- init with any argument fails before touching the host.
do
  local cases = {
    { n = 1, 1 },
    { n = 1, nil },
    { n = 1, "" },
    { n = 2, "a", "b" },
    { n = 1, torvanel },
  }
  for i, args in ipairs(cases) do
    check.fails(INIT_PARAMETERS, torvanel.init, unpack(args, 1, args.n))
    check.eq(#added, 0, "listeners after parameter case " .. i)
  end
  check.fails(INIT_PARAMETERS, function() torvanel:init() end)
  check.eq(#added, 0, "listeners after the colon call")
end

-- init when the frame snippet cannot run: one fixed text, the snippet's own error not reported.
do
  local realStage, realEvent = stage, Event
  local cases = {
    { "stage is nil", function() stage = nil end },
    { "Event is nil", function() Event = nil end },
    { "stage is a number", function() stage = 5 end },
    { "stage has no addEventListener", function() stage = {} end },
    { "addEventListener raises", function()
        stage = { addEventListener = function() error("host refused the listener") end }
      end },
  }
  for _, case in ipairs(cases) do
    case[2]()
    check.fails(INIT_REGISTERING, torvanel.init)
    stage, Event = realStage, realEvent
    check.eq(#added, 0, "listeners after: " .. case[1])
  end
end

-- init twice: two listeners, each a new function for ENTER_FRAME on stage; no results.
check.eq(check.pack(torvanel.init()).n, 0, "init results")
check.eq(check.pack(torvanel.init()).n, 0, "second init results")
stage.addEventListener = addEventListener
check.eq(#added, 2, "listeners added by two inits")
for i, entry in ipairs(added) do
  check.eq(entry.self, stage, "listener " .. i .. " added to")
  check.eq(entry.event, Event.ENTER_FRAME, "listener " .. i .. " event")
  check.eq(type(entry.listener), "function", "listener " .. i .. " type")
end
check.eq(added[1].listener ~= added[2].listener, true, "the two listeners are distinct functions")

-- A listener calls the global torvanel._update with no arguments, whatever the event passes.
local realUpdate = torvanel._update
do
  local seen = {}
  torvanel._update = function(...) seen[#seen + 1] = select("#", ...) end
  added[1].listener({ name = Event.ENTER_FRAME })
  added[2].listener()
  torvanel._update = realUpdate
  check.same(seen, { 0, 0 }, "arguments the listeners pass to _update")
end

-- _update with an empty queue returns nothing, also when given arguments.
do
  local cases = {
    { n = 0 },
    { n = 1, 1 },
    { n = 1, nil },
    { n = 3, "a", nil, {} },
    { n = 1, torvanel },
  }
  for i, args in ipairs(cases) do
    check.eq(check.pack(realUpdate(unpack(args, 1, args.n))).n, 0, "empty _update case " .. i)
  end
  check.eq(check.pack(torvanel:_update()).n, 0, "empty _update with the colon")
  torvanel.register("lc.idle", function() error("nothing was queued") end)
  check.eq(check.pack(realUpdate()).n, 0, "empty _update with a callback registered")
end

-- The frames. One call is queued now: the first _update of frame 1 delivers it, the second
-- finds the queue empty; later frames find nothing.
local delivered = {}
torvanel.register("lc.once", function(...) delivered[#delivered + 1] = check.pack(...) end)
bridge.queue("lc.once", "1#S4*once#")

local updates, frame = 0, 0
local problems = {}
torvanel._update = function(...)
  updates = updates + 1
  local results = check.pack(pcall(realUpdate, ...))
  if not results[1] then
    problems[#problems + 1] = "_update raised " .. tostring(results[2])
  elseif results.n ~= 1 then
    problems[#problems + 1] = "_update returned " .. (results.n - 1) .. " values"
  end
end

local function frameCheck()
  frame = frame + 1
  if updates ~= 2 * frame then
    problems[#problems + 1] = "frame " .. frame .. ": _update ran " .. updates .. " times in all"
  end
  if #delivered ~= 1 then
    problems[#problems + 1] = "frame " .. frame .. ": lc.once delivered " .. #delivered .. " times"
  elseif delivered[1].n ~= 1 or delivered[1][1] ~= "once" then
    problems[#problems + 1] = "lc.once got the wrong arguments"
  end
  if #problems > 0 then
    io.stderr:write("lifecycle: " .. table.concat(problems, "; ") .. "\n")
    os.exit(1)
  end
  if frame == FRAMES then io.stdout:write("lifecycle: ", FRAMES, " frames checked\n") end
end
stage:addEventListener(Event.ENTER_FRAME, frameCheck)
