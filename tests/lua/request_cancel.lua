-- torvanel.cancel and replies answered later: cancel is true for an unanswered request only,
-- whose callback is then never called and whose Reply is closed (send and fail return false);
-- once Java answered (send or fail returned true, or a handler answered at once) cancel is
-- false and the callback is called with the answer at delivery. A reply kept by Java answers
-- on a later pass, once. getNumRequests counts the requests whose callback is still to come.
local check = require "check"
local tables = require "tables"
require "torvanel"

local function count() return torvanel.getNumRequests() end
local function keptCount() return torvanel.callJava("test.keptCount") end
local function never() error("a cancelled request was called back") end

-- Never issued: false.
for _, handle in ipairs({ 0, -1, 1, 2, 1e9, 1.5, 2 ^ 53, 0 / 0, 1 / 0 }) do
  check.eq(torvanel.cancel(handle), false, "cancel of " .. tostring(handle) .. " never issued")
end

-- A number near an open request's handle that is no whole number names no request: false, and
-- both requests stay open.
do
  local h1 = torvanel.request("req.keep", 1, never)
  local h2 = torvanel.request("req.keep", 2, never)
  for _, near in ipairs({ h1 + 0.5, h1 + 0.25, h2 - 0.25, h2 + 0.5, h2 + 1e-9, h1 - 1e-9 }) do
    check.eq(torvanel.cancel(near), false, "cancel of " .. string.format("%.17g", near))
    check.eq(count(), 2, "open requests after the cancel of " .. string.format("%.17g", near))
  end
  check.eq(torvanel.callJava("test.keptOpen", 1), true, "reply 1 open after the cancels")
  check.eq(torvanel.callJava("test.keptOpen", 2), true, "reply 2 open after the cancels")
  check.eq(torvanel.cancel(h1), true, "cancel of the first request")
  check.eq(torvanel.cancel(h2), true, "cancel of the second request")
  torvanel.callJava("test.clearKept")
end

-- Open, unanswered: true, then false; the kept reply is closed and answers nothing.
do
  local h = torvanel.request("req.keep", "a", never)
  check.eq(keptCount(), 1, "replies kept")
  check.eq(torvanel.callJava("test.keptOpen", 1), true, "reply open before cancel")
  check.eq(count(), 1, "open requests")
  check.eq(torvanel.cancel(h), true, "cancel of an open request")
  check.eq(count(), 0, "open requests after cancel")
  check.eq(torvanel.cancel(h), false, "second cancel")
  check.eq(torvanel.callJava("test.keptOpen", 1), false, "reply open after cancel")
  check.eq(torvanel.callJava("test.sendKept", 1, "late"), false, "send after cancel")
  check.eq(torvanel.callJava("test.failKept", 1, "late"), false, "fail after cancel")
  check.eq(torvanel.callJava("test.queued"), 0, "queued after the refused answers")
  torvanel._update()
  torvanel.callJava("test.clearKept")
end

