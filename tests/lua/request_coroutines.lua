-- Requests made inside coroutines are called back on the main Lua thread, the one that runs
-- _update, also when the coroutine has finished, failed or been collected by then; a coroutine
-- can await a request by yielding until its callback resumes it.
local check = require "check"
local tables = require "tables"
require "torvanel"

-- Each callback records whether it ran on the main thread and what it got.
local calls = {}
local function recorder(name)
  return function(...)
    calls[#calls + 1] = { name = name, main = coroutine.running() == nil, args = check.pack(...) }
  end
end

-- A coroutine that is suspended, one that has finished, one that failed, and one collected.
local suspended = coroutine.create(function()
  torvanel.request("req.echo", "suspended", recorder("suspended"))
  coroutine.yield()
end)
assert(coroutine.resume(suspended))
check.eq(coroutine.status(suspended), "suspended", "first coroutine")

local finished = coroutine.create(function()
  torvanel.request("req.echo", "finished", recorder("finished"))
end)
assert(coroutine.resume(finished))
check.eq(coroutine.status(finished), "dead", "second coroutine")

local failed = coroutine.create(function()
  torvanel.request("req.fail", "failed", recorder("failed"))
  error("the coroutine fails")
end)
check.eq(coroutine.resume(failed), false, "third coroutine")
check.eq(coroutine.status(failed), "dead", "third coroutine's status")

do
  local collected = coroutine.wrap(function()
    torvanel.request("req.keep", recorder("collected"))
    local inner = coroutine.wrap(function()
      torvanel.request("req.echo", "nested", recorder("nested"))
    end)
    inner()
  end)
  collected()
end
collectgarbage("collect")
collectgarbage("collect")
check.eq(torvanel.callJava("test.sendKept", 1, "collected"), true, "answer of the kept reply")

torvanel._update()
check.eq(#calls, 5, "callbacks")
local expected = {
  { "suspended", check.pack(true, "suspended") },
  { "finished", check.pack(true, "finished") },
  { "failed", check.pack(false, "failed") },
  { "nested", check.pack(true, "nested") },
  { "collected", check.pack(true, "collected") },
}
for i, e in ipairs(expected) do
  check.eq(calls[i].name, e[1], "callback " .. i)
  check.eq(calls[i].main, true, e[1] .. ": on the main thread")
  tables.sameValues(calls[i].args, e[2], e[1])
end
check.eq(torvanel.getNumRequests(), 0, "open requests")
torvanel.callJava("test.clearKept")

-- Awaiting: the coroutine yields until its callback resumes it with the answer.
local function await(id, ...)
  local co = coroutine.running()
  assert(co, "await runs inside a coroutine")
  tables.request(id, check.pack(...), function(...) assert(coroutine.resume(co, ...)) end)
  return coroutine.yield()
end

do
  local log = {}
  local buyer = coroutine.wrap(function()
    local ok, receipt = await("req.keep", "sku.gold")
    log[#log + 1] = tostring(ok) .. " " .. tostring(receipt)
    local ok2, message = await("req.fail", "declined")
    log[#log + 1] = tostring(ok2) .. " " .. message
    local ok3, items = await("req.echo", { "a", "b" })
    log[#log + 1] = tostring(ok3) .. " " .. table.concat(items, ",")
    log[#log + 1] = "done"
  end)
  buyer()
  check.same(log, {}, "before the purchase is answered")
  torvanel._update()
  check.same(log, {}, "a pass before the purchase is answered")
  check.eq(torvanel.callJava("test.sendKept", 1, "receipt-1"), true, "purchase answered")
  torvanel._update()
  check.same(log, { "true receipt-1" }, "after the first answer")
  torvanel._update()
  check.same(log, { "true receipt-1", "false declined" }, "after the second answer")
  torvanel._update()
  check.same(log, { "true receipt-1", "false declined", "true a,b", "done" }, "at the end")
  check.eq(torvanel.getNumRequests(), 0, "open requests at the end")
end
