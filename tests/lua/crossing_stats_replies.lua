-- The statistics of the replies and of the answers to Java's asks, read from Lua: each reply
-- counted under the id of the request it answers ("reply req.echo"), with its failures (a
-- failure's reply, a callback that raises or yields), the bytes of its block and the time in its
-- callback; an ask's answer counted as bytes to Java (the callback's results, or its reply's
-- values, also sent on a later frame), results that cannot cross and failed replies as failures.
local check = require "check"
require "torvanel"

local function counting(on) torvanel.callJava("counting.on", on) end

-- The entry of kind and id in torvanel.getStats(), or nil.
local function entry(kind, id)
  for _, each in ipairs(torvanel.getStats().ids) do
    if each.kind == kind and each.id == id then return each end
  end
end

-- The block of one string, as Java writes a reply's failure text.
local function stringBlock(text) return "1#S" .. #text .. "*" .. text .. "#" end

local function expect(kind, id, count, failures, toLua, toJava, what)
  local got = entry(kind, id)
  check.eq(got ~= nil, true, what .. ": counted")
  check.eq(got.count, count, what .. ": count")
  check.eq(got.failures, failures, what .. ": failures")
  if toLua then check.eq(got.bytesToLua, toLua, what .. ": bytes to Lua") end
  check.eq(got.bytesToJava, toJava, what .. ": bytes to Java")
  check.eq(got.maxNanos > 0 and got.maxNanos <= got.totalNanos, true, what .. ": times")
end

for _, id in ipairs({ "r.raise", "r.yield", "r.early" }) do
  torvanel.callJava("test.register", id, "request")
end

-- A request made while counting is off keeps no id: its reply is counted as "reply" alone.
counting(false)
local early
torvanel.request("r.early", "x", function(ok) early = ok end)
counting(true)

local got = {}
local function keep(ok, ...) got[#got + 1] = { ok, ... } end
torvanel.request("req.echo", "abc", keep)
torvanel.request("req.echo", "abc", keep)
torvanel.request("req.fail", "no", keep)
torvanel.cancel(torvanel.request("req.keep", keep))
torvanel._update()
check.eq(early, true, "the early reply delivered")
check.eq(#got, 3, "the replies delivered")
expect("reply", "req.echo", 2, 0, 2 * #"1#S3*abc#", 0, "two replies")
expect("reply", "req.fail", 1, 1, #stringBlock(got[3][2]), 0, "a failure's reply")
expect("reply", "", 1, 0, #"1#S1*x#", 0, "a reply whose request was made while off")
check.eq(entry("reply", "req.keep"), nil, "a cancelled request's reply is not counted")
check.eq(entry("request", "req.echo").count, 2, "the requests counted by Java")

-- A callback that raises, and one that yields, are failures of their reply; each ends its pass.
torvanel.request("r.raise", "x", function() error("raised on purpose") end)
check.eq(pcall(torvanel._update), false, "the raising callback's pass")
torvanel.request("r.yield", "x", function() coroutine.yield() end)
check.eq(pcall(torvanel._update), false, "the yielding callback's pass")
expect("reply", "r.raise", 1, 1, #"1#S1*x#", 0, "a callback that raises")
expect("reply", "r.yield", 1, 1, #"1#S1*x#", 0, "a callback that yields")
-- The pass after them counts as before.
torvanel.request("req.echo", "abc", keep)
torvanel._update()
expect("reply", "req.echo", 3, 0, 3 * #"1#S3*abc#", 0, "after the failed passes")

-- Asks: the results' block is their bytes to Java; results that cannot cross fail the ask.
torvanel.register("a.answer", function() return "hello" end)
torvanel.register("a.function", function() return print end)
local kept
torvanel.register("a.now", function() torvanel.reply():send("now") end)
torvanel.register("a.later", function() kept = torvanel.reply() end)
for _, id in ipairs({ "a.answer", "a.answer", "a.function", "a.now", "a.later" }) do
  check.eq(torvanel.callJava("ask.request", id), "", "asked " .. id)
end
torvanel._update()
expect("requestLua", "a.answer", 2, 0, nil, 2 * #"1#S5*hello#", "answered asks")
expect("requestLua", "a.function", 1, 1, nil, 0, "results that cannot cross")
expect("requestLua", "a.now", 1, 0, nil, #"1#S3*now#", "a reply sent in its callback")
expect("requestLua", "a.later", 1, 0, nil, 0, "a reply taken")
-- The taken reply answers on a later frame: its bytes join the ask's, without a new count.
check.eq(kept:send("later"), true, "the later answer")
expect("requestLua", "a.later", 1, 0, nil, #"1#S5*later#", "a reply sent later")
check.eq(torvanel.callJava("ask.request", "a.later"), "", "asked again")
torvanel._update()
check.eq(kept:fail("no"), true, "the later failure")
expect("requestLua", "a.later", 2, 1, nil, #"1#S5*later#", "a reply failed later")
torvanel.callJava("ask.outcomes")
counting(false)
