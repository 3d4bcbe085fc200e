-- One dispatch pass delivers every queued call to its callback, in queue order, with the values
-- of its block; what callbacks do during the pass (return values, registering and removing
-- callbacks, calling Java, queuing calls, calling _update again) and what it leaves behind.
local check = require "check"
local bridge = require "bridge"
require "torvanel"

local queue = bridge.queue

-- One pass from the script; _update never returns values.
local function pass(what)
  check.eq(check.pack(torvanel._update()).n, 0, (what or "pass") .. ": results of _update")
end

-- Every call delivered, as { name, packed arguments }.
local log = bridge.deliveries()

-- Compares numbers so that -0 and 0 differ; NaN equals NaN.
local function sameValue(actual, expected, what)
  check.eq(type(actual), type(expected), what .. " type")
  check.eq(actual, expected, what)
  if type(expected) == "number" and expected == 0 then
    check.eq(1 / actual, 1 / expected, what .. " sign of zero")
  end
end

-- An empty queue: nothing happens, arguments or not.
do
  check.eq(check.pack(torvanel._update()).n, 0, "empty queue")
  check.eq(check.pack(torvanel._update(1)).n, 0, "empty queue with an argument")
  check.eq(check.pack(torvanel._update(nil, "x")).n, 0, "empty queue with two arguments")
end