-- Answered, reply queued and not yet delivered: answered, so cancel is false, the callbacks
-- stay counted and the pass calls each once with its answer; answers that Java sent from a
-- kept reply (send and fail returned true) likewise.
do
  local delivered = {}
  local function recorder(name)
    return function(...) delivered[#delivered + 1] = { name, check.pack(...) } end
  end
  torvanel.callJava("test.clearKept")
  local h1 = torvanel.request("req.echo", 1, recorder("echo"))
  local h2 = torvanel.request("req.fail", "no", recorder("fail"))
  local h3 = torvanel.request("req.keep", "k", recorder("sent"))
  local h4 = torvanel.request("req.keep", "k", recorder("failed"))
  check.eq(torvanel.callJava("test.sendKept", 1, "receipt-42"), true, "send of the kept reply")
  check.eq(torvanel.callJava("test.failKept", 2, "declined"), true, "fail of the kept reply")
  check.eq(count(), 4, "requests with their answers queued")
  check.eq(torvanel.callJava("test.queued"), 4, "replies queued")
  for i, h in ipairs({ h1, h2, h3, h4 }) do
    check.eq(torvanel.cancel(h), false, "cancel of answered request " .. i)
  end
  check.eq(count(), 4, "requests after the refused cancels")
  local ok, err = pcall(torvanel._update)
  check.eq(ok, true, "the pass with the answers: " .. tostring(err))
  check.eq(#delivered, 4, "replies delivered")
  check.eq(delivered[1][1], "echo", "first delivered")
  tables.sameValues(delivered[1][2], check.pack(true, 1), "the echo's answer")
  check.eq(delivered[2][1], "fail", "second delivered")
  check.eq(delivered[2][2][1], false, "the failed request's flag")
  tables.sameValues(delivered[3][2], check.pack(true, "receipt-42"), "the sent answer")
  tables.sameValues(delivered[4][2], check.pack(false, "declined"), "the failed answer")
  check.eq(count(), 0, "open requests after the pass")
  check.eq(torvanel.callJava("test.queued"), 0, "queued after the pass")
  -- Called back: false.
  check.eq(torvanel.cancel(h3), false, "cancel after the callback")
  torvanel.callJava("test.clearKept")
end

-- A kept reply answers later, from Java: true once, delivered at the next pass; later answers
-- return false and change nothing; cancel is false after the callback.
do
  local got = {}
  local function recorder(i) return function(...) got[i] = check.pack(...) end end
  local handles = {}
  for i = 1, 4 do handles[i] = torvanel.request("req.keep", i, recorder(i)) end
  check.eq(keptCount(), 4, "replies kept")
  torvanel._update()
  check.eq(next(got), nil, "called back before an answer")
  check.eq(count(), 4, "open requests before the answers")

  check.eq(torvanel.callJava("test.sendKept", 1, "later", 2.5), true, "send of reply 1")
  check.eq(torvanel.callJava("test.sendKept", 1, "again"), false, "second send of reply 1")
  check.eq(torvanel.callJava("test.failKept", 1, "again"), false, "fail after send of reply 1")
  check.eq(torvanel.callJava("test.keptOpen", 1), false, "reply 1 open after its send")
  check.eq(torvanel.callJava("test.failKept", 2, "nope"), true, "fail of reply 2")
  check.eq(torvanel.callJava("test.sendKept", 2, "x"), false, "send after fail of reply 2")
  check.eq(torvanel.callJava("test.failKept", 3), true, "fail(null) of reply 3")
  check.eq(torvanel.callJava("test.sendKept", 4), true, "send() of reply 4")
  check.eq(count(), 4, "open requests with their answers queued")
  check.eq(next(got), nil, "called back inside the answers")

  torvanel._update()
  tables.sameValues(got[1], check.pack(true, "later", 2.5), "reply 1")
  tables.sameValues(got[2], check.pack(false, "nope"), "reply 2")
  tables.sameValues(got[3], check.pack(false, ""), "reply 3")
  tables.sameValues(got[4], check.pack(true), "reply 4")
  check.eq(count(), 0, "open requests after the pass")
  for i = 1, 4 do
    check.eq(torvanel.cancel(handles[i]), false, "cancel of answered " .. i)
    check.eq(torvanel.callJava("test.sendKept", i, "late"), false, "send after the callback " .. i)
  end
  torvanel.callJava("test.clearKept")
end

-- Cancel among many: only the cancelled ones (unanswered, odd and kept) are never called; the
-- answered ones refuse the cancel and are called back; the counts stay exact.
do
  local called = {}
  local handles = {}
  for i = 1, 200 do
    handles[i] = torvanel.request(i % 3 == 0 and "req.keep" or "req.echo", i,
                                  function() called[#called + 1] = i end)
  end
  check.eq(count(), 200, "open requests")
  local cancelled = 0
  for i = 1, 200, 2 do
    check.eq(torvanel.cancel(handles[i]), i % 3 == 0, "cancel " .. i)
    if i % 3 == 0 then cancelled = cancelled + 1 end
  end
  check.eq(count(), 200 - cancelled, "open requests after the cancels")
  torvanel._update()
  local expected = {}
  for i = 1, 200 do
    if i % 3 ~= 0 then expected[#expected + 1] = i end
  end
  check.same(called, expected, "requests called back")
  -- The kept ones of the even requests are open still; answer them all.
  local open = count()
  local answered = 0
  for i = 1, keptCount() do
    if torvanel.callJava("test.sendKept", i, "k") then answered = answered + 1 end
  end
  check.eq(answered, open, "kept replies still answerable")
  torvanel._update()
  check.eq(count(), 0, "open requests at the end")
  torvanel.callJava("test.clearKept")
end

-- Cancels during a pass: a callback cancels a request whose reply comes later in the same
-- pass (false: it is answered, and the pass calls it back), an unanswered one (true), and its
-- own request (false: it is being called back).
do
  local log = {}
  local later, own, kept
  torvanel.callJava("test.clearKept")
  own = torvanel.request("req.echo", "first", function(_, v)
    log[#log + 1] = v
    log[#log + 1] = "cancel own " .. tostring(torvanel.cancel(own))
    log[#log + 1] = "cancel later " .. tostring(torvanel.cancel(later))
    log[#log + 1] = "cancel kept " .. tostring(torvanel.cancel(kept))
    log[#log + 1] = "open " .. count()
  end)
  later = torvanel.request("req.echo", "second", function(_, v) log[#log + 1] = v end)
  kept = torvanel.request("req.keep", "unanswered", never)
  local third = torvanel.request("req.echo", "third", function(_, v) log[#log + 1] = v end)
  local ok, err = pcall(torvanel._update)
  check.eq(ok, true, "the pass that cancelled: " .. tostring(err))
  check.same(log, { "first", "cancel own false", "cancel later false", "cancel kept true",
                    "open 2", "second", "third" }, "what the pass did")
  torvanel.callJava("test.clearKept")
  check.eq(torvanel.cancel(third), false, "cancel after the pass")
  check.eq(count(), 0, "open requests after the pass")
end

-- A kept reply answered by a callback during a pass is delivered by the next pass.
do
  local log = {}
  torvanel.callJava("test.clearKept")
  torvanel.request("req.keep", function(_, v) log[#log + 1] = "kept " .. v end)
  torvanel.request("req.echo", "x", function()
    log[#log + 1] = "sent " .. tostring(torvanel.callJava("test.sendKept", 1, "in pass"))
  end)
  torvanel._update()
  check.same(log, { "sent true" }, "after the pass that answered")
  check.eq(count(), 1, "open requests after that pass")
  torvanel._update()
  check.same(log, { "sent true", "kept in pass" }, "after the next pass")
  check.eq(count(), 0, "open requests at the end")
  torvanel.callJava("test.clearKept")
end
