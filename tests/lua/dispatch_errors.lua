-- How a dispatch pass fails: the texts raised from _update, and what stays queued. A call is
-- delivered at most once: the failing pass removes the calls it delivered and the failing
-- one, the calls after it are delivered by the next pass, in order.
local check = require "check"
local bridge = require "bridge"
require "torvanel"

local PREFIX = "TNCALLBACK_"
local CALLING = "Torvanel -> Error calling Lua -> "
local PARAMETER = "Torvanel -> Parameter error in update()!"
local notFound = bridge.notFound
local function overflow(id)
  return "Torvanel -> Stack overflow in update(), callback in Lua with ID ='" .. id ..
         "' has too many parameters!"
end

local queue = bridge.queue

-- Calls of "seq" carry their number; the callback logs it.
local seen = {}
torvanel.register("seq", function(n) seen[#seen + 1] = n end)
local function queueSeq(n) queue("seq", bridge.numbers(n)) end

-- The monitor is free again: a Java thread can queue a call (behind the calls already queued).
local probes = 0
torvanel.register("probe", function() probes = probes + 1 end)
local function probeQueued(what)
  torvanel.callJava("test.startThreads", 1, 1, "probe")
  local deadline = os.time() + 10
  bridge.whileThreadsRun(function()
    if os.time() > deadline then
      error(what .. ": a Java thread could not queue its call within 10 s (monitor still held?)")
    end
  end)
end
local function monitorIsFree(what)
  local before = probes
  probeQueued(what)
  torvanel._update()
  check.eq(probes, before + 1, what .. ": probe call delivered")
end

-- The callback's own error text: the one pcall gives for it, from the same kind of caller.
local function errorOf(f)
  local ok, err = pcall(f)
  assert(not ok, "the callback should fail")
  return err
end

local function raiser(value) return function() error(value) end end
local function indexNil() local t = nil; return t.field end

-- Each failure, between calls 1, 2 and 3, 4 of "seq". `callback` is registered (and counted)
-- under the id, `stored` is put under its key instead (string.rep: a C function callback, not
-- counted); `runs`: the counted callback is called.
local failures = {
  { what = "no callback", id = "nobody", message = notFound("nobody") },
  { what = "number at the key", id = "num", stored = 5, message = notFound("num") },
  { what = "table at the key", id = "tbl", stored = {}, message = notFound("tbl") },
  { what = "callable table at the key", id = "call",
    stored = setmetatable({}, { __call = function() end }), message = notFound("call") },
  { what = "string at the key", id = "str", stored = "function", message = notFound("str") },
  { what = "id with %", id = "100%s%d%%", message = notFound("100%s%d%%") },
  { what = "empty id", id = "", message = notFound("") },
  { what = "error with position", id = "pos", callback = raiser("boom"), runs = true,
    message = CALLING .. errorOf(raiser("boom")) },
  { what = "error without position", id = "plain", runs = true,
    callback = function() error("plain text", 0) end, message = CALLING .. "plain text" },
  { what = "error text with %", id = "pct", runs = true,
    callback = function() error("50% %s %d %%", 0) end, message = CALLING .. "50% %s %d %%" },
  { what = "runtime error", id = "rt", callback = indexNil, runs = true,
    message = CALLING .. errorOf(indexNil) },
  { what = "error in a C function", id = "cfn", stored = string.rep,
    message = CALLING .. errorOf(string.rep) },
  { what = "number error value", id = "n", callback = function() error(42.5, 0) end,
    runs = true, message = CALLING .. "42.5" },
  { what = "table error value", id = "t", callback = raiser({}), runs = true,
    message = CALLING .. "(error object is a table value)" },
  { what = "table with __tostring", id = "ts", runs = true,
    callback = raiser(setmetatable({}, { __tostring = function() return "shown" end })),
    message = CALLING .. "(error object is a table value)" },
  { what = "nil error value", id = "nil", callback = raiser(nil), runs = true,
    message = CALLING .. "(error object is a nil value)" },
  { what = "boolean error value", id = "b", callback = raiser(false), runs = true,
    message = CALLING .. "(error object is a boolean value)" },
  { what = "function error value", id = "f", callback = raiser(print), runs = true,
    message = CALLING .. "(error object is a function value)" },
  { what = "too many parameters", id = "wide", block = "100000#", callback = function() end,
    message = overflow("wide") },
  { what = "largest count", id = "wide", block = "2147483647#B1#", callback = function() end,
    message = overflow("wide") },
  { what = "too many parameters, id with %", id = "w%s", block = "100000#",
    callback = function() end, message = overflow("w%s") },
}
check.eq(errorOf(raiser("boom")):find("^[^:]*:%d+: boom$") ~= nil, true,
         "the callback's error text has a position")

for _, case in ipairs(failures) do
  local what, id = case.what, case.id
  local ran = 0
  if case.callback then
    local callback = case.callback
    torvanel.register(id, function(...) ran = ran + 1; return callback(...) end)
  elseif case.stored ~= nil then
    torvanel[PREFIX .. id] = case.stored
  end

  seen = {}
  queueSeq(1)
  queueSeq(2)
  queue(id, case.block or "0#")
  queueSeq(3)
  queueSeq(4)
  check.fails(case.message, function() torvanel._update() end)
  check.same(seen, { 1, 2 }, what .. ": calls delivered before the failure")
  check.eq(ran, case.runs and 1 or 0, what .. ": failing callback called")
  torvanel._update()
  check.same(seen, { 1, 2, 3, 4 }, what .. ": calls delivered by the next pass")
  torvanel._update()
  check.same(seen, { 1, 2, 3, 4 }, what .. ": calls after a third pass")
  check.eq(ran, case.runs and 1 or 0, what .. ": failing callback called after the next passes")
  monitorIsFree(what)
  torvanel[PREFIX .. id] = nil
end

-- Arguments with calls queued: nothing is delivered and the queue stays as it was.
do
  seen = {}
  queueSeq(1)
  queueSeq(2)
  check.fails(PARAMETER, function() torvanel._update(1) end)
  check.fails(PARAMETER, function() torvanel._update(nil) end)
  check.fails(PARAMETER, function() torvanel._update("a", "b") end)
  check.same(seen, {}, "calls delivered by passes with arguments")
  local before = probes
  probeQueued("passes with arguments")
  torvanel._update()
  check.same(seen, { 1, 2 }, "queued calls delivered in order")
  check.eq(probes, before + 1, "probe call delivered after them")
  torvanel._update()
  check.same(seen, { 1, 2 }, "calls after a second pass")
  check.eq(probes, #failures + 1, "probe calls delivered once each")
end

-- Called directly from C (pcall here), _update raises the bare text, with no position.
do
  seen = {}
  queueSeq(1)
  queue("nobody", "0#")
  queueSeq(2)
  local ok, err = pcall(torvanel._update)
  check.eq(ok, false, "pass called without a Lua caller")
  check.eq(err, notFound("nobody"), "error without a position")
  torvanel._update()
  check.same(seen, { 1, 2 }, "calls around the failure from a C caller")
end