-- Three calls for a, b, a reach a, b, a in that order in one pass; the queue is empty after it.
do
  torvanel.register("a", log:callback("a"))
  torvanel.register("b", log:callback("b"))
  queue("a", "1#N1*1#")
  queue("b", "1#N1*2#")
  queue("a", "1#N1*3#")
  check.eq(#log, 0, "nothing delivered before the pass")
  pass("a, b, a")
  check.same(log:names(), { "a", "b", "a" }, "callbacks called")
  for i = 1, 3 do check.same(log[i][2], { i }, "arguments of call " .. i) end
  pass("second pass")
  check.eq(#log, 3, "calls after the second pass")
  torvanel.removeAll()
  log:clear()
end

-- Consecutive calls whose ids have the same length and differ in one byte only, at the start,
-- in the middle or at the end, for every length from 1 to 20, reach their own callbacks: each
-- pair delivered in turn, a, b, a, b, in one pass.
do
  local names = {}
  for length = 1, 20 do
    local base = string.sub("abcdefghijklmnopqrst", 1, length)
    for _, at in ipairs({ 1, math.floor((length + 1) / 2), length }) do
      local other = base:sub(1, at - 1) .. "#" .. base:sub(at + 1)
      for _, id in ipairs({ base, other, base, other }) do
        torvanel.register(id, log:callback(id))
        queue(id, "0#")
        names[#names + 1] = id
      end
    end
  end
  pass("ids alike")
  check.same(log:names(), names, "callbacks of ids alike")
  torvanel.removeAll()
  log:clear()
end

-- The same ids, each call delivered by a pass of its own, so that each pass begins with the
-- key of the call before it: every call still reaches its own callback. Ids cut at a NUL reach
-- the callback of what comes before the NUL, the empty id's included, before and after the
-- uncut id.
do
  local sequence, names = {}, {}
  for length = 1, 20 do
    local base = string.sub("abcdefghijklmnopqrst", 1, length)
    for _, at in ipairs({ 1, math.floor((length + 1) / 2), length }) do
      local other = base:sub(1, at - 1) .. "#" .. base:sub(at + 1)
      for _, id in ipairs({ base, other, base, other }) do
        sequence[#sequence + 1] = id
        names[#names + 1] = id
      end
    end
  end
  torvanel.register("n", log:callback("n"))
  torvanel.register("", log:callback("(empty)"))
  local cut = {
    { "n", "n" }, { "n\0tail", "n" }, { "n", "n" }, { "n\0", "n" }, { "n\0tail", "n" },
    { "\0n", "(empty)" }, { "", "(empty)" }, { "\0", "(empty)" }, { "n", "n" },
  }
  for _, case in ipairs(cut) do
    sequence[#sequence + 1] = case[1]
    names[#names + 1] = case[2]
  end
  for _, id in ipairs(sequence) do
    if id ~= "" and id:find("\0", 1, true) == nil then torvanel.register(id, log:callback(id)) end
  end
  for _, id in ipairs(sequence) do
    queue(id, "0#")
    pass("one call of " .. check.show(id))
  end
  check.same(log:names(), names, "callbacks of ids alike, a pass each")
  torvanel.removeAll()
  log:clear()
end

-- Between passes, the callback under an id is replaced, then removed: the next pass finds the
-- new callback, and then none, as the first pass after registering would.
do
  torvanel.register("swap", log:callback("first"))
  queue("swap", "0#")
  pass("first callback")
  torvanel.register("swap", log:callback("second"))
  queue("swap", "0#")
  pass("second callback")
  torvanel.remove("swap")
  queue("swap", "0#")
  check.fails(bridge.notFound("swap"), function() torvanel._update() end)
  check.same(log:names(), { "first", "second" }, "callbacks reached across passes")
  log:clear()
end

-- What the dispatcher keeps in the registry from pass to pass is found only as it was made: a
-- script that puts a function of its own in its place (through the debug library), or takes it
-- away, changes no delivery, and the script's function is never called.
do
  local registry = debug.getregistry()
  local called = 0
  local function intruder() called = called + 1 end
  local function keptKeys()
    local keys = {}
    for key, value in pairs(registry) do
      if type(key) == "userdata" and type(value) == "function" then keys[#keys + 1] = key end
    end
    return keys
  end
  torvanel.register("kept", log:callback("kept"))
  queue("kept", "0#")
  pass("a pass that keeps its functions")
  local keys = keptKeys()
  check.eq(#keys > 0, true, "functions kept in the registry")
  for _, change in ipairs({ "replaced", "removed" }) do
    for _, key in ipairs(keys) do registry[key] = change == "replaced" and intruder or nil end
    queue("kept", "0#")
    queue("kept", "0#")
    pass("after the kept functions were " .. change)
    check.eq(called, 0, change .. ": the script's function called")
    keys = keptKeys()
    check.eq(#keys > 0, true, change .. ": functions kept again")
    for _, key in ipairs(keys) do
      check.eq(debug.getinfo(registry[key], "S").what, "C", change .. ": kept again as made")
    end
  end
  check.same(log:names(), { "kept", "kept", "kept", "kept", "kept" }, "calls delivered")
  torvanel.removeAll()
  log:clear()
end

-- The values of a block, as the callback receives them. All the blocks are queued first and
-- delivered by one pass, in this order.
do
  local allBytes = {}
  for b = 0, 255 do allBytes[#allBytes + 1] = string.char(b) end
  allBytes = table.concat(allBytes)
  local negativeZero = -1 / math.huge  -- a literal -0 would share the constant 0
  local sevenThousandTrue = { n = 7000 }
  for i = 1, 7000 do sevenThousandTrue[i] = true end

  local cases = {
    { "3#B1#N3*1.5#S5*a#b*c#", { n = 3, true, 1.5, "a#b*c" } },
    { "2#S0*#B0#", { n = 2, "", false } },
    { "0#", { n = 0 } },
    { "#", { n = 0 } },
    { "-5#", { n = 0 } },
    { "2#S2*ok#N2*42#", { n = 2, "ok", 42 } },
    { "2#B1#Bx#", { n = 2, true, false } },
    { "1#N9*2.5#", { n = 1, 2.5 } },
    { " 2x#B1#B1#", { n = 2, true, true } },
    { "2#Z#B1#", { n = 1, true } },
    { "2#S*#S-4*#", { n = 2, "", "" } },
    -- Java writes doubles in their shortest exact form; they are read at full precision.
    { "1#N11*1234567.891#", { n = 1, 1234567.891 } },
    { "1#N18*0.3333333333333333#", { n = 1, 1 / 3 } },
    { "2#N7*1.0E-10#N22*1.7976931348623157E308#", { n = 2, 1e-10, 1.7976931348623157e308 } },
    { "4#N3*inf#N4*-inf#N2*-0#N1*0#", { n = 4, math.huge, -math.huge, negativeZero, 0 } },
    { "1#N3*nan#", { n = 1, 0 / 0 } },
    -- NUL bytes and bytes above 0x7F, in payloads and around them.
    { "2#S3*\0\128\255#S1*\0#", { n = 2, "\0\128\255", "\0" } },
    { "1#S256*" .. allBytes .. "#", { n = 1, allBytes } },
    { "2#S4*\255#*\0#B1#", { n = 2, "\255#*\0", true } },
    -- Malformed blocks: the values read before the block ran out.
    { "3#B1#N1*2#", { n = 2, true, 2 } },
    { "2#B1#S9*ab#", { n = 1, true } },
    { "1#S3*abc", { n = 0 } },
    -- As many arguments as the Lua stack can take from a C function.
    { "7000#" .. string.rep("B1#", 7000), sevenThousandTrue, "of 7000 booleans" },
  }

  torvanel.register("v", log:callback("v"))
  for _, case in ipairs(cases) do queue("v", case[1]) end
  pass("values")
  check.eq(#log, #cases, "calls delivered")
  for i, case in ipairs(cases) do
    local what = "block " .. (case[3] or check.show(case[1]))
    local args, expected = log[i][2], case[2]
    check.eq(args.n, expected.n, what .. " argument count")
    for k = 1, expected.n do sameValue(args[k], expected[k], what .. " argument " .. k) end
  end
  torvanel.removeAll()
  log:clear()
end

-- What a callback returns is dropped: after 100 callbacks that each return 100 values, a call
-- that needs room for 7000 arguments still finds it.
do
  local hundred = {}
  for i = 1, 100 do hundred[i] = i end
  local returned = 0
  torvanel.register("many", function()
    returned = returned + 1
    return unpack(hundred)
  end)
  torvanel.register("wide", function(...) log[#log + 1] = select("#", ...) end)
  for _ = 1, 100 do queue("many", "0#") end
  queue("wide", "7000#" .. string.rep("N1*7#", 7000))
  pass("returning callbacks")
  check.eq(returned, 100, "returning callbacks called")
  check.same(log, { 7000 }, "arguments of the wide call")
  torvanel.removeAll()
  log:clear()
end

-- Each call's callback is looked up when the call is delivered: a callback registered by an
-- earlier callback of the pass is found, one removed by an earlier callback is not.
do
  torvanel.register("y", log:callback("y"))
  torvanel.register("adder", function() torvanel.register("x", log:callback("x")) end)
  torvanel.register("remover", function() check.eq(torvanel.remove("y"), true, "removing y") end)
  queue("adder", "0#")
  queue("x", "1#S5*added#")
  queue("remover", "0#")
  queue("y", "0#")
  check.fails(bridge.notFound("y"), function() torvanel._update() end)
  check.same(log:names(), { "x" }, "callbacks called")
  check.same(log[1][2], { "added" }, "arguments of x")
  pass("after the failed pass")
  check.eq(#log, 1, "calls after the failed pass")
  torvanel.removeAll()
  log:clear()
end

-- Callbacks may call Java, print and queue calls during the pass. Calls queued during the pass
-- are not delivered by it; the next pass delivers them, in order.
do
  torvanel.callJava("test.clearPrinted")
  local echoed = {}
  torvanel.register("talk", function(n, text)
    echoed[#echoed + 1] = check.pack(torvanel.callJava("test.echo", n, text, false))
    torvanel.print("inside " .. text)
    queue("later", bridge.numbers(n))
    log:add("talk", n)
  end)
  torvanel.register("later", log:callback("later"))
  queue("talk", "2#N1*1#S3*one#")
  queue("talk", "2#N1*2#S3*two#")
  pass("talking pass")
  check.same(log:names(), { "talk", "talk" }, "callbacks called in the first pass")
  check.same(echoed[1], { 1, "one", false }, "first echo")
  check.same(echoed[2], { 2, "two", false }, "second echo")
  check.same(check.pack(torvanel.callJava("test.printed")), { "inside one", "inside two" },
             "printed texts")
  pass("pass after the talking pass")
  check.same(log:names(), { "talk", "talk", "later", "later" }, "callbacks after the next pass")
  check.same(log[3][2], { 1 }, "first later call")
  check.same(log[4][2], { 2 }, "second later call")
  pass("third pass")
  check.eq(#log, 4, "calls after the third pass")
  torvanel.removeAll()
  log:clear()
end

-- _update called by a callback while the pass runs returns at once and delivers nothing; the
-- outer pass goes on with the next call.
do
  local inner = {}
  torvanel.register("nest", function(tag)
    log:add("nest", tag)
    inner[#inner + 1] = check.pack(torvanel._update()).n
    inner[#inner + 1] = #log
  end)
  torvanel.register("plain", log:callback("plain"))
  queue("nest", "1#S5*first#")
  queue("plain", "0#")
  queue("nest", "1#S4*last#")
  pass("nesting pass")
  check.same(log:names(), { "nest", "plain", "nest" }, "callbacks called")
  check.same(log[1][2], { "first" }, "first nest")
  check.same(log[3][2], { "last" }, "last nest")
  check.same(inner, { 0, 1, 0, 3 }, "inner results and calls seen")
  pass("after the nesting pass")
  check.eq(#log, 3, "calls after the nesting pass")
  torvanel.removeAll()
  log:clear()
end

-- A callback that queues many calls, some larger than anything queued before, while the pass
-- is under way: the later calls of the pass still reach their callbacks with their own values,
-- and the next pass delivers the calls queued meanwhile, whole and in order.
do
  local function text(tag, size) return tag .. string.rep(".", size - #tag) end
  local function block(value) return "1#S" .. #value .. "*" .. value .. "#" end
  local got = {}
  torvanel.register("grow", function(value)
    got[#got + 1] = value
    if #got == 1 then
      for i = 1, 300 do queue("grown", block(text("grown " .. i, (i % 7 == 0) and 40000 or i + 10))) end
    end
  end)
  torvanel.register("grown", function(value) got[#got + 1] = value end)
  local sizes = { 20, 30000, 5, 70000, 12 }
  for i, size in ipairs(sizes) do queue("grow", block(text("pass " .. i, size))) end
  pass("growing pass")
  check.eq(#got, #sizes, "calls delivered by the growing pass")
  for i, size in ipairs(sizes) do
    check.eq(got[i], text("pass " .. i, size), "value of call " .. i)
  end
  pass("pass after the growing pass")
  check.eq(#got, #sizes + 300, "calls delivered after the growing pass")
  for i = 1, 300 do
    check.eq(got[#sizes + i], text("grown " .. i, (i % 7 == 0) and 40000 or i + 10),
             "value of grown call " .. i)
  end
  torvanel.removeAll()
end

-- Consecutive calls under one id look their callback up each time: a callback that registers
-- another function under its own id, or removes it, changes what the next call finds.
do
  local order = {}
  local second = function(tag) order[#order + 1] = "second " .. tag; torvanel.remove("same") end
  torvanel.register("same", function(tag)
    order[#order + 1] = "first " .. tag
    torvanel.register("same", second)
  end)
  torvanel.register("other", function(tag) order[#order + 1] = "other " .. tag end)
  queue("same", "1#S1*1#")
  queue("same", "1#S1*2#")
  queue("other", "1#S1*3#")
  queue("same", "1#S1*4#")
  local ok, message = pcall(torvanel._update)
  check.eq(ok, false, "the removed callback's call fails")
  check.eq(message, "Torvanel -> Callback in Lua with ID = 'same' not found!",
           "text for the removed callback")
  check.same(order, { "first 1", "second 2", "other 3" }, "callbacks reached")
  pass("after the failing pass")
  check.same(order, { "first 1", "second 2", "other 3" }, "nothing delivered twice")
  torvanel.removeAll()
end

-- The callback is read from the module table twice, a test and a fetch: a function supplied
-- by the table's __index for an id the table lacks is asked for twice per call; a callback the
-- table holds itself is found without asking __index at all.
do
  local asked, reached = {}, {}
  local supplied = function(tag) reached[#reached + 1] = tag end
  local old = getmetatable(torvanel)
  setmetatable(torvanel, { __index = function(_, key)
    asked[#asked + 1] = key
    if key == "TNCALLBACK_lent" then return supplied end
  end })
  torvanel.register("held", function(tag) reached[#reached + 1] = tag end)
  queue("lent", "1#S1*1#")
  queue("held", "1#S1*2#")
  queue("lent", "1#S1*3#")
  pass("pass through __index")
  setmetatable(torvanel, old)
  check.same(reached, { "1", "2", "3" }, "callbacks reached")
  check.same(asked, { "TNCALLBACK_lent", "TNCALLBACK_lent", "TNCALLBACK_lent", "TNCALLBACK_lent" },
             "fields asked of __index")
  torvanel.removeAll()
end
